// Shared helpers of the user-type class tests: Python expressions evaluated over named objects,
// the text of the exception they raise, and a VM-like set of tables installed as the thread's
// context.
#pragma once

#include "python/ref.h"
#include "runtime/enum_table.h"
#include "values/struct_registry.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace usertypetest {

using morvel::py::Ref;

struct Binding {
    const char* name;
    PyObject* object;  // borrowed
};

// The result of `expression` with the bindings as its globals, or empty with the exception set.
inline Ref eval_with(const char* expression, std::initializer_list<Binding> bindings = {}) {
    Ref scope = Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    for (const Binding& binding : bindings) PyDict_SetItemString(scope.get(), binding.name, binding.object);
    return Ref::steal(PyRun_String(expression, Py_eval_input, scope.get(), scope.get()));
}

// "TypeName: message" of the exception set now (cleared), or "<no exception>".
inline std::string take_exception() {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return "<no exception>";
    Ref exception = Ref::steal(raised);
    Ref text = Ref::steal(PyObject_Str(raised));
    std::string message = text ? PyUnicode_AsUTF8(text.get()) : "<str failed>";
    return std::string(Py_TYPE(raised)->tp_name) + ": " + message;
}

// repr() of the expression's result, or the exception it raised as take_exception() gives it.
inline std::string outcome(const char* expression, std::initializer_list<Binding> bindings = {}) {
    Ref result = eval_with(expression, bindings);
    if (!result) return take_exception();
    Ref text = Ref::steal(PyObject_Repr(result.get()));
    if (!text) return take_exception();
    return PyUnicode_AsUTF8(text.get());
}

// The symbol table and enum registry of one VM, current on this thread for the scope.
struct EnumWorld {
    morvel::values::SymbolTable symbols;
    morvel::vm::EnumTable enums;
    morvel::values::VmContextScope scope{morvel::values::VmThreadContext{nullptr, &symbols, &enums, nullptr}};
};

}  // namespace usertypetest
