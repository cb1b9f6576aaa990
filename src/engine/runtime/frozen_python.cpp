// The two conversions between Python objects and frozen trees. Recursion is bounded by the
// frozen depth limit; every borrowed item is held by a strong reference while it is converted,
// because str() of a str subclass may run Python code that changes its container.
#include "engine/runtime/frozen_python.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace morvel::engine {

namespace {

using ir::FrozenEntry;
using ir::FrozenTag;
using ir::FrozenValue;

// Appends the UTF-8 form of one code point; surrogates become U+FFFD.
void append_code_point(std::string& out, Py_UCS4 ch) {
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
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// The text of a str object as UTF-8, lone surrogates replaced.
bool utf8_of(PyObject* text, std::string& out) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        out.assign(utf8, static_cast<size_t>(size));
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    out.clear();
    out.reserve(static_cast<size_t>(length) * 3);
    for (Py_ssize_t i = 0; i < length; ++i) append_code_point(out, PyUnicode_READ(kind, data, i));
    return true;
}

// __name__ of the object's type, for messages.
std::string type_name_of(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return Py_TYPE(object)->tp_name;
    }
    return py::str_or(name.get(), Py_TYPE(object)->tp_name);
}

// The text a str (or str subclass) freezes as: str() of it.
bool text_of(PyObject* object, std::string& out) {
    if (PyUnicode_CheckExact(object)) return utf8_of(object, out);
    py::Ref text = py::Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_WriteUnraisable(object);
        out = "<unprintable " + type_name_of(object) + " object>";
        return true;
    }
    return utf8_of(text.get(), out);
}

class Freezer {
public:
    bool convert(PyObject* object, FrozenValue& out, size_t depth) {
        if (depth > ir::kMaxFrozenDepth) return refuse_depth();
        if (object == Py_None) {
            out = FrozenValue::none();
            return true;
        }
        if (PyBool_Check(object)) {
            out = FrozenValue::make_bool(object == Py_True);
            return true;
        }
        if (PyLong_Check(object)) return integer(object, out);
        if (PyFloat_Check(object)) {
            out = FrozenValue::make_float(PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (PyUnicode_Check(object)) {
            std::string text;
            if (!text_of(object, text)) return false;
            out = FrozenValue::make_string(std::move(text));
            return true;
        }
        if (PyBytes_Check(object)) {
            out = FrozenValue::make_bytes(
                std::string(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))));
            return true;
        }
        if (PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object) || PyAnySet_Check(object)) {
            path_.push_back(object);
            bool ok = container(object, out, depth);
            path_.pop_back();
            return ok;
        }
        PyErr_Format(PyExc_TypeError, "cannot freeze type '%s'", type_name_of(object).c_str());
        return false;
    }

private:
    static bool integer(PyObject* object, FrozenValue& out) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow != 0) {
            PyErr_SetString(PyExc_OverflowError, "integer too large to freeze (max i64)");
            return false;
        }
        if (value == -1 && PyErr_Occurred()) return false;
        out = FrozenValue::make_int(value);
        return true;
    }

    bool container(PyObject* object, FrozenValue& out, size_t depth) {
        if (PyList_Check(object)) {
            std::vector<FrozenValue> items;
            items.reserve(static_cast<size_t>(PyList_GET_SIZE(object)));
            // The size is read again each round: converting an item may shrink the list.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i) {
                py::Ref item = py::Ref::borrow(PyList_GET_ITEM(object, i));
                if (!convert(item.get(), items.emplace_back(), depth + 1)) return false;
            }
            out = FrozenValue::make_list(std::move(items));
            return true;
        }
        if (PyTuple_Check(object)) {
            const Py_ssize_t size = PyTuple_GET_SIZE(object);
            std::vector<FrozenValue> items(static_cast<size_t>(size));
            for (Py_ssize_t i = 0; i < size; ++i) {
                if (!convert(PyTuple_GET_ITEM(object, i), items[static_cast<size_t>(i)], depth + 1)) return false;
            }
            out = FrozenValue::make_tuple(std::move(items));
            return true;
        }
        if (PyDict_Check(object)) return dict(object, out, depth);
        return set(object, out, depth);
    }

    bool dict(PyObject* object, FrozenValue& out, size_t depth) {
        std::vector<FrozenEntry> entries;
        entries.reserve(static_cast<size_t>(PyDict_GET_SIZE(object)));
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(object, &position, &key, &value)) {
            py::Ref held_key = py::Ref::borrow(key);
            py::Ref held_value = py::Ref::borrow(value);
            FrozenEntry& entry = entries.emplace_back();
            if (!convert(held_key.get(), entry.key, depth + 1)) return false;
            if (!convert(held_value.get(), entry.value, depth + 1)) return false;
        }
        out = FrozenValue::make_dict(std::move(entries));
        return true;
    }

    bool set(PyObject* object, FrozenValue& out, size_t depth) {
        std::vector<FrozenValue> items;
        items.reserve(static_cast<size_t>(PySet_GET_SIZE(object)));
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(object));
        if (!iterator) return false;
        while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
            if (!convert(item.get(), items.emplace_back(), depth + 1)) return false;
        }
        if (PyErr_Occurred()) return false;
        out = FrozenValue::make_set(std::move(items));
        return true;
    }

    // Past the bound, a container open twice on the current path means the value holds itself.
    bool refuse_depth() {
        std::vector<PyObject*> open = path_;
        std::sort(open.begin(), open.end());
        if (std::adjacent_find(open.begin(), open.end()) != open.end()) {
            PyErr_SetString(PyExc_ValueError, "cannot freeze a container that contains itself");
        } else {
            PyErr_Format(PyExc_RecursionError, "cannot freeze a value nested more than %zu levels deep",
                         ir::kMaxFrozenDepth);
        }
        return false;
    }

    std::vector<PyObject*> path_;
};

// Where a thawed object stands decides whether a set must come back hashable.
enum class Place : bool { Anywhere, NeedsHash };

class Thawer {
public:
    PyObject* convert(const FrozenValue& node, Place place, size_t depth) {
        if (depth > ir::kMaxFrozenDepth) {
            PyErr_Format(PyExc_RecursionError, "frozen value nested more than %zu levels deep", ir::kMaxFrozenDepth);
            return nullptr;
        }
        switch (node.tag()) {
        case FrozenTag::Int: return PyLong_FromLongLong(node.as_int());
        case FrozenTag::Float: return PyFloat_FromDouble(node.as_float());
        case FrozenTag::String:
            return PyUnicode_DecodeUTF8(node.text().data(), static_cast<Py_ssize_t>(node.text().size()), nullptr);
        case FrozenTag::Bool: return Py_NewRef(node.as_bool() ? Py_True : Py_False);
        case FrozenTag::None: return Py_NewRef(Py_None);
        case FrozenTag::Bytes:
            return PyBytes_FromStringAndSize(node.text().data(), static_cast<Py_ssize_t>(node.text().size()));
        case FrozenTag::List: return list(node, depth);
        // A tuple is hashable only when its items are, so it passes its place on.
        case FrozenTag::Tuple: return tuple(node, place, depth);
        case FrozenTag::Dict: return dict(node, depth);
        case FrozenTag::Set: return set(node, place, depth);
        }
        PyErr_SetString(PyExc_RuntimeError, "WeirdError: frozen value with an unknown tag");
        return nullptr;
    }

private:
    PyObject* list(const FrozenValue& node, size_t depth) {
        const auto& items = node.items();
        py::Ref made = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!made) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            PyObject* item = convert(items[i], Place::Anywhere, depth + 1);
            if (item == nullptr) return nullptr;  // unset slots of a list are safe to release
            PyList_SET_ITEM(made.get(), static_cast<Py_ssize_t>(i), item);
        }
        return made.release();
    }

    PyObject* tuple(const FrozenValue& node, Place place, size_t depth) {
        const auto& items = node.items();
        py::Ref made = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!made) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            PyObject* item = convert(items[i], place, depth + 1);
            if (item == nullptr) return nullptr;
            PyTuple_SET_ITEM(made.get(), static_cast<Py_ssize_t>(i), item);
        }
        return made.release();
    }

    PyObject* dict(const FrozenValue& node, size_t depth) {
        py::Ref made = py::Ref::steal(PyDict_New());
        if (!made) return nullptr;
        for (const auto& entry : node.entries()) {
            py::Ref key = py::Ref::steal(convert(entry.key, Place::NeedsHash, depth + 1));
            if (!key) return nullptr;
            py::Ref value = py::Ref::steal(convert(entry.value, Place::Anywhere, depth + 1));
            if (!value) return nullptr;
            if (PyDict_SetItem(made.get(), key.get(), value.get()) < 0) return nullptr;
        }
        return made.release();
    }

    PyObject* set(const FrozenValue& node, Place place, size_t depth) {
        py::Ref made = py::Ref::steal(place == Place::NeedsHash ? PyFrozenSet_New(nullptr) : PySet_New(nullptr));
        if (!made) return nullptr;
        for (const auto& element : node.items()) {
            py::Ref item = py::Ref::steal(convert(element, Place::NeedsHash, depth + 1));
            if (!item) return nullptr;
            // PySet_Add also fills a frozenset that nobody else has seen yet.
            if (PySet_Add(made.get(), item.get()) < 0) return nullptr;
        }
        return made.release();
    }
};

}  // namespace

py::PyResult<ir::FrozenValue> python_to_frozen(PyObject* object) {
    FrozenValue out;
    Freezer freezer;
    if (!freezer.convert(object, out, 1)) return py::error_already_set();
    return out;
}

py::PyResult<py::Ref> frozen_to_python(const ir::FrozenValue& node) {
    Thawer thawer;
    py::Ref made = py::Ref::steal(thawer.convert(node, Place::Anywhere, 1));
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::engine
