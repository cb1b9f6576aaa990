// constant_folding on its own: the folding table, the cases left for run time, and the bottom-up
// order, as input tree -> debug text of the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/constant_folding.h"
#include "semantic_test_helpers.h"

namespace constant_folding_test {

using namespace st;
using morvel::semantic::constant_folding;
using morvel::semantic::ConstantFolding;
using morvel::semantic::kMaxFoldedStringBytes;

// The result must be `expected`, or the input itself when `expected` is kUnchanged.
const std::string kUnchanged = "<unchanged>";

// One row of a folding table. The expected result is debug text instead of a tree, so a row can
// state a literal such as Int(7) directly, or use kUnchanged for a tree that must come back as it
// went in.
struct Case {
    std::string name;
    IR input;
    std::string expected;
};

// Takes the rows by mutable reference because each input is moved into the pass, so a table can be
// run only once.
void run_table(std::vector<Case>& cases) {
    for (Case& c : cases) {
        // The text has to be taken before the move, since it is the expected value for rows marked
        // kUnchanged.
        std::string before = dbg(c.input);
        IR result = constant_folding(std::move(c.input));
        // Comparing text also lets a NaN result match, which a comparison of the float values
        // would not.
        EXPECT_EQ(dbg(result), c.expected == kUnchanged ? before : c.expected) << c.name;
    }
}

IR bin(IROpCode code, IR a, IR b) { return op(code, std::move(a), std::move(b)); }

TEST(ConstantFolding, IntegerArithmetic) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // The product folds to 6 before the sum is visited, so one call reaches 7.
    add("1 + 2 * 3 in one application", bin(IROpCode::Add, i(1), bin(IROpCode::Mul, i(2), i(3))), "Int(7)");
    add("sub", bin(IROpCode::Sub, i(3), i(10)), "Int(-7)");
    add("max + 1 overflows", bin(IROpCode::Add, i(kMaxInt), i(1)), kUnchanged);
    // The exact result is one below the smallest 64-bit integer, while the next row lands exactly
    // on it and folds.
    add("-max - 2 overflows", bin(IROpCode::Sub, i(-kMaxInt), i(2)), kUnchanged);
    add("-max - 1 fits", bin(IROpCode::Sub, i(-kMaxInt), i(1)), "Int(-9223372036854775808)");
    // The left operand is 2 to the 62nd, so doubling it gives 2 to the 63rd, one more than the
    // largest int.
    add("mul overflows", bin(IROpCode::Mul, i(kMaxInt / 2 + 1), i(2)), kUnchanged);
    // Division rounds toward negative infinity: -3.5 becomes -4, where the C++ operator would
    // truncate to -3.
    add("7 // -2", bin(IROpCode::FloorDiv, i(7), i(-2)), "Int(-4)");
    add("-7 // 2", bin(IROpCode::FloorDiv, i(-7), i(2)), "Int(-4)");
    // An exact quotient must not be lowered by one, so the rounding correction may apply only when
    // there is a remainder.
    add("-8 // 2 exact", bin(IROpCode::FloorDiv, i(-8), i(2)), "Int(-4)");
    // The remainder takes the divisor's sign: 7 - (-2 * -4) is -1. For -7 % 2 the same formula
    // gives -7 - (2 * -4), which is 1.
    add("7 % -2", bin(IROpCode::Mod, i(7), i(-2)), "Int(-1)");
    add("-7 % 2", bin(IROpCode::Mod, i(-7), i(2)), "Int(1)");
    // A zero remainder must stay 0. Adding the divisor whenever the signs differ would give 3.
    add("-6 % 3 is 0", bin(IROpCode::Mod, i(-6), i(3)), "Int(0)");
    add("1 // 0", bin(IROpCode::FloorDiv, i(1), i(0)), kUnchanged);
    add("1 % 0", bin(IROpCode::Mod, i(1), i(0)), kUnchanged);
    // The quotient would be 2 to the 63rd, which does not fit, and dividing in C++ would be
    // undefined behaviour. The pair has to be caught before the division.
    add("min // -1", bin(IROpCode::FloorDiv, i(kMinInt), i(-1)), kUnchanged);
    // The remainder is 0 on paper, but the C++ operator is undefined here for the same reason as
    // the quotient, so the operation is left too.
    add("min % -1", bin(IROpCode::Mod, i(kMinInt), i(-1)), kUnchanged);
    add("7 / 2 is a float", bin(IROpCode::Div, i(7), i(2)), "Float(3.5)");
    // Div and TrueDiv give a Float even when the quotient is whole.
    add("4 / 2 is a float", bin(IROpCode::TrueDiv, i(4), i(2)), "Float(2.0)");
    add("1 / 0", bin(IROpCode::Div, i(1), i(0)), kUnchanged);
    add("1 / 0.0", bin(IROpCode::TrueDiv, i(1), f(0.0)), kUnchanged);
    // In binary the operands are 1100 and 1010, so the three results are 1000, 1110 and 0110.
    add("bitwise and", bin(IROpCode::BAnd, i(12), i(10)), "Int(8)");
    add("bitwise or", bin(IROpCode::BOr, i(12), i(10)), "Int(14)");
    add("bitwise xor", bin(IROpCode::BXor, i(12), i(10)), "Int(6)");
    add("complement", op(IROpCode::BNot, i(5)), "Int(-6)");
    add("negation", op(IROpCode::Neg, i(5)), "Int(-5)");
    add("negating the smallest int", op(IROpCode::Neg, i(kMinInt)), kUnchanged);
    // The operand folds to the smallest int, whose negation does not fit. The tree is changed only
    // in part, so the expected text is built from that partial result instead of kUnchanged.
    add("-(-max - 1) after the operand folds", op(IROpCode::Neg, bin(IROpCode::Sub, i(-kMaxInt), i(1))),
        dbg(op(IROpCode::Neg, i(kMinInt))));
    run_table(cases);
}

TEST(ConstantFolding, PowersAndShifts) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    add("2 ** 10", bin(IROpCode::Pow, i(2), i(10)), "Int(1024)");
    add("2 ** 20", bin(IROpCode::Pow, i(2), i(20)), "Int(1048576)");
    // The value 2097152 would fit easily. It is the exponent that stops this row, since 20 still
    // folds for bases 2 and 3.
    add("2 ** 21 is left", bin(IROpCode::Pow, i(2), i(21)), kUnchanged);
    add("3 ** 20", bin(IROpCode::Pow, i(3), i(20)), "Int(3486784401)");
    // An exponent within the limit is not enough: the product passes the largest int, about 9.22 *
    // 10 ** 18, so each result needs an overflow check as well.
    add("10 ** 19 overflows", bin(IROpCode::Pow, i(10), i(19)), kUnchanged);
    add("(-2) ** 3", bin(IROpCode::Pow, i(-2), i(3)), "Int(-8)");
    add("5 ** 0", bin(IROpCode::Pow, i(5), i(0)), "Int(1)");
    add("0 ** 0", bin(IROpCode::Pow, i(0), i(0)), "Int(1)");
    // A negative exponent on an int base switches to floating point, giving 0.5.
    add("2 ** -1", bin(IROpCode::Pow, i(2), i(-1)), "Float(0.5)");
    add("0 ** -1 divides by zero", bin(IROpCode::Pow, i(0), i(-1)), kUnchanged);
    add("2 ** 10000000 is never built", bin(IROpCode::Pow, i(2), i(10000000)), kUnchanged);
    // This exponent does not fit in 32 bits, so it must be judged at full width.
    add("2 ** 10000000000 is left for run time", bin(IROpCode::Pow, i(2), i(10000000000)), kUnchanged);
    add("2.0 ** 3", bin(IROpCode::Pow, f(2.0), i(3)), "Float(8.0)");
    add("4 ** 0.5", bin(IROpCode::Pow, i(4), f(0.5)), "Float(2.0)");
    add("0.0 ** -1.0 divides by zero", bin(IROpCode::Pow, f(0.0), f(-1.0)), kUnchanged);
    // The floating-point power function returns NaN for this pair. A NaN that comes from ordinary
    // operands means there is no result to store, so the operation stays.
    add("(-8.0) ** 0.5 has no real result", bin(IROpCode::Pow, f(-8.0), f(0.5)), kUnchanged);
    // The result exceeds the largest double. Powers that become infinite are left, unlike the
    // float product in the next test, which folds to inf.
    add("10.0 ** 400 overflows", bin(IROpCode::Pow, f(10.0), i(400)), kUnchanged);
    // Here the NaN was already in the operand, so a NaN result is accepted. This separates the row
    // from the negative base above.
    add("nan ** 1 stays nan", bin(IROpCode::Pow, f(kNaN), i(1)), "Float(NaN)");
    add("1 << 4", bin(IROpCode::LShift, i(1), i(4)), "Int(16)");
    // The result is exactly the smallest int, so no information is lost.
    add("-1 << 63", bin(IROpCode::LShift, i(-1), i(63)), "Int(-9223372036854775808)");
    add("1 << 63 loses the value's sign", bin(IROpCode::LShift, i(1), i(63)), kUnchanged);
    // The exact value is 3 * 2 ** 62, above the largest int. Shifting back would not return 3.
    add("3 << 62 loses bits", bin(IROpCode::LShift, i(3), i(62)), kUnchanged);
    // Shift counts outside 0 to 63 are left alone, since shifting a 64-bit value by its width or
    // by a negative count is undefined in C++.
    add("1 << 64", bin(IROpCode::LShift, i(1), i(64)), kUnchanged);
    add("1 << -1", bin(IROpCode::LShift, i(1), i(-1)), kUnchanged);
    add("-16 >> 2 copies the sign", bin(IROpCode::RShift, i(-16), i(2)), "Int(-4)");
    add("-1 >> 63", bin(IROpCode::RShift, i(-1), i(63)), "Int(-1)");
    add("1 >> 64", bin(IROpCode::RShift, i(1), i(64)), kUnchanged);
    add("1 >> -1", bin(IROpCode::RShift, i(1), i(-1)), kUnchanged);
    add("float shift", bin(IROpCode::LShift, f(1.0), i(1)), kUnchanged);
    run_table(cases);
}

TEST(ConstantFolding, FloatsAndMixedOperands) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    add("int + float", bin(IROpCode::Add, i(1), f(0.5)), "Float(1.5)");
    add("float - int", bin(IROpCode::Sub, f(0.5), i(1)), "Float(-0.5)");
    add("float * float", bin(IROpCode::Mul, f(1.5), f(2.0)), "Float(3.0)");
    // Multiplication keeps the IEEE result, so 1e309 becomes inf instead of blocking the fold.
    add("float overflow is inf", bin(IROpCode::Mul, f(1e308), f(10.0)), "Float(inf)");
    add("7.5 // 2", bin(IROpCode::FloorDiv, f(7.5), i(2)), "Float(3.0)");
    // The quotient -3.75 is floored to -4.0, matching the integer rule.
    add("-7.5 // 2", bin(IROpCode::FloorDiv, f(-7.5), i(2)), "Float(-4.0)");
    add("7 % -2.0", bin(IROpCode::Mod, i(7), f(-2.0)), "Float(-1.0)");
    // The float remainder also follows the divisor's sign: -7.5 - (2 * -4) is 0.5, while the C
    // library's fmod would give -1.5.
    add("-7.5 % 2", bin(IROpCode::Mod, f(-7.5), i(2)), "Float(0.5)");
    add("1.0 / 0.0", bin(IROpCode::Div, f(1.0), f(0.0)), kUnchanged);
    // Negative zero equals zero, so it counts as a zero divisor too.
    add("5 // -0.0", bin(IROpCode::FloorDiv, i(5), f(-0.0)), kUnchanged);
    add("5 % 0.0", bin(IROpCode::Mod, i(5), f(0.0)), kUnchanged);
    add("a NaN divisor is not zero", bin(IROpCode::Div, f(1.0), f(kNaN)), "Float(NaN)");
    // The sign has to be flipped directly. Computing 0.0 - 0.0 would give positive zero and lose
    // it.
    add("neg 0.0 is -0.0", op(IROpCode::Neg, f(0.0)), "Float(-0.0)");
    add("neg -2.5", op(IROpCode::Neg, f(-2.5)), "Float(2.5)");
    add("neg NaN stays NaN", op(IROpCode::Neg, f(kNaN)), "Float(NaN)");
    add("complement of a float", op(IROpCode::BNot, f(1.0)), kUnchanged);
    // The int has no exact double. It lies halfway between two and rounds to the even one, ending
    // in 992, before the addition.
    add("2**53 + 1 joins as the nearest double", bin(IROpCode::Add, i(9007199254740993), f(0.0)),
        "Float(9007199254740992.0)");
    run_table(cases);
}

TEST(ConstantFolding, StringsAndOtherKinds) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    add("concatenation", bin(IROpCode::Add, s("ab"), s("cd")), "String(\"abcd\")");
    add("string times 3", bin(IROpCode::Mul, s("ab"), i(3)), "String(\"ababab\")");
    // The count may stand on either side of the string.
    add("3 times string", bin(IROpCode::Mul, i(3), s("ab")), "String(\"ababab\")");
    add("string times 0", bin(IROpCode::Mul, s("ab"), i(0)), "String(\"\")");
    // A negative count is left as an operation, although a count of 0 folds.
    add("string times -1", bin(IROpCode::Mul, s("ab"), i(-1)), kUnchanged);
    // A Bool does not stand in for an Int here, just as it does not in the addition below.
    add("string times a bool", bin(IROpCode::Mul, s("ab"), b(true)), kUnchanged);
    // The size must be worked out before any text is allocated, as this result would take
    // 1000000000 bytes.
    add("a huge repetition is never built", bin(IROpCode::Mul, s("a"), i(1000000000)), kUnchanged);
    add("empty string times anything", bin(IROpCode::Mul, s(""), i(kMaxInt)), "String(\"\")");
    add("string + int", bin(IROpCode::Add, s("a"), i(1)), kUnchanged);
    add("string - string", bin(IROpCode::Sub, s("a"), s("b")), kUnchanged);
    add("bool + int", bin(IROpCode::Add, b(true), i(1)), kUnchanged);
    add("None + None", bin(IROpCode::Add, none(), none()), kUnchanged);
    add("bytes + bytes", bin(IROpCode::Add, bytes("a"), bytes("b")), kUnchanged);
    add("decimal + int", bin(IROpCode::Add, decimal("1.5"), i(1)), kUnchanged);
    add("imaginary * int", bin(IROpCode::Mul, imaginary("2"), i(1)), kUnchanged);
    add("+ of a string", op(IROpCode::Pos, s("x")), "String(\"x\")");
    // Unary plus hands back its literal unchanged, whatever these kinds are; 120 is the byte value
    // of x.
    add("+ of bytes", op(IROpCode::Pos, bytes("x")), "Bytes([120])");
    add("- of a string", op(IROpCode::Neg, s("x")), kUnchanged);
    // Big integers are left for run time, which has exact arithmetic; only their truth folds.
    const auto big = [] { return IR::make_text(IRKind::BigInt, "12345678901234567890123"); };
    add("big + int", bin(IROpCode::Add, big(), i(1)), kUnchanged);
    add("- of a big int", op(IROpCode::Neg, big()), kUnchanged);
    add("big == big", bin(IROpCode::Eq, big(), big()), kUnchanged);
    add("big ** int", bin(IROpCode::Pow, big(), i(10000000000)), kUnchanged);
    add("1 << big", bin(IROpCode::LShift, i(1), big()), kUnchanged);
    add("not of a big int", op(IROpCode::Not, big()), "Bool(false)");
    add("string times a big int", bin(IROpCode::Mul, s("ab"), big()), kUnchanged);
    run_table(cases);
}

TEST(ConstantFolding, RepetitionStopsAtTheSizeLimit) {
    // The string is two bytes long, so half the limit as a count yields exactly the limit. The
    // size check below therefore needs an even limit, and it shows that the limit itself is still
    // allowed.
    IR at_limit = constant_folding(bin(IROpCode::Mul, s("ab"), i(static_cast<int64_t>(kMaxFoldedStringBytes / 2))));
    // This has to be a fatal check, since the next line reads the node's text as a string.
    ASSERT_TRUE(at_limit.is(IRKind::String));
    EXPECT_EQ(at_limit.text().size(), kMaxFoldedStringBytes);
    // One more repetition goes two bytes past the limit, and the Mul node must survive.
    IR over = constant_folding(bin(IROpCode::Mul, s("ab"), i(static_cast<int64_t>(kMaxFoldedStringBytes / 2 + 1))));
    EXPECT_TRUE(over.is_op(IROpCode::Mul));
}

TEST(ConstantFolding, Comparisons) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    add("1 < 2.5", bin(IROpCode::Lt, i(1), f(2.5)), "Bool(true)");
    add("1 == 1.0", bin(IROpCode::Eq, i(1), f(1.0)), "Bool(true)");
    add("2 != 2", bin(IROpCode::Ne, i(2), i(2)), "Bool(false)");
    add("3 <= 3", bin(IROpCode::Le, i(3), i(3)), "Bool(true)");
    add("-1 > 0", bin(IROpCode::Gt, i(-1), i(0)), "Bool(false)");
    add("2.5 >= 2", bin(IROpCode::Ge, f(2.5), i(2)), "Bool(true)");
    // As doubles both values would round to 2 to the 63rd and compare equal, so two ints must be
    // compared as integers.
    add("large ints compare exactly", bin(IROpCode::Lt, i(kMaxInt - 1), i(kMaxInt)), "Bool(true)");
    // A mixed pair is joined as doubles first. The int ending in 993 rounds to 992, so the two
    // become equal.
    add("int and float compare as doubles", bin(IROpCode::Eq, i(9007199254740993), f(9007199254740992.0)),
        "Bool(true)");
    add("0.0 == -0.0", bin(IROpCode::Eq, f(0.0), f(-0.0)), "Bool(true)");
    // A NaN operand keeps the comparison from folding, for Eq and for Ne alike.
    add("NaN == NaN", bin(IROpCode::Eq, f(kNaN), f(kNaN)), kUnchanged);
    add("NaN != 1", bin(IROpCode::Ne, f(kNaN), i(1)), kUnchanged);
    add("True == 1", bin(IROpCode::Eq, b(true), i(1)), kUnchanged);
    // Two Bools can be ordered with each other, but the row above shows that a Bool is not
    // compared with an Int.
    add("False < True", bin(IROpCode::Lt, b(false), b(true)), "Bool(true)");
    add("True == True", bin(IROpCode::Eq, b(true), b(true)), "Bool(true)");
    add("None == None", bin(IROpCode::Eq, none(), none()), kUnchanged);
    add("string == int", bin(IROpCode::Eq, s("1"), i(1)), kUnchanged);
    add("strings differ in the last byte", bin(IROpCode::Lt, s("abc"), s("abd")), "Bool(true)");
    add("a prefix is smaller", bin(IROpCode::Lt, s("ab"), s("abc")), "Bool(true)");
    add("a longer string is greater", bin(IROpCode::Gt, s("abc"), s("ab")), "Bool(true)");
    // The first byte of the right side is 195 and the letter a is 97. With signed chars 195 would
    // read as -61 and turn the answer round.
    add("bytes compare unsigned", bin(IROpCode::Lt, s("a"), s("\xc3\xa9")), "Bool(true)");
    add("equal strings", bin(IROpCode::Eq, s("ab"), s("ab")), "Bool(true)");
    add("bytes literals", bin(IROpCode::Eq, bytes("a"), bytes("a")), kUnchanged);
    run_table(cases);
}

TEST(ConstantFolding, TruthValues) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    add("not 0", op(IROpCode::Not, i(0)), "Bool(true)");
    add("not 3", op(IROpCode::Not, i(3)), "Bool(false)");
    add("not empty string", op(IROpCode::Not, s("")), "Bool(true)");
    add("not None", op(IROpCode::Not, none()), "Bool(true)");
    add("not 0.0", op(IROpCode::Not, f(0.0)), "Bool(true)");
    add("not -0.0", op(IROpCode::Not, f(-0.0)), "Bool(true)");
    // NaN is not equal to zero, so it counts as true and its negation is false.
    add("not NaN", op(IROpCode::Not, f(kNaN)), "Bool(false)");
    add("not bytes", op(IROpCode::Not, bytes("")), kUnchanged);
    add("not decimal", op(IROpCode::Not, decimal("0")), kUnchanged);
    // And and Or yield a Bool instead of one of their operands, so this gives false and not 0.
    add("True and 0", bin(IROpCode::And, b(true), i(0)), "Bool(false)");
    add("1 or 2 is a Bool, not 1", bin(IROpCode::Or, i(1), i(2)), "Bool(true)");
    add("'' or None", bin(IROpCode::Or, s(""), none()), "Bool(false)");
    add("and with bytes", bin(IROpCode::And, b(true), bytes("x")), kUnchanged);
    // The false left side would already settle the answer, but folding needs both operands to be
    // literals with a known truth value.
    add("and with a name", bin(IROpCode::And, b(false), ref("x")), kUnchanged);
    run_table(cases);
}

TEST(ConstantFolding, ShapeRules) {
    std::vector<Case> cases;
    auto add = [&](std::string name, IR input, std::string expected) {
        cases.push_back({std::move(name), std::move(input), std::move(expected)});
    };
    // The folded literal is a new plain node, so the kwarg, the tail mark and the range 4 to 9 do
    // not reach it.
    add("the literal replaces kwargs, tail and positions",
        tail(at(with_kwarg(bin(IROpCode::Add, i(1), i(2)), "k", ref("x")), 4, 9)), "Int(3)");
    // The third value is ignored and the sum is 3, not 43. It still has to be a literal, as the
    // next row shows.
    add("binary ops use the first two args", op(IROpCode::Add, i(1), i(2), i(40)), "Int(3)");
    add("every arg must be a literal", op(IROpCode::Add, i(1), i(2), ref("x")), kUnchanged);
    add("binary op with one arg", op(IROpCode::Add, i(1)), kUnchanged);
    // Unary operators need exactly one argument, whereas binary ones accept extra literals.
    add("unary op with two args", op(IROpCode::Neg, i(1), i(2)), kUnchanged);
    add("unary op without args", op(IROpCode::Not), kUnchanged);
    // The product folds to 6 although its parent cannot, so the expected text comes from the
    // partly folded tree.
    add("a name stays, its literal parts fold",
        bin(IROpCode::Add, ref("x"), bin(IROpCode::Mul, i(2), i(3))), dbg(bin(IROpCode::Add, ref("x"), i(6))));
    add("opcodes outside the table never fold", bin(IROpCode::In, i(1), i(2)), kUnchanged);
    add("getitem never folds", bin(IROpCode::GetItem, s("ab"), i(0)), kUnchanged);
    add("null coalescing never folds", bin(IROpCode::NullCoalesce, none(), i(1)), kUnchanged);
    add("folds inside calls and lists",
        call_named("f", list(bin(IROpCode::Add, i(1), i(1))), op(IROpCode::Not, b(true))),
        dbg(call_named("f", list(i(2)), b(false))));
    run_table(cases);
}

TEST(ConstantFolding, PassInterface) {
    ConstantFolding pass;
    EXPECT_EQ(pass.pass_name(), "constant_folding");
    EXPECT_EQ(dbg(pass.run(bin(IROpCode::Add, i(20), i(22)))), "Int(42)");
}

}  // namespace constant_folding_test
