#include "vm/ops/op_errors.h"

#include "python/ref.h"

#include <Python.h>

#include <climits>
#include <optional>
#include <string_view>

namespace morvel::vm::ops {
namespace {

// A str's text as UTF-8; lone surrogates are written as backslash escapes instead of failing.
std::optional<std::string> utf8_text(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, static_cast<size_t>(size));
    PyErr_Clear();
    py::Ref bytes = py::Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

std::optional<std::string> qualified_type_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return std::nullopt;
    }
    return utf8_text(name.get());
}

// str() of the exception; a raising __str__ gives "QualName: <exception str() failed>".
std::string exception_message(PyObject* exception) {
    py::Ref text = py::Ref::steal(PyObject_Str(exception));
    if (text) {
        if (auto message = utf8_text(text.get())) return *std::move(message);
    } else {
        PyErr_Clear();
    }
    return qualified_type_name(exception).value_or("RuntimeError") + ": <exception str() failed>";
}

// An int code in the 32-bit range is the exit code; a missing or None code is 0; anything else
// is 1, as the interpreter itself exits for a non-integer code.
int32_t system_exit_code(PyObject* exception) {
    py::Ref code = py::Ref::steal(PyObject_GetAttrString(exception, "code"));
    if (!code) {
        PyErr_Clear();
        return 0;
    }
    if (code.is_none()) return 0;
    if (!PyLong_Check(code.get())) return 1;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(code.get(), &overflow);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return 1;
    }
    if (overflow != 0 || n < INT32_MIN || n > INT32_MAX) return 1;
    return static_cast<int32_t>(n);
}

struct KindByType {
    PyObject* const* type;
    VMErrorKind kind;
};

// In the order they are tested; subclasses match their base.
const KindByType kKindsByType[] = {
    {&PyExc_TypeError, VMErrorKind::TypeError},
    {&PyExc_NameError, VMErrorKind::NameError},
    {&PyExc_ZeroDivisionError, VMErrorKind::ZeroDivisionError},
    {&PyExc_IndexError, VMErrorKind::IndexError},
    {&PyExc_KeyError, VMErrorKind::KeyError},
    {&PyExc_ValueError, VMErrorKind::ValueError},
    {&PyExc_AttributeError, VMErrorKind::AttributeError},
};

}  // namespace

VMError py_err_to_vm_error() {
    py::Ref exception = py::Ref::steal(PyErr_GetRaisedException());
    if (!exception) return weird_error("a Python call failed without raising an exception");
    if (PyErr_GivenExceptionMatches(exception.get(), PyExc_SystemExit))
        return VMError::exit(system_exit_code(exception.get()));
    for (const KindByType& entry : kKindsByType) {
        if (PyErr_GivenExceptionMatches(exception.get(), *entry.type))
            return VMError::with_message(entry.kind, exception_message(exception.get()));
    }
    std::string type_name = qualified_type_name(exception.get()).value_or("RuntimeError");
    return VMError::runtime_error(type_name + ": " + exception_message(exception.get()));
}

std::string take_python_error_display() {
    py::Ref exception = py::Ref::steal(PyErr_GetRaisedException());
    if (!exception) return "WeirdError: a Python call failed without raising an exception";
    std::string type_name = qualified_type_name(exception.get()).value_or("RuntimeError");
    return type_name + ": " + exception_message(exception.get());
}

VMError value_fault_error(values::ValueFault fault) {
    if (fault == values::ValueFault::PythonRaised) return py_err_to_vm_error();
    std::string_view text = values::value_fault_text(fault);
    if (!values::value_fault_is_internal(fault)) return VMError::runtime_error(std::string(text));
    return weird_error(text);
}

VMError weird_error(std::string_view what) { return VMError::runtime_error("WeirdError: " + std::string(what)); }

VMError integer_too_large_error() { return VMError::memory_limit("integer result too large"); }

VMError repetition_too_large_error() { return VMError::memory_limit("repeated sequence too large"); }

}  // namespace morvel::vm::ops
