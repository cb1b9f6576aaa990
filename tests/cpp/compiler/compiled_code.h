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

// Python's str() of a constant, or the nested code's listing in braces.
inline std::string constant_text(morvel::values::Value word) {
    if (auto nested = morvel::compiler::nested_code_of(word)) {
        std::string text = "{";
        text += nested->name();
        text += ": ";
        text += listing(nested);
        text += '}';
        return text;
    }
    auto text = morvel::compiler::python_str_text(word);
    return text.ok() ? *text : "<?>";
}

// "1, 'x', ..." in pool order; strings shown with quotes so they stand out from names.
inline std::string constants_text(const morvel::compiler::CodeRef& code) {
    std::string text;
    if (!code) return "<none>";
    for (auto word : code->constants()) {
        if (!text.empty()) text += ", ";
        std::string item = constant_text(word);
        bool quoted = word.is_py_object() && !morvel::compiler::nested_code_of(word);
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

// The verifier's complaint about the code or any code nested in it; empty when it passes, as
// compiled code must pass the checks that code from outside gets.
inline std::string verification_failure(const morvel::compiler::CodeRef& code) {
    if (!code) return {};
    auto verified = morvel::compiler::verify_code_object(code->parts());
    if (!verified.ok()) return code->name() + ": " + morvel::compiler::code_verify_error_text(verified.error());
    for (size_t i = 0; i < code->constants().size(); ++i)
        if (auto failure = verification_failure(nested_code(code, i)); !failure.empty()) return failure;
    return {};
}

}  // namespace compiler_test
