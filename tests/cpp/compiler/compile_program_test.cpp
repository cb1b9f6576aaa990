// The compilation entry: the standalone compiler first, the engine compiler for a decimal literal,
// the Python exception classes of standalone errors, and the conversion of standalone code with
// its function table and every kind of constant.
#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "compiled_code.h"
#include "ir_builder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;
using morvel::compiler::FailureClass;

// Without a decimal literal the standalone compiler's code is used, converted to an engine code
// object. The text 't' occurs twice in the source because that is where the two compilers'
// constant pools differ, which tells them apart in the result.
TEST(CompileProgram, StandaloneResultIsConverted) {
    morvel::compiler::UnifiedCompiler engine;
    IR source = program(assign("s", str("t")), str("t"), fn_def("f", list(), num(1)));
    auto code = morvel::compiler::compile_program(engine, source);
    ASSERT_TRUE(code.ok());
    // Shared by content: the standalone compiler's pool, not the engine's.
    EXPECT_EQ(listing(*code), listing(compile_standalone(source)));
    // Both uses of 't' share the first entry, so the function's code follows at index 1.
    EXPECT_EQ(constants_text(*code), "'t', {f: LoadConst 0; Return}, None");
    EXPECT_FALSE((*code)->has_code_hash());
}

// The decimal stands only in the body of a nested function, yet the whole program is compiled
// again by the engine; results of the two compilers are not mixed within one program.
TEST(CompileProgram, ADecimalLiteralAnywhereSendsTheProgramToTheEngine) {
    morvel::compiler::UnifiedCompiler engine;
    IR source = program(str("t"), str("t"), fn_def("f", list(), decimal("1.25")));
    auto code = morvel::compiler::compile_program(engine, source);
    ASSERT_TRUE(code.ok()) << code.error().message;
    // The engine's pool: one Python str per literal, the decimal a Python Decimal.
    EXPECT_EQ(listing(*code), listing(compile_engine(source)));
    // The repeated 't' shows that the outer code comes from the engine too, and it moves the
    // function's code to index 2.
    EXPECT_EQ(constants_text(*code), "'t', 't', {f: LoadConst 0; Return}, None");
    CodeRef f = nested_code(*code, 2);
    ASSERT_TRUE(f);
    EXPECT_EQ(constants_text(f), "'1.25'");
}

// Standalone TypeError, ValueError and SyntaxError kinds all arrive as the class SyntaxError, with
// the kind's name put in front of the message. NotImplemented becomes NotImplementedError and
// keeps its message as it is. An unsupported literal is never reported itself but starts the
// engine, whose failure then has its own class and no prefix.
TEST(CompileProgram, StandaloneErrorsBecomePythonExceptionClasses) {
    struct Case {
        std::function<IR()> make;
        FailureClass cls;
        const char* message;
    };
    // The order of statements decides which compiler reports. With the faulty Neg first, the
    // standalone compiler stops there and gives "ValueError: Unary op requires 1 arg" as a
    // SyntaxError; with the decimal first, it stops at the decimal, and the engine then finds the
    // same Neg and gives a plain ValueError.
    std::vector<Case> cases = {
        {[] { return op(IROpCode::Broadcast, num(1)); }, FailureClass::SyntaxError, "TypeError: Broadcast requires 4 arguments"},
        {[] { return op(IROpCode::Add); }, FailureClass::SyntaxError, "ValueError: Binary op requires 2 args"},
        {[] { return brk(); }, FailureClass::SyntaxError, "SyntaxError: 'break' outside loop"},
        {[] { return op(IROpCode::PushPeek); }, FailureClass::NotImplementedError,
         "PureCompiler: cannot compile IR opcode: PushPeek"},
        // A pattern the compilers cannot match is refused before a later decimal literal could fall
        // back, with the bare message.
        {[] {
             return program(op(IROpCode::OpMatch, ref("v"), tuple(tuple(num(1), none(), num(2)))), decimal("1"));
         },
         FailureClass::NotImplementedError, "unsupported match pattern: Int(1)"},
        // An earlier error wins over a later decimal literal: nothing falls back.
        {[] { return program(op(IROpCode::Neg), decimal("1")); }, FailureClass::SyntaxError,
         "ValueError: Unary op requires 1 arg"},
        // After the fallback, the engine's own failure is the result.
        {[] { return program(decimal("1"), op(IROpCode::Neg)); }, FailureClass::ValueError, "Unary op requires 1 arg"},
    };
    morvel::compiler::UnifiedCompiler engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        IR source = c.make();
        auto code = morvel::compiler::compile_program(engine, source);
        ASSERT_FALSE(code.ok());
        EXPECT_EQ(morvel::compiler::failure_class_name(code.error().cls), morvel::compiler::failure_class_name(c.cls));
        EXPECT_EQ(code.error().message, c.message);
    }
}

TEST(CompileProgram, ConvertsEveryConstantKindTheStandaloneCompilerMakes) {
    // The byte string is given its length of 2 because its first byte is zero, where a C string
    // would end. The keyword call contributes two constants, its value 1 and the tuple of keyword
    // names.
    IR source = program(num(int64_t{1} << 50), real(-0.0), real(std::numeric_limits<double>::quiet_NaN()), str("é"),
                        bytes(std::string("\x00\xff", 2)), imaginary("3"), boolean(false), none(),
                        call_kw(ref("f"), {}, "key", num(1)));
    CodeRef code = compile_standalone(source);
    EXPECT_EQ(constants_text(code),
              "1125899906842624, -0.0, nan, 'é', 'b'\\x00\\xff'', 3j, False, None, 1, '('key',)'");
    ASSERT_TRUE(code);
    // 2^50 is 1125899906842624, which no longer fits the small integer form and so must arrive as
    // a big integer.
    EXPECT_TRUE(code->constants()[0].is_bigint());
    EXPECT_TRUE(code->constants()[5].is_complex());
    // Compared by its bits, since a NaN is unequal even to itself. Conversion must leave the one
    // canonical pattern.
    EXPECT_EQ(code->constants()[2].bits, morvel::values::layout::kCanonicalNaN);
}

TEST(CompileProgram, ConversionKeepsTheCodeFieldsAndSharesTheBodyBytes) {
    morvel::compiler::PureCompiler compiler;
    // The parameters are a, b with the default 2, and the starred c, so the checks below expect
    // three arguments, the variadic one at index 2 and a single default. The body assigns to (x,
    // *y) to give the code one pattern whose second child is a star.
    IR source = program(fn_def("f", list(id("a"), tuple(id("b"), num(2)), star("c")),
                               op(IROpCode::SetLocals, tuple(id("x"), star("y")), id("c"))));
    auto result = compiler.compile(source);
    ASSERT_TRUE(result.ok());
    // The function is the only one in the program, so it is entry 0 of the table; the module's own
    // code is kept apart from it.
    const auto& standalone = result->functions[0];
    auto converted = morvel::compiler::standalone_code_to_code_object(standalone, result->functions);
    ASSERT_TRUE(converted.ok());
    const auto& code = **converted;
    // Checked separately because std::equal with three iterators stops at the end of the first
    // range and would not notice a longer second one.
    EXPECT_EQ(code.bytecode().size(), standalone.bytecode.size());
    EXPECT_TRUE(std::equal(code.bytecode().begin(), code.bytecode().end(), standalone.bytecode.begin()));
    EXPECT_TRUE(std::equal(code.line_table().begin(), code.line_table().end(), standalone.line_table.begin()));
    EXPECT_EQ(code.varnames(), standalone.varnames);
    EXPECT_EQ(code.names(), standalone.names);
    EXPECT_EQ(code.nlocals(), standalone.nlocals);
    EXPECT_EQ(code.nargs(), 3u);
    EXPECT_EQ(code.vararg_idx(), 2);
    EXPECT_EQ(code.complexity(), standalone.complexity);
    ASSERT_EQ(code.defaults().size(), 1u);
    EXPECT_EQ(code.defaults()[0], morvel::values::Value::small_int(2));
    EXPECT_EQ(code.body_ir(), standalone.body_ir);  // the same shared bytes
    ASSERT_EQ(code.patterns().size(), 1u);
    EXPECT_EQ(code.patterns()[0].kind, morvel::compiler::PatternKind::Tuple);
    EXPECT_EQ(code.patterns()[0].children[1].kind, morvel::compiler::PatternKind::Star);
    EXPECT_EQ(code.slotmap().size(), standalone.slotmap.size());
    EXPECT_FALSE(code.has_code_hash());
}

TEST(CompileProgram, EachTableEntryIsConvertedOnceAndCyclesAreRefused) {
    // Two records refer to entry 0; it becomes one code object that both hold.
    std::vector<morvel::compiler::StandaloneCode> table(3);
    table[0].name = "leaf";
    table[1].name = "left";
    // A function constant holds only an index into the table, so the conversion has to look up the
    // entry and replace the index with a code object.
    table[1].constants.push_back(morvel::abi::vm_function(0));
    table[2].name = "right";
    table[2].constants.push_back(morvel::abi::vm_function(0));
    morvel::compiler::StandaloneCode module;
    // The module names entries 1 and 2 but not the leaf, which is reached only through them, once
    // from each side.
    module.constants.push_back(morvel::abi::vm_function(1));
    module.constants.push_back(morvel::abi::vm_function(2));
    auto converted = morvel::compiler::standalone_code_to_code_object(module, table);
    ASSERT_TRUE(converted.ok());
    CodeRef left = nested_code(*converted, 0);
    CodeRef right = nested_code(*converted, 1);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->name(), "left");
    EXPECT_EQ(right->name(), "right");
    EXPECT_EQ(nested_code(left, 0), nested_code(right, 0));
    EXPECT_EQ(nested_code(left, 0)->name(), "leaf");

    // Entry 0 needs entry 1 and entry 1 needs entry 0, so neither can be completed first. The
    // conversion has to notice that an entry is still in progress, or it would follow the
    // references without end.
    std::vector<morvel::compiler::StandaloneCode> cyclic(2);
    cyclic[0].constants.push_back(morvel::abi::vm_function(1));
    cyclic[1].constants.push_back(morvel::abi::vm_function(0));
    morvel::compiler::StandaloneCode start;
    start.constants.push_back(morvel::abi::vm_function(0));
    auto refused = morvel::compiler::standalone_code_to_code_object(start, cyclic);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "WeirdError: a function table entry refers to itself");
}

TEST(CompileProgram, WordsWithoutAnEngineFormAreRefused) {
    // Puts a single word into an otherwise empty record and expects the conversion to fail with
    // the same class and text for every unsupported kind.
    auto refused = [](morvel::abi::Value word) {
        morvel::compiler::StandaloneCode code;
        code.constants.push_back(word);  // owned by the record
        auto converted = morvel::compiler::standalone_code_to_code_object(code, {});
        EXPECT_FALSE(converted.ok());
        if (!converted.ok()) {
            EXPECT_EQ(converted.error().cls, FailureClass::RuntimeError);
            EXPECT_EQ(converted.error().message, "cannot convert morvel_vm value: unsupported type");
        }
    };
    refused(morvel::abi::vm_function(3));  // beyond the (empty) function table
    refused(morvel::abi::vm_dict_new());
    refused(morvel::abi::vm_enum_symbol(1));
    // A tuple can be converted as such, so this is refused only if the conversion also checks the
    // items inside it.
    std::vector<morvel::abi::Value> items{morvel::abi::vm_dict_new()};
    refused(morvel::abi::vm_tuple_from(items));  // a dict inside a tuple
}

}  // namespace
