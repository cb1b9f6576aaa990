// Compiled programs over text and collections: string operations and f-strings, list, tuple,
// set and dict literals with and without spreads, indexing, slicing and item assignment, and
// attribute reads of Python objects.
#include "program_rows.h"

namespace programs_test {
namespace {

using CollectionPrograms = ProgramTest;

// A result that is itself a string shows without quotes (abcd), while strings inside a tuple show
// in quoted form, so expected texts differ by nesting. The accented letter in "indexing by code
// point" takes two UTF-8 bytes; s[1] must give both, since indexing by byte would split it. The
// debug form {x = } prints x=3.14159, dropping the spaces Python keeps. The big integer row uses 2
// ** 64, one past the largest unsigned 64-bit value.
TEST_F(CollectionPrograms, StringsAndFormatting) {
    expect_programs({
        {.label = "concatenation", .source = "\"ab\" + \"cd\"", .result = "abcd"},
        {.label = "repetition", .source = "\"ab\" * 3", .result = "ababab"},
        {.label = "building in a loop", .source = "k = \"\"\nfor c in \"abc\" { k = k + c + \".\" }\nk",
         .result = "a.b.c."},
        // Strings decode the quote, backslash and control-letter escapes only; \x stays as written.
        {.label = "escapes", .source = "'it\\'s' + \"|\\x41|\\t|\\\\\"", .result = "it's|\\x41|\t|\\"},
        {.label = "indexing by code point", .source = "s = \"h\xc3\xa9llo\"\ntuple(s[1], s[-1])", .result = "('\xc3\xa9', 'o')"},
        {.label = "f-string with expressions", .source = "x = 5\nf\"x is {x} and {x * 2}\"", .result = "x is 5 and 10"},
        {.label = "f-string format, conversion and debug form", .source = "x = 3.14159\nf\"{x:.2f}|{'s'!r}|{x = }\"",
         .result = "3.14|'s'|x=3.14159"},
        {.label = "f-string of a big integer", .source = "f\"<{2 ** 64}>\"", .result = "<18446744073709551616>"},
        {.label = "a repetition too large to hold", .source = "\"a\" * (2 ** 62)", .error_kind = "MemoryLimitExceeded",
         .error_text = "MemoryLimitExceeded: repeated sequence too large"},
        {.label = "adding a number to a string", .source = "\"a\" + 1", .error_kind = "TypeError",
         .error_text = "TypeError: can only concatenate str (not \"int\") to str"},
    });
}

// Here tuple and set take their items as separate arguments, not as one iterable as in Python, and
// dict accepts a ("b", 2) pair even after a keyword. The list comparison is settled at the first
// differing item: 1 equals 1, then 2 < 3 gives True. 2 ** 70 needs more than 64 bits, so that row
// also checks that a big integer keeps its value inside a list.
TEST_F(CollectionPrograms, Literals) {
    expect_programs({
        {.label = "list", .source = "[1, \"two\", 3.0, None]", .result = "[1, 'two', 3.0, None]"},
        {.label = "list concatenation", .source = "[1] + [2, 3]", .result = "[1, 2, 3]"},
        {.label = "list repetition", .source = "[0, 1] * 2", .result = "[0, 1, 0, 1]"},
        {.label = "list repetition too large to hold", .source = "[0] * (2 ** 62)", .error_kind = "MemoryLimitExceeded",
         .error_text = "MemoryLimitExceeded: repeated sequence too large"},
        {.label = "sequences compare item by item", .source = "tuple([1, 2] < [1, 3], tuple(1, 2) == tuple(1, 2))",
         .result = "(True, True)"},
        {.label = "tuple", .source = "tuple(1, 2)", .result = "(1, 2)"},
        {.label = "set drops repeats", .source = "set(1, 2, 2)", .result = "{1, 2}"},
        {.label = "bracket dict", .source = "{\"a\": 1, \"b\": 2}", .result = "{'a': 1, 'b': 2}"},
        {.label = "dict with keywords and pairs", .source = "dict(a=1, (\"b\", 2))", .result = "{'a': 1, 'b': 2}"},
        {.label = "nested", .source = "[tuple(1, [2]), {\"k\": set(3)}]", .result = "[(1, [2]), {'k': {3}}]"},
        {.label = "big integers and complex inside", .source = "[2 ** 70, 1j]", .result = "[1180591620717411303424, 1j]"},
    });
}

// Items land in the order written, with spreads expanded in place: tuple(1, *xs, *"ab") gives 1,
// then 2 and 3, then the two letters. In {**base, "b": 2} the later value replaces the 0 from
// base, but the key keeps its place after "a". The set row meets 2 twice, once from the spread and
// once directly, and keeps one.
TEST_F(CollectionPrograms, Spreads) {
    expect_programs({
        {.label = "list", .source = "[*[1, 2], 3]", .result = "[1, 2, 3]"},
        {.label = "tuple from names and a string", .source = "xs = [2, 3]\ntuple(1, *xs, *\"ab\")",
         .result = "(1, 2, 3, 'a', 'b')"},
        {.label = "set", .source = "set(*[1, 2], 2, 3)", .result = "{1, 2, 3}"},
        {.label = "bracket dict, later keys win", .source = "base = {\"a\": 1, \"b\": 0}\n{**base, \"b\": 2}",
         .result = "{'a': 1, 'b': 2}"},
        {.label = "dict literal with keywords", .source = "dict(**{\"a\": 1}, b = 2)", .result = "{'a': 1, 'b': 2}"},
        {.label = "spread of a number", .source = "[*5]", .error_kind = "TypeError",
         .error_text = "TypeError: 'int' object is not iterable"},
    });
}

// The kind and the text of an error are checked separately: a bad index, a missing key and a store
// into a tuple report the kind RuntimeError, while the text names the Python exception. Spreading
// a number, by contrast, reports TypeError as its kind. The slice 1:5:2 takes positions 1 and 3.
// Assigning [9] to xs[1:3] replaces two items by one, so the list shrinks from four items to
// three.
TEST_F(CollectionPrograms, IndexingSlicingAndAssignment) {
    expect_programs({
        {.label = "negative index", .source = "tuple(1, 2, 3)[-1]", .result = "3"},
        {.label = "string slice", .source = "\"abcdef\"[1:4]", .result = "bcd"},
        {.label = "reversed by a negative step", .source = "\"abc\"[::-1]", .result = "cba"},
        {.label = "slice with a step", .source = "xs = [0, 1, 2, 3, 4, 5]\nxs[1:5:2]", .result = "[1, 3]"},
        {.label = "open-ended slices", .source = "xs = [0, 1, 2, 3]\ntuple(xs[2:], xs[:1])", .result = "([2, 3], [0])"},
        {.label = "item assignment", .source = "xs = [1, 2, 3]\nxs[0] = 9\nxs", .result = "[9, 2, 3]"},
        {.label = "slice assignment", .source = "xs = [0, 1, 2, 3]\nxs[1:3] = [9]\nxs", .result = "[0, 9, 3]"},
        {.label = "dict store and read", .source = "d = {\"a\": 1}\nd[\"b\"] = d[\"a\"] + 1\nd",
         .result = "{'a': 1, 'b': 2}"},
        {.label = "nested item assignment", .source = "m = [[0, 0], [0, 0]]\nm[1][0] = 5\nm", .result = "[[0, 0], [5, 0]]"},
        {.label = "counting into a dict in a loop",
         .source = "d = {\"a\": 0, \"b\": 0}\nfor c in \"abba\" { d[c] = d[c] + 1 }\nd", .result = "{'a': 2, 'b': 2}"},
        {.label = "index out of range", .source = "[1, 2][5]", .error_kind = "RuntimeError",
         .error_text = "IndexError: list index out of range"},
        {.label = "missing key", .source = "{\"a\": 1}[\"b\"]", .error_kind = "RuntimeError", .error_text = "KeyError: 'b'"},
        {.label = "assignment into a tuple", .source = "t = tuple(1, 2)\nt[0] = 3", .error_kind = "RuntimeError",
         .error_text = "TypeError: 'tuple' object does not support item assignment"},
    });
}

// Reading upper without calling it yields a bound method, and two of those on different strings
// compare unequal, hence False. The parts of 3 + 4j come back as floats, so they print as 3.0 and
// 4.0. A missing attribute follows the pattern of a bad index: kind RuntimeError, with
// AttributeError only in the text.
TEST_F(CollectionPrograms, AttributesOfPythonObjects) {
    expect_programs({
        {.label = "a complex number's parts", .source = "z = 3 + 4j\ntuple(z.real, z.imag)", .result = "(3.0, 4.0)"},
        {.label = "a method read without a call", .source = "m = \"abc\".upper\nm == \"xyz\".upper", .result = "False"},
        {.label = "an int's attribute", .source = "(10).denominator", .result = "1"},
        {.label = "missing attribute", .source = "\"abc\".nope", .error_kind = "RuntimeError",
         .error_text = "AttributeError: 'str' object has no attribute 'nope'"},
    });
}

}  // namespace
}  // namespace programs_test
