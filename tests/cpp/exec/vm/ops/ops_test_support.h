// Shared helpers of the value-operation tests: operands written as Python expressions and
// turned into words the way the VM would hold them, a readable description of a result word
// (its kind and Python repr) to compare with an expected one, an owner that gives every word
// back at the end of a test, a host whose operators are Python's, and a fixture that checks the
// ObjectTable and the big-integer and complex blocks are back to their starting counts after
// each test.
#pragma once

#include "exec/vm/ops/python_object_host.h"
#include "exec/vm/ops/python_operators.h"
#include "runtime/host.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opstest {

using morvel::vm::VMError;
using morvel::vm::VMErrorKind;
using morvel::values::Value;

// Classes the tables use, defined once in a namespace of their own.
inline PyObject* test_namespace() {
    static PyObject* globals = [] {
        PyObject* g = PyDict_New();
        PyDict_SetItemString(g, "__builtins__", PyEval_GetBuiltins());
        const char* prelude =
            "class Point:\n"
            "    pass\n"
            "class Vec:\n"
            "    def __neg__(self):\n"
            "        return 'negated'\n"
            "class BadBool:\n"
            "    def __bool__(self):\n"
            "        raise ValueError('no truth here')\n"
            "class BadEq:\n"
            "    def __eq__(self, other):\n"
            "        raise KeyError('k')\n"
            "    def __ne__(self, other):\n"
            "        raise KeyError('n')\n"
            "    __hash__ = None\n"
            "class Weird(Exception):\n"
            "    pass\n"
            "class BadFormat:\n"
            "    def __format__(self, spec):\n"
            "        raise Weird('format ' + spec)\n"
            "class Proxy:\n"
            "    def __init__(self, name):\n"
            "        self.type_name = name\n"
            "def gen(n):\n"
            "    global consumed\n"
            "    consumed = 0\n"
            "    for i in range(n):\n"
            "        consumed += 1\n"
            "        yield i\n"
            "def boom():\n"
            "    yield 1\n"
            "    raise IndexError('boom')\n"
            "class EqBad:\n"
            "    def __eq__(self, other):\n"
            "        return BadBool()\n"
            "class Odd:\n"
            "    def __lt__(self, other):\n"
            "        return 'yes'\n"
            "consumed = 0\n"
            "import math\n";
        PyObject* ran = PyRun_String(prelude, Py_file_input, g, g);
        if (ran == nullptr) PyErr_Print();
        Py_XDECREF(ran);
        return g;
    }();
    return globals;
}

// A new reference to the value of a Python expression; fails the test on an exception.
inline PyObject* eval(std::string_view expression) {
    std::string text(expression);
    PyObject* result = PyRun_String(text.c_str(), Py_eval_input, test_namespace(), test_namespace());
    if (result == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << "cannot evaluate " << text;
        return Py_NewRef(Py_None);
    }
    return result;
}

inline void exec(std::string_view statements) {
    std::string text(statements);
    PyObject* result = PyRun_String(text.c_str(), Py_file_input, test_namespace(), test_namespace());
    if (result == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << "cannot run " << text;
    }
    Py_XDECREF(result);
}

// Gives back one word's count, struct words through the current registry.
inline void release(Value word) {
    if (word.is_struct()) {
        if (auto* registry = morvel::values::vm_thread_context().structs) {
            EXPECT_TRUE(morvel::values::struct_registry_decref(*registry, word.index()).ok());
        }
        return;
    }
    EXPECT_TRUE(morvel::values::value_drop(word).ok());
}

// Owns words made during a test and gives them back when it goes.
class Words {
public:
    Words() = default;
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    ~Words() {
        for (Value w : held_) release(w);
    }
    Value keep(Value w) {
        held_.push_back(w);
        return w;
    }
    // The word of a Python expression: ints, floats, complex, bools and None become words of
    // their own kinds, everything else an object handle.
    Value of(std::string_view expression) {
        PyObject* object = eval(expression);
        auto word = morvel::vm::value_from_python(object);
        Py_DECREF(object);
        if (!word) {
            ADD_FAILURE() << "cannot convert " << expression;
            return Value::nil();
        }
        return keep(*word);
    }

private:
    std::vector<Value> held_;
};

inline std::string_view kind_name(Value w) {
    if (w.is_double()) return "float";
    switch (static_cast<morvel::values::Tag>(w.raw_tag())) {
        case morvel::values::Tag::Int: return "int";
        case morvel::values::Tag::Bool: return "bool";
        case morvel::values::Tag::Nil: return "nil";
        case morvel::values::Tag::Symbol: return "symbol";
        case morvel::values::Tag::PyObject: return "object";
        case morvel::values::Tag::Struct: return "struct";
        case morvel::values::Tag::BigInt: return "big";
        case morvel::values::Tag::Function: return "function";
        case morvel::values::Tag::Complex: return "complex";
    }
    return "unknown";
}

inline std::string python_repr(PyObject* object) {
    PyObject* text = PyObject_Repr(object);
    if (text == nullptr) {
        PyErr_Clear();
        return "<repr failed>";
    }
    std::string out = PyUnicode_AsUTF8(text);
    Py_DECREF(text);
    return out;
}

// "kind repr", for example "big 70368744177664", "float -0.0", "object 'ab'".
inline std::string describe(Value w) {
    auto object = morvel::vm::value_to_python(w);
    if (!object) return std::string(kind_name(w)) + " <no Python form>";
    return std::string(kind_name(w)) + " " + python_repr(object->get());
}

// The same text for an expected result given as a kind and a Python expression.
inline std::string expected(std::string_view kind, std::string_view expression) {
    PyObject* object = eval(expression);
    std::string out = std::string(kind) + " " + python_repr(object);
    Py_DECREF(object);
    return out;
}

// "ErrorKind: message" of an error, for comparisons with one line of a table.
inline std::string describe(const VMError& error) {
    std::string kind(morvel::vm::vm_error_kind_name(error.kind()));
    if (error.kind() == morvel::vm::VMErrorKind::UserException)
        return kind + ": " + error.exception().type_name + ": " + error.exception().message;
    return kind + ": " + error.message();
}

// The description of a result, giving its word back afterwards.
template <class R>
std::string outcome(R result) {
    if (!result) return describe(result.error());
    std::string text = describe(*result);
    release(*result);
    return text;
}

// A host whose operators are Python's, as both real hosts provide them; it holds no globals.
class PythonHost : public morvel::vm::ops::PythonObjectHost {
public:
    morvel::Result<std::optional<Value>, VMError> get_global(std::string_view) override { return std::optional<Value>(); }
    morvel::Result<void, VMError> set_global(std::string_view, Value) override { return {}; }
    morvel::Result<void, VMError> delete_global(std::string_view) override { return {}; }
    morvel::Result<Value, VMError> binary_op(morvel::vm::HostOperator op, Value left, Value right) override {
        ++binary_ops;
        return morvel::vm::ops::python_binary_op(op, left, right);
    }
    morvel::Result<PyObject*, VMError> get_iter(PyObject* iterable) override {
        PyObject* iterator = PyObject_GetIter(iterable);
        if (iterator == nullptr) return morvel::err(morvel::vm::take_python_error());
        return iterator;
    }
    bool has_global(std::string_view) override { return false; }
    morvel::vm::ClosureRef globals_ref(const morvel::vm::ClosureRef& frame_closure) override { return frame_closure; }
    PyObject* context() override { return nullptr; }
    morvel::Result<void, VMError> update_globals(PyObject*) override { return {}; }

    int binary_ops = 0;
};

// Checks that a test leaves the ObjectTable and the blocks as it found them.
class BalancedTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_namespace();
        objects_ = morvel::values::object_table().live_slots();
        bigints_ = morvel::values::live_bigint_blocks();
        complexes_ = morvel::values::live_complex_blocks();
    }
    void TearDown() override {
        EXPECT_FALSE(PyErr_Occurred()) << "a Python exception was left pending";
        PyErr_Clear();
        EXPECT_EQ(morvel::values::object_table().live_slots(), objects_) << "ObjectTable handles leaked or lost";
        EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints_) << "big-integer blocks leaked or lost";
        EXPECT_EQ(morvel::values::live_complex_blocks(), complexes_) << "complex blocks leaked or lost";
    }

private:
    std::size_t objects_ = 0;
    std::size_t bigints_ = 0;
    std::size_t complexes_ = 0;
};

}  // namespace opstest
