// Compiled programs over numbers: small ints, big integers crossing the 47-bit boundary both
// ways, floats and complex numbers, the division-by-zero errors with their texts, comparisons
// and their chains, and the bitwise operators and shifts.
#include "program_rows.h"

namespace programs_test {
namespace {

using NumberPrograms = ProgramTest;

// The value of the last expression is what a row compares: with x = 7, y is 48 and y // 5 gives 9.
// Floor division and modulo have to agree, since quotient * divisor + remainder must give back the
// dividend: -7 // 3 is -3, so -7 % 3 is 2, and 7 // -3 is -3, so 7 % -3 is -2. Truncating toward
// zero would give -3 for -7 // 2 instead of -4.
TEST_F(NumberPrograms, SmallIntegerArithmetic) {
    expect_programs({
        {.label = "precedence", .source = "1 + 2 * 3 - 4", .result = "3"},
        {.label = "locals across lines", .source = "x = 7\ny = x * x - 1\ny // 5", .result = "9"},
        {.label = "floor division rounds down", .source = "tuple(7 // 2, -7 // 2, 7 // -2)", .result = "(3, -4, -4)"},
        {.label = "modulo takes the divisor's sign", .source = "tuple(-7 % 3, 7 % -3)", .result = "(2, -2)"},
        {.label = "unary minus and invert", .source = "tuple(-(3 - 5), ~5, +4)", .result = "(2, -6, 4)"},
        {.label = "negative exponent gives a float", .source = "2 ** -1", .result = "0.5"},
        {.label = "reassignment", .source = "x = 10\nx = x - 3\nx * x", .result = "49"},
    });
}

// Small ints run from -(2 ** 46) to 2 ** 46 - 1, so the range has one more negative value than
// positive ones. That is why negating the smallest int, or floor-dividing it by -1, must leave the
// small range: both give 70368744177664, one past the largest.
TEST_F(NumberPrograms, BigIntegersOverflowAndComeBack) {
    // 2 ** 46 - 1 + 1 crosses the boundary three times: the power is already big, subtracting 1
    // makes it small, adding 1 makes it big again. The modulo rows can be checked by hand: 2 ** 3
    // leaves 1 modulo 7 and 200 is 3 * 66 + 2, so 4 remains; 7 ** 10 ends in 249 and 7 ** 20 in
    // 001, so 7 ** 30 ends in 249. The exponent 100000000 is below 2 ** 32, so that power stays on
    // the integer road and meets the size limit instead of turning into inf.
    expect_programs({
        {.label = "power far past 64 bits", .source = "2 ** 100", .result = "1267650600228229401496703205376"},
        {.label = "the largest small int plus one", .source = "2 ** 46 - 1 + 1", .result = "70368744177664"},
        {.label = "multiplication overflow", .source = "x = 2 ** 40\nx * x", .result = "1208925819614629174706176"},
        {.label = "back to a small int by subtraction", .source = "(2 ** 100) - (2 ** 100) + 5", .result = "5"},
        {.label = "back to a small int by division", .source = "(10 ** 20) // (10 ** 19)", .result = "10"},
        {.label = "smallest int negated", .source = "x = -(2 ** 46)\n-x", .result = "70368744177664"},
        {.label = "smallest int floor-divided by -1", .source = "-(2 ** 46) // -1", .result = "70368744177664"},
        {.label = "below the smallest int", .source = "-(2 ** 46) - 1", .result = "-70368744177665"},
        {.label = "big modulo", .source = "(2 ** 200) % 7", .result = "4"},
        {.label = "big times zero", .source = "(2 ** 62) * 0", .result = "0"},
        {.label = "big compared with small", .source = "tuple(2 ** 80 > 5, -(2 ** 80) < -5, 2 ** 80 == 2 ** 80)",
         .result = "(True, True, True)"},
        {.label = "power then modulo", .source = "7 ** 30 % 1000", .result = "249"},
        {.label = "an exponent of 2^32 or more gives a float", .source = "2 ** (2 ** 40)", .result = "inf"},
        {.label = "a power too large to hold", .source = "(2 ** 100) ** 100000000", .error_kind = "MemoryLimitExceeded",
         .error_text = "MemoryLimitExceeded: integer result too large"},
        {.label = "a shift too large to hold", .source = "1 << (2 ** 31)", .error_kind = "MemoryLimitExceeded",
         .error_text = "MemoryLimitExceeded: integer result too large"},
        {.label = "big mixed with a float", .source = "2 ** 60 * 0.5", .result = "5.764607523034235e+17"},
    });
}

// Float floor and modulo follow the integer rule: -7.5 / 2 is -3.75, its floor is -4, and -7.5 + 8
// leaves 0.5. A float zero to a negative power answers inf, while a complex zero raises, as the
// division-by-zero rows expect.
TEST_F(NumberPrograms, FloatsAndComplex) {
    // The complex product is 3 - 1j + 6j + 2, which is 5+5j. The quotient multiplies out to 2j /
    // 2, and its zero real part is left out of the text, so it reads 1j without parentheses.
    expect_programs({
        {.label = "float sum", .source = "0.1 + 0.2", .result = "0.30000000000000004"},
        {.label = "int over int is a float", .source = "tuple(1 / 2, 4 / 2)", .result = "(0.5, 2.0)"},
        {.label = "float floor and modulo", .source = "tuple(7.5 // 2, -7.5 % 2)", .result = "(3.0, 0.5)"},
        {.label = "exponent form", .source = "1e3 + 2.5e-1", .result = "1000.25"},
        {.label = "zero to a negative power is infinite", .source = "0.0 ** -1", .result = "inf"},
        {.label = "complex product", .source = "(1 + 2j) * (3 - 1j)", .result = "(5+5j)"},
        {.label = "complex quotient", .source = "(1 + 1j) / (1 - 1j)", .result = "1j"},
        {.label = "complex power with zero exponent", .source = "(3 + 4j) ** 0", .result = "(1+0j)"},
        {.label = "complex equality with a real", .source = "(2 + 0j) == 2", .result = "True"},
    });
}

// The text depends on the operator and the operand kinds. True division has one text for int,
// float and complex; integer floor division and modulo share another, for big integers too; the
// float forms each name their own operation.
TEST_F(NumberPrograms, DivisionByZeroTexts) {
    auto zero_division = [](const char* label, const char* source, const char* text) {
        // The result field stays unset because such a program ends in its error, not in a value.
        return ProgramRow{.label = label, .source = source, .error_kind = "ZeroDivisionError", .error_text = text};
    };
    // The loop row divides by 3, 2 and 1 first and fails in its fourth round, when i has reached
    // 0, so the error comes from an instruction that has already succeeded several times.
    expect_programs({
        zero_division("int true division", "1 / 0", "ZeroDivisionError: division by zero"),
        zero_division("float true division", "1.5 / 0.0", "ZeroDivisionError: division by zero"),
        zero_division("complex divisor of magnitude zero", "(1 + 0j) / 0j", "ZeroDivisionError: division by zero"),
        zero_division("int floor division", "1 // 0", "ZeroDivisionError: integer division or modulo by zero"),
        zero_division("int modulo", "5 % 0", "ZeroDivisionError: integer division or modulo by zero"),
        zero_division("big int floor division", "(2 ** 90) // 0",
                      "ZeroDivisionError: integer division or modulo by zero"),
        zero_division("float floor division", "1.0 // 0.0", "ZeroDivisionError: float floor division by zero"),
        zero_division("float modulo", "7.5 % 0", "ZeroDivisionError: float modulo by zero"),
        zero_division("complex zero to a negative power", "0j ** -1",
                      "ZeroDivisionError: 0.0 to a negative or complex power"),
        zero_division("inside a loop after a few rounds", "i = 3\nwhile True {\n  x = 6 // i\n  i = i - 1\n}",
                      "ZeroDivisionError: integer division or modulo by zero"),
    });
}

// A chain compares each neighbouring pair and joins the answers. The mixed chain is the row that
// tells this from folding to the left: 1 < 2, 2 > 1.5 and 1.5 == 1.5 all hold, whereas carrying
// the first answer on would compare True with 1.5.
TEST_F(NumberPrograms, ComparisonsAndChains) {
    expect_programs({
        {.label = "ascending chain", .source = "1 < 2 < 3", .result = "True"},
        {.label = "chain failing at its last link", .source = "3 > 2 > 2", .result = "False"},
        {.label = "mixed chain", .source = "1 < 2 > 1.5 == 1.5", .result = "True"},
        {.label = "int equals float", .source = "1 == 1.0", .result = "True"},
        {.label = "strings order", .source = "\"a\" < \"b\" <= \"b\"", .result = "True"},
        {.label = "not equal and boolean and", .source = "\"abc\" == \"abc\" and 1 != 2", .result = "True"},
        {.label = "and, or give booleans", .source = "tuple(0 or \"\" or 7, 3 and 5, 0 or \"\")",
         .result = "(True, True, False)"},
        {.label = "not", .source = "tuple(not 0, not 3)", .result = "(True, False)"},
        {.label = "identity with None", .source = "x = None\ntuple(x is None, x is not None)", .result = "(True, False)"},
        {.label = "membership", .source = "tuple(1 in [1, 2], 3 not in set(1, 2), \"b\" in \"abc\")",
         .result = "(True, True, True)"},
        {.label = "null coalescing", .source = "tuple(None ?? 5, 0 ?? 5)", .result = "(5, 0)"},
    });
}

// The operators bind in the order &, ^, |: 5 & 3 is 1, 8 ^ 1 is 9, and 1 | 9 is 9. Were | to bind
// before ^, the row would give 8.
TEST_F(NumberPrograms, BitwiseAndShifts) {
    // Right shifts round down, so -7 >> 1 is -4 and -1 stays -1 however far it is shifted. A
    // negative count is reported as a TypeError about the operands, unlike Python's ValueError.
    expect_programs({
        {.label = "and, or, xor precedence", .source = "5 & 3 | 8 ^ 1", .result = "9"},
        {.label = "xor", .source = "5 ^ 3", .result = "6"},
        {.label = "left shift into a big integer", .source = "1 << 60", .result = "1152921504606846976"},
        {.label = "shift up and down again", .source = "1 << 200 >> 200", .result = "1"},
        {.label = "arithmetic right shift", .source = "tuple(-7 >> 1, -1 >> 100)", .result = "(-4, -1)"},
        {.label = "big masks", .source = "tuple((2 ** 70) & (2 ** 70 - 1), (2 ** 70) | 1)",
         .result = "(0, 1180591620717411303425)"},
        {.label = "negative shift count", .source = "1 << -1", .error_kind = "TypeError",
         .error_text = "TypeError: unsupported operand type(s) for <<"},
        {.label = "shift of a float", .source = "1.5 >> 1", .error_kind = "TypeError",
         .error_text = "TypeError: unsupported operand type(s) for >>"},
    });
}

}  // namespace
}  // namespace programs_test
