// Compiling hand-made IR in the tests: both compilers' results as code objects, and short texts of
// instructions and constants that the expectation tables compare against.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/code_verifier.h"
#include "bytecode/disassembly.h"
#include "bytecode/nested_code.h"
#include "compiler/compile_program.h"
#include "compiler/pure_compiler.h"
#include "compiler/unified_compiler.h"
#include "ir/ir.h"
#include "values/object_table.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <span>
#include <string>

namespace compiler_test {

// "LoadConst 0; DupTop; StoreLocal 0; ...": the argument shown wherever the opcode has one.
inline std::string listing(std::span<const morvel::compiler::Instruction> code) {
    std::string text;
    for (const auto& instruction : code) {
        if (!text.empty()) text += "; ";
        text += morvel::compiler::opcode_name(instruction.op);
        if (morvel::compiler::opcode_info(instruction.op).operand != morvel::compiler::OperandKind::Unused ||
            instruction.arg != 0) {
            text += ' ';
            text += std::to_string(instruction.arg);
        }
    }
    return text;
}

inline std::string listing(const morvel::compiler::CodeRef& code) { return code ? listing(code->bytecode()) : "<none>"; }

inline morvel::compiler::CodeRef compile_engine(const morvel::ir::IR& program) {
    morvel::compiler::UnifiedCompiler compiler;
    auto code = compiler.compile_module(program);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error().message);
    return code.ok() ? *code : morvel::compiler::CodeRef();
}

// The standalone compiler's module code, converted to an engine code object.
inline morvel::compiler::CodeRef compile_standalone(const morvel::ir::IR& program) {
    morvel::compiler::PureCompiler compiler;
    auto result = compiler.compile(program);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : morvel::compiler::compile_error_text(result.error()));
    if (!result.ok()) return {};
    auto code = morvel::compiler::standalone_code_to_code_object(result->module, result->functions);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error().message);
    return code.ok() ? *code : morvel::compiler::CodeRef();
}

inline std::string code_text(const morvel::compiler::CodeRef& nested) {
    std::string text = "{";
    text += nested->name();
    text += ": ";
    text += listing(nested);
    text += '}';
    return text;
}

// repr() of an object, with nested code (inside type descriptors) shown by its listing.
inline std::string object_text(PyObject* object) {
    if (auto nested = morvel::compiler::nested_code_of_object(object)) return code_text(nested);
    bool tuple = PyTuple_Check(object);
    if (tuple || PyList_Check(object)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
        std::string text = tuple ? "(" : "[";
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (i > 0) text += ", ";
            text += object_text(PySequence_Fast_GET_ITEM(object, i));
        }
        if (tuple && size == 1) text += ',';
        text += tuple ? ")" : "]";
        return text;
    }
    PyObject* repr = PyObject_Repr(object);
    if (repr == nullptr) {
        PyErr_Clear();
        return "<?>";
    }
    std::string text = PyUnicode_AsUTF8(repr);
    Py_DECREF(repr);
    return text;
}

// The object_text of a constant that is a tuple or list holding nested code; empty otherwise.
inline std::string structured_text(morvel::values::Value word) {
    if (!word.is_py_object()) return {};
    auto object = morvel::values::object_table_get(word.index());
    if (!object.ok()) return {};
    std::string text;
    if (PyTuple_Check(*object) || PyList_Check(*object)) text = object_text(*object);
    Py_DECREF(*object);
    return text.find('{') == std::string::npos ? std::string() : text;
}

// Python's str() of a constant, the nested code's listing in braces, or for a type descriptor
// that holds methods its object_text.
inline std::string constant_text(morvel::values::Value word) {
    if (auto nested = morvel::compiler::nested_code_of(word)) return code_text(nested);
    if (auto structured = structured_text(word); !structured.empty()) return structured;
    auto text = morvel::compiler::python_str_text(word);
    return text.ok() ? *text : "<?>";
}

// The object_text of constant `index` (a type descriptor, say).
inline std::string descriptor_text(const morvel::compiler::CodeRef& code, size_t index) {
    if (!code || index >= code->constants().size()) return "<none>";
    auto word = code->constants()[index];
    if (!word.is_py_object()) return constant_text(word);
    auto object = morvel::values::object_table_get(word.index());
    if (!object.ok()) return "<?>";
    std::string text = object_text(*object);
    Py_DECREF(*object);
    return text;
}

// "1, 'x', ..." in pool order; strings shown with quotes so they stand out from names.
inline std::string constants_text(const morvel::compiler::CodeRef& code) {
    std::string text;
    if (!code) return "<none>";
    for (auto word : code->constants()) {
        if (!text.empty()) text += ", ";
        std::string item = constant_text(word);
        bool quoted = word.is_py_object() && !morvel::compiler::nested_code_of(word) && structured_text(word).empty();
        if (quoted) text += '\'';
        text += item;
        if (quoted) text += '\'';
    }
    return text;
}

// The nested code held by constant `index`.
inline morvel::compiler::CodeRef nested_code(const morvel::compiler::CodeRef& code, size_t index) {
    if (!code || index >= code->constants().size()) return {};
    return morvel::compiler::nested_code_of(code->constants()[index]);
}

// Every code object nested in constants, type descriptors included, in constant order.
inline void nested_codes(PyObject* object, std::vector<morvel::compiler::CodeRef>& out) {
    if (auto nested = morvel::compiler::nested_code_of_object(object)) {
        out.push_back(nested);
        return;
    }
    if (PyTuple_Check(object) || PyList_Check(object))
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(object); ++i)
            nested_codes(PySequence_Fast_GET_ITEM(object, i), out);
}

inline std::vector<morvel::compiler::CodeRef> nested_codes(const morvel::compiler::CodeRef& code) {
    std::vector<morvel::compiler::CodeRef> out;
    if (!code) return out;
    for (auto word : code->constants()) {
        if (!word.is_py_object()) continue;
        auto object = morvel::values::object_table_get(word.index());
        if (!object.ok()) continue;
        nested_codes(*object, out);
        Py_DECREF(*object);
    }
    return out;
}

// The verifier's complaint about the code or any code nested in it; empty when it passes, as
// compiled code must pass the checks that code from outside gets.
inline std::string verification_failure(const morvel::compiler::CodeRef& code) {
    if (!code) return {};
    auto verified = morvel::compiler::verify_code_object(code->parts());
    if (!verified.ok()) return code->name() + ": " + morvel::compiler::code_verify_error_text(verified.error());
    for (const auto& nested : nested_codes(code))
        if (auto failure = verification_failure(nested); !failure.empty()) return failure;
    return {};
}

}  // namespace compiler_test
