/*
 * Sets, chains and renders Python exceptions. The raising helpers set the thread's error indicator
 * and return a marker, while the text helpers turn an exception into C++ strings that outlive it.
 * Helpers that work on the current exception first take it off the indicator, because further
 * Python calls need that indicator clear, and then restore, chain or consume it. Failures while
 * rendering text are cleared and replaced by fixed fallbacks.
 */
#include "python/errors.h"

#include "python/ref.h"

namespace morvel::py {

std::string concat(std::initializer_list<std::string_view> parts) {
    // Summing the sizes first lets the text be built with a single allocation.
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts) text.append(part);
    return text;
}

Raised raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return {};
}

Raised raise(PyObject* type, const std::string& message) { return raise(type, message.c_str()); }

Raised raise_internal_fault(std::string_view detail) { return raise(PyExc_RuntimeError, internal_fault_text(detail)); }

Raised raise_from_current(PyObject* type, const std::string& message) {
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(type, message.c_str());
    if (cause == nullptr) return {};
    PyObject* raised = PyErr_GetRaisedException();
    // Both setters steal a reference, so the context gets a new one and the cause takes the one
    // already owned.
    PyException_SetContext(raised, Py_NewRef(cause));
    PyException_SetCause(raised, cause);
    PyErr_SetRaisedException(raised);
    return {};
}

void add_note_to_current(const std::string& note) {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    // The exception is off the indicator during this call, so an error seen afterwards can only
    // come from add_note itself.
    Ref result = Ref::steal(PyObject_CallMethod(raised, "add_note", "s", note.c_str()));
    // A failing add_note (memory) must not replace the error being reported.
    if (!result) PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

std::string str_or(PyObject* object, std::string_view fallback) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::string(fallback);
    }
    // The UTF-8 buffer belongs to the str object, so the bytes are copied out; the explicit size
    // keeps embedded NULs.
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::string not_instance_text(PyObject* object, std::string_view class_name) {
    std::string_view type_name = object == Py_None ? std::string_view() : Py_TYPE(object)->tp_name;
    std::string text;
    // 40 covers the fixed text of either form: 34 characters with a type name, 31 for None.
    text.reserve(40 + type_name.size() + class_name.size());
    if (object == Py_None) {
        text.append("'None' is not an instance of '");
    } else {
        text.append(1, '\'').append(type_name).append("' object is not an instance of '");
    }
    text.append(class_name).append(1, '\'');
    return text;
}

Raised raise_not_instance(PyObject* object, std::string_view class_name) {
    return raise(PyExc_TypeError, not_instance_text(object, class_name));
}

std::string ExceptionParts::display() const { return concat({type_name, ": ", message}); }

ExceptionParts error_parts(PyObject* exception) {
    ExceptionParts parts;
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(exception)));
    if (name) {
        parts.type_name = str_or(name.get(), "RuntimeError");
    } else {
        PyErr_Clear();
        parts.type_name = "RuntimeError";
    }
    // str() can run Python code and raise; that error is cleared, so the caller still gets usable
    // parts.
    Ref message = Ref::steal(PyObject_Str(exception));
    if (message) {
        parts.message = str_or(message.get(), "<exception str() failed>");
    } else {
        PyErr_Clear();
        parts.message = "<exception str() failed>";
    }
    return parts;
}

std::string error_text(PyObject* exception) { return error_parts(exception).display(); }

std::string take_error_text() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    return raised ? error_text(raised.get()) : std::string();
}

}  // namespace morvel::py
