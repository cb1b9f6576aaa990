// UTF-8 text of str objects with surrogates replaced, and type names.
#include "engine/freeze/python_text.h"

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine {

namespace {

// Appends the UTF-8 form of one code point; surrogates become U+FFFD.
void append_code_point(std::string& out, Py_UCS4 ch) {
    // A surrogate is swapped before the range tests, so U+D83D becomes U+FFFD, takes the
    // three-byte branch and comes out as EF BF BD.
    if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        // Four-byte form: U+1F600 gives F0, then 9F, 98 and 80, each trailing byte carrying six
        // bits.
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

}  // namespace

// On success `out` borrows its bytes, either from the str object's cached UTF-8 or from `scratch`,
// so both must stay alive and unchanged while the view is used.
bool utf8_of(PyObject* text, std::string& scratch, std::string_view& out) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        out = std::string_view(utf8, static_cast<size_t>(size));
        return true;
    }
    // Only an encode error points to surrogates; other failures, such as lack of memory, stay set
    // for the caller.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    scratch.clear();
    // Three bytes cover each code point below 0x10000; text with four-byte characters can still
    // make the string grow.
    scratch.reserve(static_cast<size_t>(length) * 3);
    for (Py_ssize_t i = 0; i < length; ++i) append_code_point(scratch, PyUnicode_READ(kind, data, i));
    out = scratch;
    return true;
}

std::string type_name_of(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        // tp_name needs no allocation, so it still works when making the name object failed.
        return Py_TYPE(object)->tp_name;
    }
    return py::str_or(name.get(), Py_TYPE(object)->tp_name);
}

}  // namespace morvel::engine
