// Arithmetic: the numeric rules for every kind pair, normalisation at the 47-bit edges, the
// division and modulo signs and zero divisors, powers and their size limits, the Python
// fallback, and unary minus and plus.
#include "ops_test_support.h"

#include "exec/vm/ops/arithmetic.h"

#include <bit>
#include <cmath>

namespace arithmetic_test {

using namespace opstest;
using morvel::vm::ops::ArithmeticOp;
using morvel::vm::ops::arithmetic;
using morvel::vm::ops::check_unary_plus;
using morvel::vm::ops::negate;
using morvel::vm::ops::numeric_arithmetic;

// `kind` is the result's kind ("int", "big", "float", "complex", "bool", "object") and
// `expect` a Python expression for it, or `kind` is "error" and `expect` the error's
// description.
struct Row {
    ArithmeticOp op;
    // Operands are Python expressions, so values far outside the C++ integer types can be written
    // exactly.
    const char* a;
    const char* b;
    const char* kind;
    const char* expect;
};

// An error's text is taken as it stands, while other rows have their expression evaluated. The
// string_view makes this a comparison of characters; == on the two pointers would compare
// addresses.
std::string expected_text(const Row& row) {
    return std::string_view(row.kind) == "error" ? std::string(row.expect) : expected(row.kind, row.expect);
}

// The host is shared by all rows, but the operand words live for one row only. EXPECT_EQ lets the
// remaining rows run after a mismatch, and the trace names the operands and the operator's enum
// number to show which row failed.
void run_rows(std::initializer_list<Row> rows) {
    PythonHost host;
    for (const Row& row : rows) {
        Words words;
        Value a = words.of(row.a);
        Value b = words.of(row.b);
        SCOPED_TRACE(std::string(row.a) + " op" + std::to_string(static_cast<int>(row.op)) + " " + row.b);
        EXPECT_EQ(outcome(arithmetic(host, row.op, a, b)), expected_text(row));
    }
}

constexpr ArithmeticOp Add = ArithmeticOp::Add;
constexpr ArithmeticOp Sub = ArithmeticOp::Sub;
constexpr ArithmeticOp Mul = ArithmeticOp::Mul;
constexpr ArithmeticOp Div = ArithmeticOp::Div;
constexpr ArithmeticOp FloorDiv = ArithmeticOp::FloorDiv;
constexpr ArithmeticOp Mod = ArithmeticOp::Mod;
constexpr ArithmeticOp Pow = ArithmeticOp::Pow;

class Arithmetic : public BalancedTest {};

TEST_F(Arithmetic, AddSubMulNormaliseAtTheSmallIntEdges) {
    // Small ints run from -2**46 to 2**46 - 1, and a result must take the small form whenever it
    // fits, even when an operand was big. So 2**23 * 2**23 is big, being one past the top, while
    // -2**23 * 2**23 lands on the lowest small int. The rows around 2**63 cross the edge of a
    // signed 64-bit word.
    run_rows({
        {Add, "2**46 - 1", "1", "big", "2**46"},
        {Sub, "2**46", "1", "int", "2**46 - 1"},
        {Add, "-2**46", "0", "int", "-2**46"},
        {Sub, "-2**46", "1", "big", "-2**46 - 1"},
        {Add, "2**46", "-1", "int", "2**46 - 1"},
        {Add, "-2**46 - 1", "1", "int", "-2**46"},
        {Add, "2**63", "2**63", "big", "2**64"},
        {Sub, "2**70", "2**70", "int", "0"},
        {Add, "2**46 - 1", "2**46 - 1", "big", "2**47 - 2"},
        {Sub, "-2**46", "2**46 - 1", "big", "-2**47 + 1"},
        {Mul, "2**23", "2**23", "big", "2**46"},
        {Mul, "2**23", "2**22", "int", "2**45"},
        {Mul, "-2**23", "2**23", "int", "-2**46"},
        {Mul, "2**40", "2**40", "big", "2**80"},
        {Mul, "-(2**45)", "-(2**45)", "big", "2**90"},
        {Mul, "3", "2**60", "big", "3 * 2**60"},
        {Mul, "2**60", "0", "int", "0"},
        {Mul, "2**63 - 1", "2**63 - 1", "big", "(2**63 - 1)**2"},
        {Sub, "-(2**63)", "1", "big", "-(2**63) - 1"},
        {Add, "2**63 - 1", "1", "big", "2**63"},
    });
}

TEST_F(Arithmetic, AddSubMulMixFloatsAndComplexNumbers) {
    // Doubles near 2**60 lie 2**8 apart, so 2**60 + 2**7 is a tie and goes to the even neighbour,
    // 2**60. One more tips it up to 2**60 + 2**8. 3 * 2**7 is one and a half steps, again a tie,
    // and the even neighbour is now the upper one, 2**60 + 2**9.
    run_rows({
        {Add, "1", "2.5", "float", "3.5"},
        {Sub, "2.5", "1", "float", "1.5"},
        {Mul, "0.5", "0.5", "float", "0.25"},
        {Add, "2**60", "0.5", "float", "2.0**60"},
        // Big ints convert to the nearest double, and past the double range not at all.
        {Add, "2**60 + 2**7 + 1", "0.0", "float", "float(2**60 + 2**8)"},
        {Add, "2**60 + 2**7", "0.0", "float", "float(2**60)"},
        {Add, "2**60 + 3 * 2**7", "0.0", "float", "float(2**60 + 2**9)"},
        {Add, "2**1100", "0.5", "error", "UserException: OverflowError: int too large to convert to float"},
        {Mul, "0.5", "-(2**1100)", "error", "UserException: OverflowError: int too large to convert to float"},
        {Mul, "-1", "0.0", "float", "-0.0"},
        {Add, "1", "1j", "complex", "1+1j"},
        {Add, "1.5", "2+3j", "complex", "3.5+3j"},
        {Sub, "1.0", "1j", "complex", "1-1j"},
        {Sub, "2**50", "1j", "complex", "complex(2**50, -1)"},
        {Mul, "1+2j", "3+4j", "complex", "-5+10j"},
        {Mul, "2j", "2", "complex", "4j"},
        {Add, "2**1100", "1j", "error", "UserException: OverflowError: int too large to convert to float"},
        {Mul, "1j", "-(2**1100)", "error", "UserException: OverflowError: int too large to convert to float"},
    });
}

TEST_F(Arithmetic, NonNumbersGoToPython) {
    // Bools count as non-numbers here, yet the 2 that True + True gives comes back as a plain
    // small int. Failures carry Python's own wording, with the operand types in left to right
    // order.
    run_rows({
        {Add, "True", "True", "int", "2"},
        {Add, "True", "1.5", "float", "2.5"},
        {Add, "'a'", "'b'", "object", "'ab'"},
        {Add, "[1]", "[2]", "object", "[1, 2]"},
        {Mul, "3", "'ab'", "object", "'ababab'"},
        {Mul, "'ab'", "3", "object", "'ababab'"},
        {Mul, "[0]", "2", "object", "[0, 0]"},
        {Add, "1", "None", "error", "TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'"},
        {Add, "None", "None", "error", "TypeError: unsupported operand type(s) for +: 'NoneType' and 'NoneType'"},
        {Sub, "'a'", "1j", "error", "TypeError: unsupported operand type(s) for -: 'str' and 'complex'"},
        {Div, "'a'", "1", "error", "TypeError: unsupported operand type(s) for /: 'str' and 'int'"},
        {Mod, "'a%s'", "1", "object", "'a1'"},
        {Pow, "'a'", "2", "error", "TypeError: unsupported operand type(s) for ** or pow(): 'str' and 'int'"},
    });
}

TEST_F(Arithmetic, HugeRepetitionsFailBeforeAllocating) {
    // The refusal depends on the size of the result, not on the count alone: 'ab' taken 2**31
    // times and b'x' taken 2**32 times both ask for 2**32 bytes, and [0] taken 2**29 times asks
    // for as many in 8-byte item pointers. A negative count gives an empty text as usual. 2**100
    // does not even fit an index, so it fails with a different error.
    run_rows({
        {Mul, "'a'", "2**40", "error", "UserException: MemoryError: repeated sequence too large"},
        {Mul, "2**31", "'ab'", "error", "UserException: MemoryError: repeated sequence too large"},
        {Mul, "[0]", "2**29", "error", "UserException: MemoryError: repeated sequence too large"},
        {Mul, "(1, 2)", "2**40", "error", "UserException: MemoryError: repeated sequence too large"},
        {Mul, "b'x'", "2**32", "error", "UserException: MemoryError: repeated sequence too large"},
        {Mul, "'ab'", "-5", "object", "''"},
        {Mul, "'a'", "2**100", "error", "RuntimeError: OverflowError: cannot fit 'int' into an index-sized integer"},
    });
}

TEST_F(Arithmetic, TrueDivisionIsAlwaysAFloatAndRefusesZero) {
    // Even 4 / 2 stays a float, and a zero divisor is refused whatever its kind or sign. For
    // complex(1e-200, 0) the squared magnitude, 1e-400, underflows to 0, and the division is
    // expected to fail as if by zero. The result of 1 / 2j is written complex(0, -0.5) because the
    // literal -0.5j has a real part of -0.0.
    run_rows({
        {Div, "1", "2", "float", "0.5"},
        {Div, "4", "2", "float", "2.0"},
        {Div, "-7", "2", "float", "-3.5"},
        {Div, "2**60", "2", "float", "2.0**59"},
        {Div, "1", "2**60", "float", "2.0**-60"},
        {Div, "1", "float('inf')", "float", "0.0"},
        {Div, "7", "0", "error", "ZeroDivisionError: division by zero"},
        {Div, "7", "0.0", "error", "ZeroDivisionError: division by zero"},
        {Div, "7.0", "-0.0", "error", "ZeroDivisionError: division by zero"},
        {Div, "0.0", "0.0", "error", "ZeroDivisionError: division by zero"},
        {Div, "2**60", "0", "error", "ZeroDivisionError: division by zero"},
        {Div, "1+2j", "1+2j", "complex", "1+0j"},
        {Div, "1", "2j", "complex", "complex(0, -0.5)"},
        {Div, "1+1j", "0", "error", "ZeroDivisionError: division by zero"},
        {Div, "1", "0j", "error", "ZeroDivisionError: division by zero"},
        {Div, "1", "complex(1e-200, 0)", "error", "ZeroDivisionError: division by zero"},
    });
}

// The exact quotient rounded once, as Python divides integers, whatever their sizes.
TEST_F(Arithmetic, TrueDivisionOfBigIntegersRoundsTheExactQuotient) {
    // Converting the operands to doubles first would fail for 2**2000 / 2**1999, although the
    // quotient is just 2.0. Only the quotient's own size counts: 2**1100 / 2**76 is 2**1024, the
    // first power of two past the double range. 3 / 2**1075 falls halfway between two subnormals,
    // which shows a result rounded twice or cut off. The last row has a float operand, so there
    // the big integer is converted and the message differs.
    run_rows({
        {Div, "2**2000", "2**1999", "float", "2.0"},
        {Div, "10**400", "3 * 10**399", "float", "10**400 / (3 * 10**399)"},
        {Div, "2**60 + 1", "3", "float", "(2**60 + 1) / 3"},
        {Div, "2**53 + 1", "1", "float", "float(2**53)"},
        {Div, "2**54 + 3", "2", "float", "(2**54 + 3) / 2"},
        {Div, "-(2**80)", "2**81", "float", "-0.5"},
        {Div, "0", "-(2**60)", "float", "-0.0"},
        {Div, "1", "2**2000", "float", "0.0"},
        {Div, "-1", "2**2000", "float", "-0.0"},
        {Div, "3", "2**1075", "float", "3 / 2**1075"},
        {Div, "2**1100 + 1", "2**2173", "float", "(2**1100 + 1) / 2**2173"},
        {Div, "7 * 2**1100", "2**80", "float", "7 * 2**1100 / 2**80"},
        {Div, "2**1100", "2**76", "error", "UserException: OverflowError: integer division result too large for a float"},
        {Div, "2**1024", "1", "error", "UserException: OverflowError: integer division result too large for a float"},
        {Div, "2**2000", "3", "error", "UserException: OverflowError: integer division result too large for a float"},
        {Div, "2**1100", "0.5", "error", "UserException: OverflowError: int too large to convert to float"},
    });
}

TEST_F(Arithmetic, FloorDivisionAndModuloTakeTheDivisorsSign) {
    // C++ division truncates, so a nonzero remainder whose sign differs from the divisor's needs
    // the quotient lowered by 1 and the divisor added to the remainder. For -7 and 2, truncation
    // gives -3 and -1, corrected to -4 and 1, and -4 * 2 + 1 is -7 again. Negating -2**46 or
    // -(2**63) through a divisor of -1 leaves the small int and the signed 64-bit range. -5 %
    // 2**60 turns a small operand into the big result 2**60 - 5.
    run_rows({
        {FloorDiv, "7", "-2", "int", "-4"},
        {Mod, "7", "-2", "int", "-1"},
        {FloorDiv, "-7", "2", "int", "-4"},
        {Mod, "-7", "2", "int", "1"},
        {FloorDiv, "7", "2", "int", "3"},
        {Mod, "7", "2", "int", "1"},
        {FloorDiv, "-7", "-2", "int", "3"},
        {Mod, "-7", "-2", "int", "-1"},
        {FloorDiv, "6", "-3", "int", "-2"},
        {Mod, "6", "-3", "int", "0"},
        {FloorDiv, "-2**46", "-1", "big", "2**46"},
        {FloorDiv, "-2**46", "1", "int", "-2**46"},
        {Mod, "-2**46", "-1", "int", "0"},
        {FloorDiv, "2**60", "2**58", "int", "4"},
        {FloorDiv, "-(2**60)", "3", "big", "-(2**60) // 3"},
        {FloorDiv, "2**60", "-7", "big", "2**60 // -7"},
        {Mod, "-(2**60)", "7", "int", "-(2**60) % 7"},
        {Mod, "2**60 + 3", "-(2**50)", "big", "(2**60 + 3) % -(2**50)"},
        {Mod, "2**60 + 5", "2**60", "int", "5"},
        {FloorDiv, "-(2**63)", "-1", "big", "2**63"},
        {Mod, "-(2**63)", "-1", "int", "0"},
        {FloorDiv, "2**64 + 1", "2**64", "int", "1"},
        {FloorDiv, "5", "2**60", "int", "0"},
        {FloorDiv, "-5", "2**60", "int", "-1"},
        {Mod, "-5", "2**60", "big", "2**60 - 5"},
    });
}

TEST_F(Arithmetic, FloorDivisionAndModuloOfFloats) {
    // -7.5 / 2.0 is -3.75, whose floor is -4.0, and the remainder is -7.5 + 8.0 = 0.5. The 2**60
    // rows take their expected value from Python, since numeric_arithmetic leaves FloorDiv of a
    // big integer and a float undecided.
    run_rows({
        {FloorDiv, "7.5", "2", "float", "3.0"},
        {FloorDiv, "-7.5", "2.0", "float", "-4.0"},
        {Mod, "-7.5", "2.0", "float", "0.5"},
        {Mod, "7.5", "-2", "float", "-0.5"},
        {Mod, "5", "2.5", "float", "0.0"},
        // floor(a / b), not Python's exact floor division (which gives 9.0).
        {FloorDiv, "1", "0.1", "float", "10.0"},
        {FloorDiv, "2**60", "1.5", "float", "2**60 // 1.5"},
        {Mod, "2**60", "1.5", "float", "2**60 % 1.5"},
    });
}

TEST_F(Arithmetic, ZeroDivisorsOfFloorDivisionAndModulo) {
    // One float operand is enough to choose the float wording, so 7 // -0.0 reads differently from
    // 7 // 0. Floor division and modulo share a message for integers but have one each for floats.
    // Complex operands are a TypeError here, not a division error.
    run_rows({
        {FloorDiv, "7", "0", "error", "ZeroDivisionError: integer division or modulo by zero"},
        {Mod, "7", "0", "error", "ZeroDivisionError: integer division or modulo by zero"},
        {FloorDiv, "2**60", "0", "error", "ZeroDivisionError: integer division or modulo by zero"},
        {Mod, "2**60", "0", "error", "ZeroDivisionError: integer division or modulo by zero"},
        {FloorDiv, "7.5", "0.0", "error", "ZeroDivisionError: float floor division by zero"},
        {FloorDiv, "7.5", "0", "error", "ZeroDivisionError: float floor division by zero"},
        {FloorDiv, "7", "-0.0", "error", "ZeroDivisionError: float floor division by zero"},
        {Mod, "7.5", "0.0", "error", "ZeroDivisionError: float modulo by zero"},
        {Mod, "7", "0.0", "error", "ZeroDivisionError: float modulo by zero"},
        {FloorDiv, "1+1j", "1", "error", "TypeError: unsupported operand type(s) for //: 'complex' and 'int'"},
        {Mod, "1", "1j", "error", "TypeError: unsupported operand type(s) for %: 'int' and 'complex'"},
    });
}

TEST_F(Arithmetic, IntegerPowers) {
    // The small form ends between 2**45 and 2**46 here as well, and the sign follows the
    // exponent's parity: (-2)**46 is big and positive, (-2)**47 big and negative. 3**40 lies
    // between 2**63 and 2**64, so it would fit an unsigned word but not a signed one. Bases 0, 1
    // and -1 stay small even with exponents past 2**31.
    run_rows({
        {Pow, "2", "62", "big", "2**62"},
        {Pow, "2", "45", "int", "2**45"},
        {Pow, "2", "46", "big", "2**46"},
        {Pow, "-2", "46", "big", "2**46"},
        {Pow, "-2", "45", "int", "-2**45"},
        {Pow, "-2", "47", "big", "-2**47"},
        {Pow, "0", "0", "int", "1"},
        {Pow, "7", "0", "int", "1"},
        {Pow, "2**60", "0", "int", "1"},
        {Pow, "-1", "2**31 + 1", "int", "-1"},
        {Pow, "3", "64", "big", "3**64"},
        {Pow, "3", "65", "big", "3**65"},
        {Pow, "3", "40", "big", "3**40"},
        {Pow, "2**50", "2", "big", "2**100"},
        {Pow, "-(2**50)", "3", "big", "-(2**150)"},
        {Pow, "0", "2**31", "int", "0"},
        {Pow, "1", "2**32 - 1", "int", "1"},
    });
}

TEST_F(Arithmetic, PowersThatBecomeFloats) {
    // A negative exponent turns an integer power into a float. Zero to the power -1 gives infinity
    // here, where Python raises ZeroDivisionError. -(2**70) - 1 is odd, but as a double it rounds
    // to -(2**70), which is even, so -1 to that power is 1.0; the expected value is computed by
    // Python in the same way.
    run_rows({
        {Pow, "2", "-1", "float", "0.5"},
        {Pow, "0", "-1", "float", "float('inf')"},
        {Pow, "2**50", "-1", "float", "2.0**-50"},
        {Pow, "2", "-(2**70)", "float", "0.0"},
        {Pow, "-1", "-(2**70) - 1", "float", "(-1) ** (-(2**70) - 1)"},
        {Pow, "2", "0.5", "float", "2**0.5"},
        {Pow, "2.0", "3", "float", "8.0"},
        {Pow, "0.0", "-1", "float", "float('inf')"},
        {Pow, "4", "0.5", "float", "2.0"},
    });
}

// Exponents that no integer result fits: exact for the bases 0, 1 and -1, else an error, never
// an infinity.
TEST_F(Arithmetic, HugeExponents) {
    // For base -1 only the exponent's parity matters: 2**45 gives 1 and 2**45 + 1 gives -1, so the
    // parity must be read from the exact integer and not from a double. Any other base would need
    // billions of bits. The last row has a negative exponent and takes the float route, where the
    // base itself is too large to convert.
    run_rows({
        {Pow, "1", "2**32", "int", "1"},
        {Pow, "-1", "2**45", "int", "1"},
        {Pow, "-1", "2**45 + 1", "int", "-1"},
        {Pow, "1", "2**50", "int", "1"},
        {Pow, "0", "2**70", "int", "0"},
        {Pow, "-1", "2**70 + 1", "int", "-1"},
        {Pow, "-1", "2**70", "int", "1"},
        {Pow, "2", "2**32", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "2", "10000000000", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "-2", "2**70", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "2**50", "2**32", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "2**50", "2**50", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "2**1100", "-1", "error", "UserException: OverflowError: int too large to convert to float"},
    });
}

// Python's OverflowError where a finite float power leaves the double range; an infinite
// operand, and zero to a negative power, keep IEEE pow's infinity.
TEST_F(Arithmetic, FloatPowersBeyondTheDoubleRangeFail) {
    // 10 to the power 400 is beyond the largest double, about 1.8e308, and the odd power of -10.0
    // overflows towards negative infinity and fails alike. Underflow is no error: 2.0 to the power
    // -10000 is plain 0.0. 1e308 to the power 1 is close to the edge but still finite.
    run_rows({
        {Pow, "2.0", "10000", "error", "UserException: OverflowError: (34, 'Numerical result out of range')"},
        {Pow, "10", "400.0", "error", "UserException: OverflowError: (34, 'Numerical result out of range')"},
        {Pow, "-10.0", "401", "error", "UserException: OverflowError: (34, 'Numerical result out of range')"},
        {Pow, "2.0", "-10000", "float", "0.0"},
        {Pow, "float('inf')", "2", "float", "float('inf')"},
        {Pow, "2.0", "float('inf')", "float", "float('inf')"},
        {Pow, "1e308", "1", "float", "1e308"},
    });
}

TEST_F(Arithmetic, PowersBeyondTheIntegerSizeLimitFail) {
    // The size of the result decides, not the exponent alone. 2**26 is a modest exponent, but with
    // base 2**60 the result would have 60 * 2**26 bits, about 4 billion. The two rows that succeed
    // keep the limit from being set too low: 7**(2**20) has about 2.9 million bits.
    run_rows({
        {Pow, "2", "2**32 - 1", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "3", "2**31", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "2**60", "2**26", "error", "UserException: MemoryError: integer result too large"},
        {Pow, "2", "100000", "big", "2**100000"},
        {Pow, "7", "2**20", "big", "7**(2**20)"},
    });
}

TEST_F(Arithmetic, ComplexPowers) {
    // An exponent of zero gives 1 even for base zero, so it has to be tested before the zero base
    // is refused. Other powers go through polar form, which is why 1j ** 2 is expected as cos(pi)
    // and sin(pi): the imaginary part is a tiny nonzero number, not an exact 0.
    run_rows({
        {Pow, "0j", "2+0j", "complex", "0j"},
        {Pow, "0j", "2", "complex", "0j"},
        {Pow, "0j", "-1+0j", "error", "ZeroDivisionError: 0.0 to a negative or complex power"},
        {Pow, "0j", "1j", "error", "ZeroDivisionError: 0.0 to a negative or complex power"},
        {Pow, "0", "1j", "error", "ZeroDivisionError: 0.0 to a negative or complex power"},
        {Pow, "3+4j", "0j", "complex", "1+0j"},
        {Pow, "5", "0j", "complex", "1+0j"},
        {Pow, "0j", "0j", "complex", "1+0j"},
        {Pow, "1j", "2", "complex", "complex(math.cos(math.pi), math.sin(math.pi))"},
        {Pow, "2", "1j", "complex", "complex(math.cos(math.log(2)), math.sin(math.log(2)))"},
    });
}

TEST_F(Arithmetic, FloatResultsThatAreNaNTakeTheCanonicalWord) {
    struct NanRow {
        ArithmeticOp op;
        const char* a;
        const char* b;
    };
    // The rows cover NaNs that arise from ordinary operands, such as inf + -inf, and NaNs passed
    // in as operands. Python would answer -8.0 ** (1/3) with a complex number; here the float rule
    // holds and gives NaN.
    const NanRow rows[] = {
        {Add, "float('inf')", "float('-inf')"},
        {Mul, "float('inf')", "0"},
        {Sub, "float('nan')", "1"},
        {Div, "1", "float('nan')"},
        {FloorDiv, "7.5", "float('nan')"},
        {Mod, "float('inf')", "2.0"},
        {Pow, "-8.0", "1/3"},
        {Pow, "float('nan')", "1.0"},
    };
    PythonHost host;
    for (const NanRow& row : rows) {
        Words words;
        SCOPED_TRACE(std::string(row.a) + " , " + row.b);
        auto result = arithmetic(host, row.op, words.of(row.a), words.of(row.b));
        ASSERT_TRUE(result.ok());
        // The bits are compared because a NaN is unequal to itself, and because the rule is about
        // the exact word.
        EXPECT_EQ(result->bits, morvel::values::layout::kCanonicalNaN);
    }
}

TEST_F(Arithmetic, NumericRulesAloneLeaveOtherPairsUndecided) {
    Words words;
    // The result has two layers. The outer one says whether an error occurred, the inner one
    // whether the numeric rules had an answer. An empty inner value is not a failure; it means
    // that another rule must decide, as for a text with an int or for FloorDiv of a big integer
    // and a float.
    auto string_pair = numeric_arithmetic(Add, words.of("'a'"), words.of("1"));
    ASSERT_TRUE(string_pair.ok());
    EXPECT_FALSE(string_pair->has_value());
    auto big_with_float = numeric_arithmetic(FloorDiv, words.of("2**60"), words.of("1.5"));
    ASSERT_TRUE(big_with_float.ok());
    EXPECT_FALSE(big_with_float->has_value());
    auto ints = numeric_arithmetic(Mul, words.of("6"), words.of("7"));
    ASSERT_TRUE(ints.ok() && ints->has_value());
    EXPECT_EQ(**ints, Value::small_int(42));
}

TEST_F(Arithmetic, NumbersNeverReachTheHost) {
    PythonHost host;
    Words words;
    for (const char* a : {"1", "2**60", "1.5", "1j"}) {
        for (const char* b : {"3", "2**61", "-0.5", "2+1j"}) {
            // FloorDiv and Mod are left out: numeric_arithmetic does not decide FloorDiv of a big
            // integer and a float, and complex operands are unsupported there.
            for (ArithmeticOp op : {Add, Sub, Mul, Div, Pow}) {
                auto result = arithmetic(host, op, words.of(a), words.of(b));
                // Only a successful result owns a word to release. Whether a pair succeeds does
                // not matter here, just that the host's counter stays at 0.
                if (result) release(*result);
            }
        }
    }
    EXPECT_EQ(host.binary_ops, 0);
    // A pair of texts must raise the counter to 1, which proves that the zero above comes from a
    // counter that works.
    auto text = arithmetic(host, Add, words.of("'a'"), words.of("'b'"));
    ASSERT_TRUE(text.ok());
    release(*text);
    EXPECT_EQ(host.binary_ops, 1);
}

TEST_F(Arithmetic, SmallIntAndFloatResultsAllocateNothing) {
    PythonHost host;
    // The counts are taken before the operations and compared afterwards, so blocks that already
    // exist do not matter. All results below are small ints or floats, which are held in the word
    // itself, and none is released.
    std::size_t blocks = morvel::values::live_bigint_blocks() + morvel::values::live_complex_blocks();
    std::size_t handles = morvel::values::object_table().live_slots();
    EXPECT_EQ(arithmetic(host, Add, Value::small_int(2), Value::small_int(3)).value(), Value::small_int(5));
    EXPECT_EQ(arithmetic(host, Mul, Value::from_double(1.5), Value::small_int(2)).value(), Value::from_double(3.0));
    EXPECT_EQ(arithmetic(host, Pow, Value::small_int(3), Value::small_int(4)).value(), Value::small_int(81));
    EXPECT_EQ(arithmetic(host, Mod, Value::small_int(-7), Value::small_int(3)).value(), Value::small_int(2));
    EXPECT_EQ(morvel::values::live_bigint_blocks() + morvel::values::live_complex_blocks(), blocks);
    EXPECT_EQ(morvel::values::object_table().live_slots(), handles);
}

TEST_F(Arithmetic, UnaryMinus) {
    struct NegRow {
        const char* v;
        const char* kind;
        const char* expect;
    };
    // The range is lopsided, so negation changes the form at one value in each direction: -2**46
    // becomes big and 2**46 becomes small. True gives the int -1. A value without __neg__ is
    // reported as an AttributeError, unlike the TypeError that Python's own unary minus raises.
    const NegRow rows[] = {
        {"5", "int", "-5"},
        {"-2**46", "big", "2**46"},
        {"2**46", "int", "-2**46"},
        {"2**46 - 1", "int", "-(2**46 - 1)"},
        {"2**60", "big", "-(2**60)"},
        {"-(2**63)", "big", "2**63"},
        {"2**63", "big", "-(2**63)"},
        {"1.5", "float", "-1.5"},
        {"0.0", "float", "-0.0"},
        {"float('-inf')", "float", "float('inf')"},
        {"1+2j", "complex", "-1-2j"},
        {"True", "int", "-1"},
        {"Vec()", "object", "'negated'"},
        {"None", "error", "AttributeError: 'NoneType' object has no attribute '__neg__'"},
        {"'a'", "error", "AttributeError: 'str' object has no attribute '__neg__'"},
    };
    for (const NegRow& row : rows) {
        Words words;
        SCOPED_TRACE(row.v);
        std::string want = std::string_view(row.kind) == "error" ? row.expect : expected(row.kind, row.expect);
        EXPECT_EQ(outcome(negate(words.of(row.v))), want);
    }
}

TEST_F(Arithmetic, UnaryMinusFlipsOnlyTheSignBitOfANaN) {
    // Unlike the results of arithmetic, a negated NaN is not brought back to the canonical word:
    // bit 63 is set and the rest stays as it was. The word must still read as a double and as a
    // NaN, not as some other kind of value.
    auto result = negate(Value::from_bits(morvel::values::layout::kCanonicalNaN));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->bits, morvel::values::layout::kCanonicalNaN | (uint64_t{1} << 63));
    EXPECT_TRUE(result->is_double());
    EXPECT_TRUE(std::isnan(result->as_double()));
}

TEST_F(Arithmetic, UnaryPlusRefusesOnlyStructs) {
    Words words;
    // This is a check alone and yields no value. It accepts even texts, None and lists, to which
    // Python would not apply a unary plus.
    for (const char* v : {"'abc'", "None", "1", "2**60", "[1]"}) EXPECT_TRUE(check_unary_plus(words.of(v)).ok()) << v;
    auto refused = check_unary_plus(Value::struct_slot(0));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(describe(refused.error()), "TypeError: bad operand type for unary +: struct");
}

}  // namespace arithmetic_test
