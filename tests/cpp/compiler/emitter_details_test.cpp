// The building blocks under the emitters: one position per instruction, the range loop that is too
// long for ForRangeInt's exit field, the constant pools' matching rules and counts, and the parse
// of imaginary literals.
#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "bytecode/constant_pools.h"
#include "compiled_code.h"
#include "compiler/literal_parsing.h"
#include "ir_builder.h"
#include "values/bigint.h"
#include "values/complex_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeRef;
using morvel::compiler::OpCode;

TEST(EmitterDetails, EveryInstructionRecordsTheCurrentPosition) {
    // The Call is built by hand because call() sets no start byte, and this test needs the node at
    // byte 30.
    morvel::ir::CallNode call_node;
    call_node.func = ref("g");
    call_node.start_byte = 30;
    IR source = program(op_at(7, IROpCode::Add, ref("a", 3), num(1)), op_at(0, IROpCode::Neg, num(2)),
                        op_at(20, IROpCode::Not, ref("b", 0)), IR::make_call(std::move(call_node)));
    for (const CodeRef& code : {compile_engine(source), compile_standalone(source)}) {
        ASSERT_TRUE(code);
        EXPECT_EQ(listing(code), "LoadScope 0; LoadConst 0; Add; PopTop; LoadConst 1; Neg; PopTop; LoadScope 1; Not; "
                                 "PopTop; LoadScope 2; Call 0; Halt");
        // A Ref sets the position, also to 0; an Op or Call with start byte 0 keeps it. An
        // operator's own instruction takes its Op's position (Add at 7, Not at 20, Neg the 3 it
        // kept), and what follows it the position its operands left.
        std::vector<uint32_t> expected{3, 3, 7, 3, 3, 3, 3, 0, 20, 0, 30, 30, 30};
        // The thirteen entries match the listing one to one: a, the constant 1 and Add are 3, 3,
        // 7; PopTop to the second PopTop stay at 3; b, Not and PopTop are 0, 20, 0; g, its Call
        // and Halt are 30. The Ref to g has start -1, so it leaves the Call's 30 in place.
        EXPECT_EQ(std::vector<uint32_t>(code->line_table().begin(), code->line_table().end()), expected);
    }
}

// for i in range(3) { 1; 1; ... } with `statements` statements of two instructions each.
IR long_range_loop(size_t statements, std::vector<IR> body = {}) {
    // Statements passed in stay in front of the filler, so a test can put a definition at the head
    // of the body.
    for (size_t i = 0; i < statements; ++i) body.push_back(num(1));
    return for_loop(id("i"), range_call(morvel::ir::node_list(num(3))), IR::make_op(IROpCode::OpBlock, std::move(body)));
}

// Dereferences the code unchecked, so callers assert that compiling succeeded first.
bool has_op(const CodeRef& code, OpCode op) {
    for (auto instruction : code->bytecode())
        if (instruction.op == op) return true;
    return false;
}

TEST(EmitterDetails, ARangeLoopTooLongForItsExitFieldTakesTheGenericPath) {
    // The exit distance is the body plus ForRangeInt and ForRangeStep: 32,766 fits, 32,768 does not.
    IR fits = long_range_loop(16382);
    // The leading statement gives the loop a start other than index 0, so instructions left over
    // from a first attempt would show up between the two.
    IR too_long = program(num(5), long_range_loop(16383));
    for (bool standalone : {false, true}) {
        SCOPED_TRACE(standalone ? "standalone" : "engine");
        CodeRef fast = standalone ? compile_standalone(fits) : compile_engine(fits);
        ASSERT_TRUE(fast);
        EXPECT_TRUE(has_op(fast, OpCode::ForRangeInt));
        // The low 15 bits of the argument hold the exit distance, at most 32767. With 16382
        // statements it is 2 * 16382 + 2 = 32766; one more statement adds two and passes the
        // limit.
        EXPECT_EQ(fast->bytecode()[5].arg & 0x7FFF, 32766u);
        CodeRef generic = standalone ? compile_standalone(too_long) : compile_engine(too_long);
        ASSERT_TRUE(generic);
        EXPECT_FALSE(has_op(generic, OpCode::ForRangeInt));
        // Nothing of the abandoned attempt is left: the loop starts right after the first statement.
        EXPECT_EQ(listing(std::span(generic->bytecode()).first(8)),
                  "LoadConst 0; PopTop; PushBlock 0; LoadScope 0; LoadConst 1; Call 1; GetIter; ForIter 32776");
        // Two instructions for the first statement, five from PushBlock to GetIter, then the loop
        // itself and three after it, 32779 in all. The sum without the last three is 32776, which
        // is the ForIter target seen above: an index into the code, not a distance.
        EXPECT_EQ(generic->bytecode().size(), 2 + 5 + 2 + 2 * 16383 + 1 + 3u);
    }
}

TEST(EmitterDetails, TheAbandonedFastPathLeavesNoFunctionBehind) {
    // The definition sits in the body of a loop that is too long, so an attempt at the fast path
    // may already have compiled g before it is given up.
    IR source = long_range_loop(16383, morvel::ir::node_list(fn_def("g", list(), num(1))));
    morvel::compiler::PureCompiler compiler;
    auto result = compiler.compile(source);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->functions.size(), 1u);
    // Constant 0 is the range bound 3, so g is constant 1. It must refer to table entry 0; an
    // entry left by an abandoned attempt would shift that index and raise the count above.
    EXPECT_EQ(result->module.constants[1].bits, morvel::abi::vm_function(0).bits);
    CodeRef engine = compile_engine(source);
    ASSERT_TRUE(engine);
    EXPECT_EQ(constants_text(engine), "3, {g: LoadConst 0; Return}, 1, None");
}

TEST(EmitterDetails, EnginePoolMatchesNumbersByValueAndNeverNaN) {
    // The live count is global, so the checks compare against its value at the start instead of
    // zero.
    size_t blocks_before = morvel::values::live_bigint_blocks();
    {
        morvel::compiler::EngineConstantPool pool;
        using morvel::values::Value;
        EXPECT_EQ(pool.add(Value::small_int(1)), 0u);
        // Equal value is not enough: the float 1.0 gets its own entry beside the integer 1, or
        // code loading one would receive the other's type.
        EXPECT_EQ(pool.add(Value::from_double(1.0)), 1u);
        EXPECT_EQ(pool.add(Value::small_int(1)), 0u);
        EXPECT_EQ(pool.add(Value::from_double(0.0)), 2u);
        // The two zeros compare equal as doubles but differ in sign, so each needs its own entry.
        EXPECT_EQ(pool.add(Value::from_double(-0.0)), 3u);
        EXPECT_EQ(pool.add(Value::from_double(std::nan(""))), 4u);
        // NaN is unequal to itself, so a second one finds no match and takes a new index.
        EXPECT_EQ(pool.add(Value::from_double(std::nan(""))), 5u);
        EXPECT_EQ(pool.add(morvel::values::bigint_block_from_i64(int64_t{1} << 60)), 6u);
        EXPECT_EQ(pool.add(morvel::values::bigint_block_from_i64(int64_t{1} << 60)), 6u);  // given back
        EXPECT_EQ(pool.add(morvel::values::complex_new(0.0, 2.0)), 7u);
        EXPECT_EQ(pool.add(morvel::values::complex_new(0.0, 2.0)), 7u);
        EXPECT_EQ(pool.add(Value::nil()), 8u);
        EXPECT_EQ(pool.add(Value::boolean(false)), 9u);
        // Neither False at 9 nor the float 0.0 at 2 stands in for the integer 0.
        EXPECT_EQ(pool.add(Value::small_int(0)), 10u);
        // Two blocks were made and one is still alive: the pool owns what it is given, and frees a
        // duplicate when it returns the existing index.
        EXPECT_EQ(morvel::values::live_bigint_blocks(), blocks_before + 1);
    }
    // The inner scope has ended the pool, which must have released the block it kept.
    EXPECT_EQ(morvel::values::live_bigint_blocks(), blocks_before);
}

TEST(EmitterDetails, StandalonePoolMatchesByContent) {
    morvel::compiler::StandaloneConstantPool pool;
    EXPECT_EQ(pool.add(morvel::abi::vm_str_from_text("ab")), 0u);
    EXPECT_EQ(pool.add(morvel::abi::vm_str_from_text("ab")), 0u);
    // The same two characters as bytes do not match the string at index 0.
    EXPECT_EQ(pool.add(morvel::abi::vm_bytes_from(std::vector<uint8_t>{'a', 'b'})), 1u);
    EXPECT_EQ(pool.add(morvel::abi::vm_float(std::nan(""))), 2u);
    // Unlike the engine's pool, this one finds the earlier NaN and reuses its entry.
    EXPECT_EQ(pool.add(morvel::abi::vm_float(std::nan(""))), 2u);
    EXPECT_EQ(pool.add(morvel::abi::vm_float(0.0)), 3u);
    EXPECT_EQ(pool.add(morvel::abi::vm_float(-0.0)), 4u);
    EXPECT_EQ(pool.add(morvel::abi::vm_small_int(0)), 5u);
    // Two separately built tuples with separately built strings, so a match can only come from
    // comparing their contents.
    std::vector<morvel::abi::Value> first{morvel::abi::vm_str_from_text("k")};
    std::vector<morvel::abi::Value> second{morvel::abi::vm_str_from_text("k")};
    EXPECT_EQ(pool.add(morvel::abi::vm_tuple_from(first)), 6u);
    EXPECT_EQ(pool.add(morvel::abi::vm_tuple_from(second)), 6u);
    EXPECT_EQ(pool.add(morvel::abi::vm_int_from_i64(int64_t{1} << 60)), 7u);
    EXPECT_EQ(pool.add(morvel::abi::vm_int_from_i64(int64_t{1} << 60)), 7u);
    EXPECT_EQ(pool.add(morvel::abi::vm_imaginary(1.0)), 8u);
    EXPECT_EQ(pool.add(morvel::abi::vm_imaginary(1.0)), 8u);
    EXPECT_EQ(pool.add(morvel::abi::vm_function(0)), 9u);
    EXPECT_EQ(pool.words().size(), 10u);
    // Every entry holds exactly one reference.
    EXPECT_EQ(morvel::abi::strong_count(morvel::abi::payload_of<void>(pool.words()[0])), 1u);
    EXPECT_EQ(morvel::abi::strong_count(morvel::abi::payload_of<void>(pool.words()[6])), 1u);
}

TEST(EmitterDetails, ImaginaryDigitsParse) {
    struct Case {
        const char* text;
        double value;
    };
    // A sign and a missing digit part on one side of the point are accepted. Out-of-range
    // exponents are not errors: 1e400 becomes infinity and 1e-400 becomes zero.
    for (auto [text, value] : std::vector<Case>{{"2.5", 2.5}, {"1e3", 1000.0}, {"+1", 1.0}, {"-2", -2.0}, {".5", 0.5},
                                                {"5.", 5.0}, {"1E-2", 0.01}, {"1e400", INFINITY}, {"1e-400", 0.0},
                                                {"inf", INFINITY}, {"-Infinity", -INFINITY}}) {
        SCOPED_TRACE(text);
        auto parsed = morvel::compiler::parse_float_text(text);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(*parsed, value);
    }
    // Checked apart from the table because NaN would fail EXPECT_EQ even against itself.
    auto nan = morvel::compiler::parse_float_text("NaN");
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(*nan));
    // The whole text must be a number: trailing characters, blanks, underscores, a hex prefix, an
    // exponent without digits and a cut-off "inf" are each refused.
    for (const char* text : {"1x", "e5", "1e", ".", "1_0", " 1", "1 ", "0x10", "--1", "in"}) {
        SCOPED_TRACE(text);
        auto parsed = morvel::compiler::parse_float_text(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), "invalid float literal");
    }
    // Empty text has an error message of its own.
    auto empty = morvel::compiler::parse_float_text("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "cannot parse float from empty string");
}

}  // namespace
