// Python objects for the tests of the compiler's Python input: engine Op, Ref and Call objects
// built in C++, and objects of classes defined in Python (foreign node classes with the engine's
// type names, plain classes) made by evaluating an expression.
#pragma once

#include "ir/python/py_call_nodes.h"
#include "ir/python/py_name_nodes.h"
#include "ir/python/py_op.h"
#include "python/binding.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace python_objects {

namespace py = morvel::py;

inline py::Ref py_int(long value) { return py::Ref::steal(PyLong_FromLong(value)); }
inline py::Ref py_str(const char* text) { return py::Ref::steal(PyUnicode_FromString(text)); }

inline py::Ref py_tuple(std::vector<py::Ref> items) {
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    for (size_t k = 0; k < items.size(); ++k) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), items[k].release());
    return tuple;
}

inline py::Ref py_list(std::vector<py::Ref> items) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    for (py::Ref& item : items) PyList_Append(list.get(), item.get());
    return list;
}

// Builds a vector of references from moved-in ones (initializer lists cannot move).
template <class... R>
std::vector<py::Ref> refs(R&&... items) {
    std::vector<py::Ref> out;
    (out.push_back(std::forward<R>(items)), ...);
    return out;
}

inline py::Ref py_op(int ident, std::vector<py::Ref> args, py::Ref kwargs = py::Ref::steal(PyDict_New()),
                     int64_t start_byte = -1) {
    return py::make_instance<morvel::ir::Op>(ident, py_tuple(std::move(args)), std::move(kwargs), start_byte,
                                             int64_t{-1});
}

inline py::Ref py_ref(const char* name) {
    return py::make_instance<morvel::ir::RefObject>(std::string(name), int64_t{-1}, int64_t{-1});
}

inline py::Ref py_call(py::Ref func, std::vector<py::Ref> args, py::Ref kwargs = py::Ref::steal(PyDict_New())) {
    return py::make_instance<morvel::ir::CallObject>(std::move(func), py_tuple(std::move(args)), std::move(kwargs));
}

// Classes a test may name in an expression: foreign node and pattern classes with the engine's
// type names (their attributes given by keyword) and a plain class.
inline constexpr const char* kClasses = R"(
class Node:
    def __init__(self, **fields):
        self.__dict__.update(fields)
class Ref(Node): pass
class Call(Node): pass
class Identifier(Node): pass
class Lvalue(Node): pass
class Broadcast(Node): pass
class PatternWildcard(Node): pass
class PatternLiteral(Node): pass
class PatternVar(Node): pass
class PatternOr(Node): pass
class PatternTuple(Node): pass
class PatternStruct(Node): pass
class PatternEnum(Node): pass
class Thing: pass
)";

// The value of a Python expression over kClasses and the given variables, or empty (with the
// error reported as a test failure).
inline py::Ref python_eval(const char* expression, std::vector<std::pair<const char*, PyObject*>> variables = {}) {
    py::Ref scope = py::Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    py::Ref defined = py::Ref::steal(PyRun_String(kClasses, Py_file_input, scope.get(), scope.get()));
    for (auto& [name, value] : variables) PyDict_SetItemString(scope.get(), name, value);
    py::Ref value = defined ? py::Ref::steal(PyRun_String(expression, Py_eval_input, scope.get(), scope.get())) : py::Ref();
    if (!value) {
        PyErr_Print();
        ADD_FAILURE() << "Python expression failed: " << expression;
    }
    return value;
}

}  // namespace python_objects
