// The disassembly text: header, argument rules, notes, constants, and the constants' str() texts.
#include "bytecode/disassembly.h"
#include "compiler_test_helpers.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace {

using namespace morvel::compiler;
using namespace compiler_test;
using morvel::values::Value;

// Converts constants with python_str_text. On failure it returns an empty string, so the caller's
// comparison fails without reading a missing text; a fatal assertion cannot be used in a function
// that returns a value.
std::string disassemble(const CodeRef& code) {
    auto text = disassembly_text(*code, &python_str_text);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
}

// Pins the smallest full layout: indexes are right-aligned to four columns after an indent of
// four, and there is no varnames line when there are no names.
TEST(Disassembly, ConstructorExampleHasEightLines) {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::Halt)});
    parts.constants = {Value::small_int(1)};
    parts.name = std::string("m");
    EXPECT_EQ(disassemble(CodeObject::make(std::move(parts))),
              "=== m ===\n"
              "  nlocals: 0\n"
              "  nargs: 0\n"
              "  bytecode:\n"
              "       0: LoadConst 0 (1)\n"
              "       1: Halt\n"
              "  constants:\n"
              "       0: 1\n");
}

TEST(Disassembly, ArgumentsAndNotes) {
    // Several operands point past their pools on purpose. The code object is still built, so the
    // disassembly has to check each index before it looks up a note.
    CodeObjectParts parts = parts_with({
        ins(OpCode::Jump, 0),          // shown even when 0
        ins(OpCode::PopTop, 0),        // hidden when 0
        ins(OpCode::PopTop, 7),        // shown when not 0
        ins(OpCode::LoadScope, 1),     // name note
        ins(OpCode::StoreScope, 5),    // beyond the names: no note
        ins(OpCode::LoadLocal, 1),     // local note
        ins(OpCode::StoreLocal, 9),    // beyond the locals: no note
        ins(OpCode::LoadConst, 3),     // beyond the constants: no note
        ins(OpCode::PatchClosure, 0),  // shown, but never with a note
        ins(OpCode::MakeEnum, 0),      // hidden when 0, unlike MakeStruct
        ins(OpCode::MakeStruct, 0),
        ins(OpCode::GetAttr, 0),
    });
    parts.names = {"attr", "total"};
    // The quotes and the newline show two treatments of one name: the varnames header escapes
    // them, while the note on LoadLocal 1 writes them raw and so breaks its line in two.
    parts.varnames = {"a", "say \"hi\"\n"};
    parts.nlocals = 2;
    parts.nargs = 1;
    parts.name = std::string("f");
    EXPECT_EQ(disassemble(CodeObject::make(std::move(parts))),
              "=== f ===\n"
              "  nlocals: 2\n"
              "  nargs: 1\n"
              "  varnames: [\"a\", \"say \\\"hi\\\"\\n\"]\n"
              "  bytecode:\n"
              "       0: Jump 0\n"
              "       1: PopTop\n"
              "       2: PopTop 7\n"
              "       3: LoadScope 1 (total)\n"
              "       4: StoreScope 5\n"
              "       5: LoadLocal 1 (say \"hi\"\n)\n"
              "       6: StoreLocal 9\n"
              "       7: LoadConst 3\n"
              "       8: PatchClosure 0\n"
              "       9: MakeEnum\n"
              "      10: MakeStruct 0\n"
              "      11: GetAttr 0 (attr)\n");
}

TEST(Disassembly, IndexesWiderThanFourColumnsAreWrittenInFull) {
    // 10001 instructions make 10000 the last index, the first that needs five digits. Index 9999
    // just fills the columns, and the next one widens its line without being cut.
    std::vector<Instruction> bytecode(10001, ins(OpCode::Nop));
    std::string text = disassemble(CodeObject::make(parts_with(std::move(bytecode))));
    EXPECT_NE(text.find("\n    9999: Nop\n    10000: Nop\n"), std::string::npos);
}

TEST(Disassembly, ConstantTextsAreTheirPythonStr) {
    struct Row {
        Value constant;
        const char* text;
    };
    // The rows include the places where Python's str() changes form: 1e16 switches to an exponent,
    // and a complex number loses its parentheses when the real part is zero.
    const Row rows[] = {
        {Value::nil(), "None"},
        {Value::boolean(true), "True"},
        {Value::small_int(-42), "-42"},
        {Value::from_double(1.0), "1.0"},
        {Value::from_double(1e16), "1e+16"},
        {Value::from_double(0.1), "0.1"},
        {Value::from_double(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value::from_double(std::nan("")), "nan"},
        {morvel::values::value_from_i64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {morvel::values::complex_new(0.0, 1.0), "1j"},
        {morvel::values::complex_new(1.0, -2.0), "(1-2j)"},
        {py_str("plain text"), "plain text"},
        {py_eval("('a', 1)"), "('a', 1)"},
    };
    for (const Row& row : rows) {
        auto text = python_str_text(row.constant);
        ASSERT_TRUE(text.ok()) << row.text;
        EXPECT_EQ(*text, row.text);
        // Each row owns its constant, including the handles made by py_str and py_eval, so it is
        // released once its text has been checked.
        ASSERT_TRUE(morvel::values::value_drop(row.constant).ok());
    }
}

TEST(Disassembly, AConstantWhoseStrRaisesFailsTheWholeText) {
    // Its __str__ divides by zero, so the conversion itself raises ZeroDivisionError.
    Value bad = py_eval("type('Bad', (), {'__str__': lambda self: 1 / 0})()");
    // No instruction loads the constant, so the failure comes from listing the constants and not
    // from a note.
    CodeObjectParts parts = parts_with({ins(OpCode::Halt)});
    parts.constants = {bad};
    auto text = disassembly_text(*CodeObject::make(std::move(parts)), &python_str_text);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), DisassemblyFault::PythonRaised);
    // The Python exception stays pending for the caller to report, and the test clears it so that
    // it cannot reach the next one.
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ZeroDivisionError));
    PyErr_Clear();
}

// Two loads and the constants list all show constant 0, yet the converter runs once, so its text
// must be kept and reused. The "c" it puts in front proves that the shown text came from this
// converter.
TEST(Disassembly, EachConstantIsConvertedOnce) {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Halt)});
    parts.constants = {Value::small_int(3)};
    int calls = 0;
    auto text = disassembly_text(*CodeObject::make(std::move(parts)),
                                 [&](Value v) -> morvel::Result<std::string, DisassemblyFault> {
                                     ++calls;
                                     std::string text = std::to_string(v.as_int());
                                     return text.insert(0, 1, 'c');
                                 });
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(calls, 1);
    EXPECT_NE(text->find("       1: LoadConst 0 (c3)\n"), std::string::npos);
    EXPECT_NE(text->find("  constants:\n       0: c3\n"), std::string::npos);
}

TEST(Disassembly, WritesStraightToFileDescriptorOne) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Keeps the real standard output so that it can be put back after descriptor 1 is pointed at
    // the pipe.
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(pipe_ends[1], STDOUT_FILENO), 0);
    // The result is only stored here, because a failure reported now would be printed into the
    // pipe. The text is short enough for the pipe to hold before anyone reads it.
    bool written = write_standard_output("=== m ===\n");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // With descriptor 1 restored, this closes the last write end, so the read below returns 0 and
    // does not block if nothing was written.
    close(pipe_ends[1]);
    char buffer[64] = {};
    ssize_t got = read(pipe_ends[0], buffer, sizeof buffer - 1);
    close(pipe_ends[0]);
    EXPECT_TRUE(written);
    // A failed read gives -1, which is treated as no bytes so that it never becomes a huge string
    // length.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "=== m ===\n");
}

}  // namespace
