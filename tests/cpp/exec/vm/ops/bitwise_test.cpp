// Bitwise operators and logical not: two's complement on ints and big ints, normalised results,
// shift edges (count 0, 46, 63, 64, 2^32, big and negative counts) and size limits, the
// TypeErrors for everything else, and the truth table of `not`.
#include "ops_test_support.h"

#include "exec/vm/ops/bitwise.h"

namespace bitwise_test {

using namespace opstest;
using morvel::vm::ops::bitwise;
using morvel::vm::ops::bitwise_not;
using morvel::vm::ops::BitwiseOp;
using morvel::vm::ops::logical_not;

// Runs the bitwise operators, complement and logical not over tables of Python expressions. Each
// operand text becomes a word, the operator is applied, and the described outcome is compared with
// the description of the expected value or with an error text. The expected kind matters as much
// as the value: the tables treat -2**46 to 2**46 - 1 as "int" and integers outside that range as
// "big", so a result that shrinks into the range has to change kind. Operand words belong to a
// Words object that lives for one row.
struct Row {
    BitwiseOp op;
    const char* a;
    const char* b;
    const char* kind;  // "int", "big" or "error"
    const char* expect;
};

void run_rows(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        Words words;
        // Rows share one assertion, so the trace names the operands and the operator's enum number
        // to identify the one that failed.
        SCOPED_TRACE(std::string(row.a) + " bit" + std::to_string(static_cast<int>(row.op)) + " " + row.b);
        // An error row holds the complete description and is compared as it stands. For the other
        // rows the expectation is an expression too, such as "3 * 2**63", and is turned into a
        // description together with its kind.
        std::string want = std::string_view(row.kind) == "error" ? row.expect : expected(row.kind, row.expect);
        EXPECT_EQ(outcome(bitwise(row.op, words.of(row.a), words.of(row.b))), want);
    }
}

constexpr BitwiseOp And = BitwiseOp::And;
constexpr BitwiseOp Or = BitwiseOp::Or;
constexpr BitwiseOp Xor = BitwiseOp::Xor;
constexpr BitwiseOp LShift = BitwiseOp::LShift;
constexpr BitwiseOp RShift = BitwiseOp::RShift;

class Bitwise : public BalancedTest {};

TEST_F(Bitwise, AndOrXor) {
    // Negative numbers act as if their sign bit went on forever: -1 is all ones, so -1 & 255 is
    // 255 and 5 ^ -1 is -6. The low 60 bits of -(2**60) are zero, which gives 0 under the mask
    // 255, while -(2**60) - 1 has them all set and gives 255. Results such as 2**60 ^ 2**60 come
    // back as "int" although both operands were big.
    run_rows({
        {And, "-1", "255", "int", "255"},
        {Or, "-6", "1", "int", "-5"},
        {Xor, "5", "-1", "int", "-6"},
        {And, "-2**46", "2**46 - 1", "int", "0"},
        {Or, "-2**46", "2**46 - 1", "int", "-1"},
        {And, "2**50", "1", "int", "0"},
        {Or, "2**50", "0", "big", "2**50"},
        {Xor, "2**60", "2**60", "int", "0"},
        {And, "-(2**60)", "255", "int", "0"},
        {And, "-(2**60) - 1", "255", "int", "255"},
        {And, "2**60", "-1", "big", "2**60"},
        {Xor, "-1", "2**60", "big", "-1 ^ 2**60"},
        {Or, "2**60", "2**61", "big", "2**60 | 2**61"},
        {And, "2**100 - 1", "-(2**70)", "big", "(2**100 - 1) & -(2**70)"},
    });
}

TEST_F(Bitwise, LeftShifts) {
    // The range is lopsided: 1 << 46 is the first power of two that needs a big int, while -1 <<
    // 46 is still an "int". 2 << 63 and 3 << 63 would lose their top bits in a 64-bit word. Zero
    // stays zero for a count of 2**32 - 1, where 1 is refused as too large, and 2**60 is already
    // refused at 2**31.
    run_rows({
        {LShift, "1", "46", "big", "2**46"},
        {LShift, "1", "45", "int", "2**45"},
        {LShift, "-1", "46", "int", "-2**46"},
        {LShift, "-1", "47", "big", "-2**47"},
        {LShift, "2", "63", "big", "2**64"},
        {LShift, "3", "63", "big", "3 * 2**63"},
        {LShift, "5", "0", "int", "5"},
        {LShift, "1", "64", "big", "2**64"},
        {LShift, "1", "100", "big", "2**100"},
        {LShift, "0", "100", "int", "0"},
        {LShift, "0", "2**32 - 1", "int", "0"},
        {LShift, "2**50", "1", "big", "2**51"},
        {LShift, "2**50", "0", "big", "2**50"},
        {LShift, "-(2**50)", "70", "big", "-(2**120)"},
        {LShift, "1", "2**32 - 1", "error", "UserException: MemoryError: integer result too large"},
        {LShift, "2**60", "2**31", "error", "UserException: MemoryError: integer result too large"},
    });
}

TEST_F(Bitwise, RightShiftsFloorTowardsMinusInfinity) {
    // Flooring shows on odd negatives: -5 >> 1 is -3, where truncation would give -2. Counts of 64
    // and more cannot be handed to a C++ shift of a 64-bit integer, which is undefined there, yet
    // must give 0 or -1 by sign. (-(2**60) - 1) >> 14 floors to -2**46 - 1, one below the "int"
    // range, so it stays big.
    run_rows({
        {RShift, "-1", "1", "int", "-1"},
        {RShift, "-5", "1", "int", "-3"},
        {RShift, "5", "100", "int", "0"},
        {RShift, "-5", "100", "int", "-1"},
        {RShift, "5", "63", "int", "0"},
        {RShift, "-5", "63", "int", "-1"},
        {RShift, "-5", "64", "int", "-1"},
        {RShift, "2**60", "58", "int", "4"},
        {RShift, "2**60", "0", "big", "2**60"},
        {RShift, "-(2**60)", "100", "int", "-1"},
        {RShift, "-(2**60) - 1", "14", "big", "(-(2**60) - 1) >> 14"},
        {RShift, "7", "2**32 - 1", "int", "0"},
    });
}

// Counts of every size, as Python shifts: a negative count is a ValueError, a right shift past
// the operand's bits leaves its sign, a left shift too large for any integer fails.
TEST_F(Bitwise, ShiftCountsOfEverySize) {
    // Two rows with a zero operand fix the order of the checks: 0 << -(2**70) is still a
    // ValueError, so the count's sign is looked at before the zero shortcut, and 0 << 2**70 is 0,
    // so the shortcut comes before the size limit. Around the top bit, -(2**100) gives -2, -1 and
    // -1 for counts 99, 100 and 101, and 2**100 gives 2, 1 and 0.
    run_rows({
        {LShift, "1", "-1", "error", "ValueError: negative shift count"},
        {RShift, "1", "-1", "error", "ValueError: negative shift count"},
        {RShift, "1", "-(2**60)", "error", "ValueError: negative shift count"},
        {LShift, "0", "-(2**70)", "error", "ValueError: negative shift count"},
        {LShift, "1", "2**32", "error", "UserException: MemoryError: integer result too large"},
        {LShift, "1", "100000000000", "error", "UserException: MemoryError: integer result too large"},
        {LShift, "1", "2**60", "error", "UserException: MemoryError: integer result too large"},
        {LShift, "-1", "2**70", "error", "UserException: MemoryError: integer result too large"},
        {LShift, "0", "2**70", "int", "0"},
        {LShift, "0", "2**32", "int", "0"},
        {RShift, "2**60", "2**32", "int", "0"},
        {RShift, "1", "2**50", "int", "0"},
        {RShift, "-1", "2**50", "int", "-1"},
        {RShift, "2**100", "2**70", "int", "0"},
        {RShift, "-(2**100)", "2**70", "int", "-1"},
        {RShift, "-(2**100)", "100", "int", "-1"},
        {RShift, "-(2**100)", "101", "int", "-1"},
        {RShift, "-(2**100)", "99", "int", "-2"},
        {RShift, "2**100", "100", "int", "1"},
        {RShift, "2**100", "101", "int", "0"},
        {RShift, "2**100", "99", "int", "2"},
    });
}

TEST_F(Bitwise, OperandsThatAreNotIntegersAreTypeErrors) {
    // Bools and sets are refused here although Python itself defines & for them, so these
    // operators do not fall back to Python for other operands. The message names the operator but
    // not the operand types.
    run_rows({
        {LShift, "1.5", "1", "error", "TypeError: unsupported operand type(s) for <<"},
        {RShift, "1", "2.0", "error", "TypeError: unsupported operand type(s) for >>"},
        {And, "True", "True", "error", "TypeError: unsupported operand type(s) for &"},
        {Or, "1.5", "1", "error", "TypeError: unsupported operand type(s) for |"},
        {Xor, "'a'", "'b'", "error", "TypeError: unsupported operand type(s) for ^"},
        {And, "{1}", "{1}", "error", "TypeError: unsupported operand type(s) for &"},
        {Or, "None", "1", "error", "TypeError: unsupported operand type(s) for |"},
        {Xor, "1", "1j", "error", "TypeError: unsupported operand type(s) for ^"},
    });
}

TEST_F(Bitwise, Complement) {
    struct NotRow {
        const char* v;
        const char* kind;
        const char* expect;
    };
    // ~x is -x - 1, so the two ends of the "int" range map onto each other, and -2**46 - 1 becomes
    // 2**46, which is just outside it. True is refused, though Python would treat it as 1.
    const NotRow rows[] = {
        {"0", "int", "-1"},
        {"-1", "int", "0"},
        {"2**46 - 1", "int", "-2**46"},
        {"-2**46", "int", "2**46 - 1"},
        {"-2**46 - 1", "big", "2**46"},
        {"2**50", "big", "-(2**50) - 1"},
        {"1.5", "error", "TypeError: bad operand type for unary ~"},
        {"True", "error", "TypeError: bad operand type for unary ~"},
        {"'a'", "error", "TypeError: bad operand type for unary ~"},
    };
    for (const NotRow& row : rows) {
        Words words;
        SCOPED_TRACE(row.v);
        std::string want = std::string_view(row.kind) == "error" ? row.expect : expected(row.kind, row.expect);
        EXPECT_EQ(outcome(bitwise_not(words.of(row.v))), want);
    }
}

TEST_F(Bitwise, LogicalNotAsksPythonForPythonObjects) {
    struct NotRow {
        const char* v;
        const char* expect;
    };
    // NaN is not zero and therefore counts as true, while -0.0 equals zero and counts as false.
    // [0] is true because a list is judged by its length, not its contents. An exception raised by
    // the truth test itself comes out as the result.
    const NotRow rows[] = {
        {"0", "bool True"},
        {"0.0", "bool True"},
        {"-0.0", "bool True"},
        {"None", "bool True"},
        {"False", "bool True"},
        {"''", "bool True"},
        {"[]", "bool True"},
        {"0j", "bool True"},
        {"float('nan')", "bool False"},
        {"2**60", "bool False"},
        {"'a'", "bool False"},
        {"[0]", "bool False"},
        {"1j", "bool False"},
        {"BadBool()", "ValueError: no truth here"},
    };
    for (const NotRow& row : rows) {
        Words words;
        SCOPED_TRACE(row.v);
        EXPECT_EQ(outcome(logical_not(words.of(row.v))), row.expect);
    }
    // Struct and function words are true whatever their index; function(0) must not be mistaken
    // for a zero. The test creates nothing behind either index.
    EXPECT_EQ(outcome(logical_not(Value::struct_slot(3))), "bool False");
    EXPECT_EQ(outcome(logical_not(Value::function(0))), "bool False");
}

}  // namespace bitwise_test
