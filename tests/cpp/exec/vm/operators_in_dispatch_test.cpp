// The operator, builder, formatting and unpacking instructions as the dispatch loop runs them:
// fast int paths, the value operations behind them, counts of operands and results, and their
// errors inside try blocks.
#include "vm_test_support.h"

namespace vm_test {
namespace {

using morvel::vm::VM;

class OperatorsInDispatchTest : public CountedTest {};

struct BinaryCase {
    const char* left;
    const char* right;
    OpCode op;
    const char* expected;  // str() of the result, or the error's display text
};

// Evaluates `left op right` (Python expressions for the operands) and returns str() of the
// result or the error's display text.
std::string binary(const BinaryCase& c) {
    // Each case gets a fresh VM and host, so nothing carries over from the one before. The left
    // operand is pushed first, which makes Sub on 7 and 2 compute 7 - 2.
    VM vm;
    TestHost host;
    Assembler code;
    code.load_const(py_eval(c.left)).load_const(py_eval(c.right)).op(c.op).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    // Errors come back as text through the same channel as results, so one table can hold both.
    if (!result) return morvel::vm::vm_error_display(result.error());
    // The text is taken before release, which gives up the word that it is read from.
    std::string text = text_of(*result);
    release(vm, *result);
    return text;
}

TEST_F(OperatorsInDispatchTest, binary_operators_on_every_kind) {
    // 70368744177663 is 2**46 - 1, the largest small int, so adding 1 must move to a big integer,
    // while 2**60 + -(2**60) must come back to 0. For -7 // 2, truncation would give -3 and the
    // floor is -4; the remainder is then -7 - (-4 * 2) = 1.
    const BinaryCase cases[] = {
        {"2", "3", OpCode::Add, "5"},
        {"70368744177663", "1", OpCode::Add, "70368744177664"},  // leaves the 47-bit range
        {"2**60", "-(2**60)", OpCode::Add, "0"},
        {"7", "2", OpCode::Sub, "5"},
        {"2**40", "2**40", OpCode::Mul, "1208925819614629174706176"},
        {"7", "2", OpCode::Div, "3.5"},
        {"7", "2", OpCode::FloorDiv, "3"},
        {"-7", "2", OpCode::Mod, "1"},
        // Small ints take the loop's own floor rules: toward negative infinity, sign of the divisor.
        {"-7", "2", OpCode::FloorDiv, "-4"},
        {"7", "-2", OpCode::FloorDiv, "-4"},
        {"-7", "-2", OpCode::FloorDiv, "3"},
        {"-6", "3", OpCode::FloorDiv, "-2"},
        {"7", "-3", OpCode::Mod, "-2"},
        {"-7", "-3", OpCode::Mod, "-1"},
        {"6", "-3", OpCode::Mod, "0"},
        {"-70368744177664", "-1", OpCode::FloorDiv, "70368744177664"},  // leaves the 47-bit range
        {"5", "0", OpCode::Mod, "ZeroDivisionError: integer division or modulo by zero"},
        {"2", "10", OpCode::Pow, "1024"},
        {"1.5", "2", OpCode::Mul, "3.0"},
        {"'ab'", "'cd'", OpCode::Add, "abcd"},
        {"3", "3", OpCode::Eq, "True"},
        {"3", "4", OpCode::Ne, "True"},
        {"2**50", "2**50", OpCode::Eq, "True"},
        {"1", "2", OpCode::Lt, "True"},
        {"2", "2", OpCode::Le, "True"},
        {"2.5", "2", OpCode::Gt, "True"},
        {"'a'", "'b'", OpCode::Ge, "False"},
        {"12", "10", OpCode::BAnd, "8"},
        {"12", "3", OpCode::BOr, "15"},
        {"12", "10", OpCode::BXor, "6"},
        {"1", "50", OpCode::LShift, "1125899906842624"},
        {"2**50", "49", OpCode::RShift, "2"},
        {"2", "[1, 2]", OpCode::In, "True"},
        {"5", "[1, 2]", OpCode::NotIn, "True"},
        {"None", "None", OpCode::Is, "True"},
        {"1", "2", OpCode::IsNot, "True"},
        {"1", "0", OpCode::FloorDiv, "ZeroDivisionError: integer division or modulo by zero"},
        {"1", "'a'", OpCode::BAnd, "TypeError: unsupported operand type(s) for &"},
    };
    for (const BinaryCase& c : cases) {
        EXPECT_EQ(binary(c), c.expected) << c.left << " " << morvel::compiler::opcode_name(c.op) << " " << c.right;
    }
}

TEST_F(OperatorsInDispatchTest, unary_operators) {
    struct Case {
        const char* operand;
        OpCode op;
        const char* expected;
    };
    // -(2**46) is the smallest small int and has no positive counterpart in the range, so its
    // negation must become a big integer. TypeOf answers "string" for a str, which is not Python's
    // own type name.
    const Case cases[] = {
        {"5", OpCode::Neg, "-5"},
        {"-(2**46)", OpCode::Neg, "70368744177664"},
        {"5", OpCode::Pos, "5"},
        {"[]", OpCode::Not, "True"},
        {"5", OpCode::BNot, "-6"},
        {"''", OpCode::ToBool, "False"},
        {"2.0", OpCode::TypeOf, "float"},
        {"'s'", OpCode::TypeOf, "string"},
    };
    for (const Case& c : cases) {
        VM vm;
        TestHost host;
        Assembler code;
        code.load_const(py_eval(c.operand)).op(c.op).op(OpCode::Halt);
        auto result = run(vm, host, code.build());
        // A failed result holds no value, so the test stops here before reading it.
        ASSERT_TRUE(result.ok()) << c.operand << ": " << morvel::vm::vm_error_display(result.error());
        EXPECT_EQ(text_of(*result), c.expected) << c.operand << " " << morvel::compiler::opcode_name(c.op);
        release(vm, *result);
    }
}

TEST_F(OperatorsInDispatchTest, builders_formatting_and_unpacking) {
    VM vm;
    TestHost host;
    Assembler code;
    // The count operand of BuildList is a number of values. The second item is 2**50 + 2, so the
    // list mixes a small int, a big one and a text.
    code.load_int(1).load_const(big(2)).load_const(py_text("x")).op(OpCode::BuildList, 3).store_scope("list");
    // BuildDict counts pairs, not values: 2 takes four values from the stack, each key below its
    // value. Both keys are "k", and the later pair wins.
    code.load_const(py_text("k")).load_int(1).load_const(py_text("k")).load_int(2).op(OpCode::BuildDict, 2).store_scope("dict");
    // The format spec lies above the value, and operand 1 says that there is one. The "3.14" it
    // leaves stays on the stack as the first of the three pieces that BuildString joins on the
    // next line.
    code.load_const(py_eval("3.14159")).load_const(py_text(".2f")).op(OpCode::FormatValue, 1);
    code.load_const(py_text(" and ")).load_const(py_text("done")).op(OpCode::BuildString, 3).store_scope("text");
    code.load_const(py_eval("(7, 8)")).op(OpCode::UnpackSequence, 2).op(OpCode::Sub).store_scope("diff");
    code.op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok()) << morvel::vm::vm_error_display(result.error());
    EXPECT_EQ(text_of(*host.find("list")), "[1, 1125899906842626, 'x']");
    EXPECT_EQ(text_of(*host.find("dict")), "{'k': 2}");
    EXPECT_EQ(text_of(*host.find("text")), "3.14 and done");
    EXPECT_EQ(*host.find("diff"), Value::small_int(1)) << "item 0 ends on top, so Sub computes 8 - 7";
}

TEST_F(OperatorsInDispatchTest, builders_with_too_few_values_underflow) {
    VM vm;
    TestHost host;
    Assembler code;
    // One value is on the stack and the tuple asks for two, so the instruction must report an
    // error rather than read below the stack.
    code.load_int(1).op(OpCode::BuildTuple, 2).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), VMErrorKind::StackUnderflow);
}

TEST_F(OperatorsInDispatchTest, an_operator_error_is_catchable_by_its_kind) {
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t setup = code.jump(OpCode::SetupExcept);
    // The left operand is 2**50 + 1, outside the small int range, so the zero divisor is met by
    // the value operations and not by the loop's small int path.
    code.load_const(big(1)).load_int(0).op(OpCode::Mod).op(OpCode::Halt);
    code.patch(setup, code.here());
    // The error is a ZeroDivisionError, matched here through its base class ArithmeticError. The
    // truth value of the match is what Halt returns.
    code.op(OpCode::CheckExcMatch, code.constant(py_text("ArithmeticError"))).op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, Value::boolean(true));
}

TEST_F(OperatorsInDispatchTest, loops_that_make_and_drop_big_integers_give_every_block_back) {
    // acc = 1; for i in range(200): acc = acc * 3 + i; the result checked against Python.
    VM vm;
    TestHost host;
    Assembler code;
    uint32_t i = code.local("i");
    uint32_t end = code.local("end");
    // The first rounds give 1 * 3 + 0 = 3, 3 * 3 + 1 = 10 and 10 * 3 + 2 = 32. The value soon
    // outgrows the small ints, and from then on each round makes new big integers and drops old
    // ones.
    code.load_int(1).store_local("acc").load_int(0).store_local("i").load_int(200).store_local("end");
    uint32_t header = code.here();
    uint32_t loop = code.jump(OpCode::ForRangeInt);
    code.load_local("acc").load_int(3).op(OpCode::Mul).load_local("i").op(OpCode::Add).store_local("acc");
    // The operand packs the slot of i from bit 24 up, the step 1 from bit 16 and the header
    // position in the low 16 bits, to which the loop goes back.
    code.op(OpCode::ForRangeStep, (i << 24) | (1u << 16) | header);
    // Here bits 16 to 23 hold the slot of end, and the low 16 bits hold the distance from the
    // header to the exit rather than a position. It can only be filled in now that the exit is
    // known.
    code.patch(loop, (i << 24) | (end << 16) | (code.here() - header));
    code.load_local("acc").op(OpCode::Halt);
    auto result = run(vm, host, code.build());
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->is_bigint());
    // The one-item list is truthy, so "and" goes on to the comprehension. Its := binds acc in the
    // enclosing lambda, so it starts from 1 and carries over between rounds; [-1] picks the last
    // value.
    Value expected = py_eval("(lambda: [acc := 1] and [acc := acc * 3 + i for i in range(200)][-1])()");
    EXPECT_EQ(text_of(*result), text_of(expected));
    release(vm, *result);
    release(vm, expected);
}

}  // namespace
}  // namespace vm_test
