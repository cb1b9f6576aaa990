// Shorthands shared by the compiler tests: instruction lists, Python constants in the ObjectTable.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/instruction.h"
#include "values/object_table.h"
#include "values/value.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace compiler_test {

using morvel::compiler::Instruction;
using morvel::compiler::OpCode;
using morvel::values::Value;

inline Instruction ins(OpCode op, uint32_t arg = 0) { return Instruction{arg, op}; }

// A new handle (count 1) for a Python str; the caller owns the count.
inline Value py_str(const char* text) {
    auto handle = morvel::values::object_table_insert(PyUnicode_FromString(text));
    EXPECT_TRUE(handle.ok());
    return Value::py_handle(*handle);
}

// A new handle for the result of evaluating a Python expression.
inline Value py_eval(const char* expression) {
    PyObject* globals = PyDict_New();
    PyObject* object = PyRun_String(expression, Py_eval_input, globals, globals);
    Py_DECREF(globals);
    EXPECT_NE(object, nullptr) << expression;
    if (object == nullptr) {
        PyErr_Print();
        return Value::nil();
    }
    auto handle = morvel::values::object_table_insert(object);
    EXPECT_TRUE(handle.ok());
    return Value::py_handle(*handle);
}

inline uint32_t handle_count(Value word) { return morvel::values::object_table().count(word.index()); }

// Parts of a code object with the given instructions and everything else consistent with them.
inline morvel::compiler::CodeObjectParts parts_with(std::vector<Instruction> bytecode) {
    morvel::compiler::CodeObjectParts parts;
    parts.complexity = bytecode.size();
    parts.bytecode = std::move(bytecode);
    return parts;
}

}  // namespace compiler_test
