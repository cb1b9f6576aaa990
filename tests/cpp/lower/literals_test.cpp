// Literals: constants, numbers (based, suffixed, decimal integers and doubles), strings and
// byte strings with their two escape decoders, formatted strings, and huge literals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "convert_test_support.h"
#include "lower/converter_table.h"
#include "lower/string_escapes.h"

namespace literals_test {

using namespace convert_test;
using namespace convert_test::dbg;
using morvel::frontend::unescape_bytes;
using morvel::frontend::unescape_string;

// The match on constant names is case-sensitive: `true` comes out as a plain name reference with
// byte span 0 to 4, not as a boolean.
TEST(Literals, Constants) {
    expect_statements({
        {"True", "True", boolean(true)},
        {"False", "False", boolean(false)},
        {"None", "None", none},
        {"lower-case true is a name", "true", ref("true", 0, 4)},
    });
}

// A decimal integer without a suffix turns from Int to BigInt at 2**63, so 9223372036854775807 is
// the last Int and nothing is rounded or refused. Decimal and imaginary values keep their digits
// as text, which is why `1.50d` does not lose its last zero. Floats out of range are no error:
// `1e400` gives infinity and `1e-400` gives zero. The sign is not part of the number, so `-1` is a
// Neg over Int 1 that spans bytes 0 to 2.
TEST(Literals, Numbers) {
    expect_statements({
        {"small integer", "42", int_(42)},
        {"leading zeros", "007", int_(7)},
        {"largest int64", "9223372036854775807", int_(9223372036854775807LL)},
        {"one past int64 is an exact big integer", "9223372036854775808", "BigInt(9223372036854775808)"},
        {"far past int64", "123456789012345678901234567890", "BigInt(123456789012345678901234567890)"},
        {"hex", "0x1d", int_(29)},
        {"hex upper case", "0X1D", int_(29)},
        {"binary", "0b101", int_(5)},
        {"octal", "0o17", int_(15)},
        {"largest hex int64", "0x7fffffffffffffff", int_(9223372036854775807LL)},
        {"decimal keeps its digits", "1.50d", decimal("1.50")},
        {"decimal upper case suffix", "2D", decimal("2")},
        {"imaginary", "3j", imaginary("3")},
        {"imaginary with fraction", "2.5J", imaginary("2.5")},
        {"float with exponent", "1e3", flt(1000.0)},
        {"float without integer part", ".5", flt(0.5)},
        {"float with fraction and exponent", "1.5e-3", flt(0.0015)},
        {"correctly rounded", "0.1", flt(0.1)},
        {"overflowing float is infinity", "1e400", flt(std::numeric_limits<double>::infinity())},
        {"underflowing float is zero", "1e-400", flt(0.0)},
        {"denormal float", "5e-324", flt(5e-324)},
        {"zero mantissa with huge exponent", "0.0e99999", flt(0.0)},
        {"a minus is an operator", "-1", op("Neg", {int_(1)}, 0, 2)},
    });
}

// Based literals have no big integer to fall back on. `0x8000000000000000` is 2**63, one past the
// largest int64, and fails, while the same value written in decimal becomes a BigInt. The message
// repeats the literal with its prefix and names the base as a number.
TEST(Literals, BasedNumbersOutsideInt64Fail) {
    expect_statements({
        {"hex 2**64 - 1", "0xffffffffffffffff",
         "error: Invalid base-16 number: 0xffffffffffffffff (number too large to fit in target type)"},
        {"hex 2**63", "0x8000000000000000",
         "error: Invalid base-16 number: 0x8000000000000000 (number too large to fit in target type)"},
        {"binary of 64 ones", "0b" + std::string(64, '1'),
         "error: Invalid base-2 number: 0b" + std::string(64, '1') + " (number too large to fit in target type)"},
        {"octal overflow", "0o1777777777777777777777",
         "error: Invalid base-8 number: 0o1777777777777777777777 (number too large to fit in target type)"},
    });
}

// The converter runs here directly on nodes of other kinds, so its own checks of the text are what
// gets tested, not the parser's.
TEST(Literals, NumberTextsTheGrammarNeverProduces) {
    using morvel::frontend::convert_number;
    // Identifiers and other nodes stand in for number nodes with unusual texts.
    EXPECT_EQ(convert_node_with(convert_number, "abc", "identifier"), "error: Invalid number: abc");
    // The text starts with a valid float, but the whole of it has to be a number; a converter that
    // stopped after `1.5` would accept it.
    EXPECT_EQ(convert_node_with(convert_number, "1.5.x", "chained"), "error: Invalid number: 1.5.x");
    // A based prefix with a tail that is no number of its base.
    EXPECT_EQ(convert_node_with(convert_number, "0x1.y", "chained"),
              "error: Invalid base-16 number: 0x1.y (invalid digit found in string)");
    // The prefix alone picks the base named in the message, 2 here against 16 above. The tail
    // `1.y` starts with a valid digit and fails at the dot.
    EXPECT_EQ(convert_node_with(convert_number, "0b1.y", "chained"),
              "error: Invalid base-2 number: 0b1.y (invalid digit found in string)");
}

TEST(Literals, HugeLiterals) {
    // Integers of any digit count stay exact, beyond every double too.
    const std::string digits(100000, '7');
    // A double holds about 17 significant digits and ends near 1.8e308, so a detour through one
    // could not give these 100000 digits back.
    EXPECT_EQ(convert_statement(digits), "BigInt(" + digits + ")");
    // This value, 10**308, still lies inside the range of a double, and the next one, 2 * 10**308,
    // lies outside. Both must come out as the same exact kind of integer, so the edge of the
    // double range must not matter.
    EXPECT_EQ(convert_statement("1" + std::string(308, '0')), "BigInt(1" + std::string(308, '0') + ")");
    EXPECT_EQ(convert_statement("2" + std::string(308, '0')), "BigInt(2" + std::string(308, '0') + ")");
    // A long fraction is fine.
    EXPECT_EQ(convert_statement("0." + std::string(100000, '3')), flt(0.3333333333333333));

    // A 1 MB string converts whole.
    const std::string body(1 << 20, 'a');
    // The size is compared before the text, so that a lost or doubled piece shows up as two short
    // numbers as well as in the megabyte-long comparison.
    const std::string converted = convert_statement("\"" + body + "\"");
    EXPECT_EQ(converted.size(), body.size() + std::string("String(\"\")").size());
    EXPECT_EQ(converted, str(body));
    // And so does a 1 MB byte string with escapes in it.
    std::string escaped;
    // Each round appends the four characters backslash, x, 4, 1. With 2**18 rounds the source body
    // is 2**20 characters long and decodes to 2**18 bytes of `A`.
    for (int i = 0; i < (1 << 18); ++i) escaped += "\\x41";
    Tree tree = parse("b\"" + escaped + "\"");
    // The next check reads the root node of this tree, so the test has to stop here if there is
    // none.
    ASSERT_TRUE(tree);
    // Ruling out a syntax error first means that a mismatch below comes from the conversion and
    // not from the grammar.
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
    EXPECT_EQ(convert_statement("b\"" + escaped + "\""), bytes(std::string(1 << 18, 'A')));
}

TEST(Literals, Strings) {
    expect_statements({
        {"double quotes", "\"abc\"", str("abc")},
        {"single quotes", "'abc'", str("abc")},
        {"empty", "\"\"", str("")},
        {"empty single", "''", str("")},
        {"triple-quoted", "\"\"\"a\"b\"\"\"", str("a\"b")},
        {"triple-quoted empty", "\"\"\"\"\"\"", str("")},
        {"triple single-quoted with a line break", "'''a\nb'''", str("a\nb")},
        {"escapes decoded", "\"a\\nb\\tc\\rd\\\\e\\\"f\\'g\"", str("a\nb\tc\rd\\e\"f'g")},
        {"other escapes stay as written", "\"\\x41\\0\\u00e9\\b\"", str("\\x41\\0\\u00e9\\b")},
        {"raw line break inside", "\"a\nb\"", str("a\nb")},
        {"multi-byte text", "\"héllo\"", str("héllo")},
        {"escapes in a triple-quoted string", "\"\"\"a\\nb\"\"\"", str("a\nb")},
    });
}

TEST(Literals, ByteStrings) {
    expect_statements({
        {"plain", "b\"abc\"", bytes("abc")},
        {"upper-case prefix, single quotes", "B'abc'", bytes("abc")},
        {"empty", "b\"\"", bytes("")},
        {"empty single-quoted", "b''", bytes("")},
        {"empty triple-quoted", "b\"\"\"\"\"\"", bytes("")},
        {"hex escape", "b\"\\x41\"", bytes("A")},
        {"nul and common escapes", "b\"\\0\\n\\t\\r\\\\\\\"\"", bytes(std::string("\0\n\t\r\\\"", 6))},
        {"non-ASCII text as UTF-8", "b\"é\"", bytes("\xc3\xa9")},
        {"triple-quoted with B", "B\"\"\"a\\x42\"\"\"", bytes("aB")},
        {"triple-quoted with b", "b\"\"\"a\\x42\"\"\"", bytes("aB")},
        {"unknown escapes stay", "b'''\\u00e9\\q'''", bytes("\\u00e9\\q")},
        {"bad hex stays in a long byte string", "b'''\\xZZ'''", bytes("\\xZZ")},
    });
}

// The decoder gets the text between the quotes, so these inputs carry none. It reads from left to
// right and uses up a backslash together with the character after it.
TEST(Literals, StringEscapeDecoder) {
    EXPECT_EQ(unescape_string(""), "");
    EXPECT_EQ(unescape_string("a\\"), "a\\");  // a final backslash stays
    EXPECT_EQ(unescape_string("\\\\n"), "\\n");  // the pair is decoded, then "n" is plain
    EXPECT_EQ(unescape_string("\\x41"), "\\x41");
    EXPECT_EQ(unescape_string("\\é"), "\\é");
    // Of three backslashes the first two decode to one, and the third has nothing after it and
    // stays, which leaves two.
    EXPECT_EQ(unescape_string("\\\\\\"), "\\\\");
}

TEST(Literals, ByteEscapeDecoder) {
    EXPECT_EQ(unescape_bytes("\\x41"), "A");
    // The byte 0xff never occurs in UTF-8, so the result has to be treated as raw bytes and not as
    // text.
    EXPECT_EQ(unescape_bytes("\\xff"), "\xff");
    EXPECT_EQ(unescape_bytes("\\xZZ"), "\\xZZ");
    EXPECT_EQ(unescape_bytes("\\x+f"), "\x0f");  // the standard parse allows a plus before one digit
    // A minus is refused although a plus is accepted, and a refused escape is copied whole, with
    // its backslash and x.
    EXPECT_EQ(unescape_bytes("\\x-f"), "\\x-f");
    EXPECT_EQ(unescape_bytes("\\x4"), "\\x4");  // fewer than two characters
    EXPECT_EQ(unescape_bytes("\\x"), "\\x");
    EXPECT_EQ(unescape_bytes("\\xé1"), "\\xé1");  // two characters, one of them multi-byte
    EXPECT_EQ(unescape_bytes("a\\"), "a\\");
    EXPECT_EQ(unescape_bytes("\\q\\é"), "\\q\\é");
    // The count of 1 is needed: the plain literal "\0" would turn into an empty std::string.
    EXPECT_EQ(unescape_bytes("\\0"), std::string(1, '\0'));
    // A truncated multi-byte character after a backslash stays within the text.
    EXPECT_EQ(unescape_bytes("\\\xc3"), "\\\xc3");
}

// These texts reach the converters without the grammar having checked them, so the length checks
// must come before any quotes are cut off.
TEST(Literals, LiteralTextsTheGrammarNeverProduces) {
    using morvel::frontend::convert_bool_literal;
    using morvel::frontend::convert_bstring;
    using morvel::frontend::convert_string;
    EXPECT_EQ(convert_node_with(convert_bool_literal, "yes", "identifier"), "error: Invalid bool literal: yes");
    // Only the exact spelling counts for the converter too, so `true` is refused even when it is
    // handed over directly.
    EXPECT_EQ(convert_node_with(convert_bool_literal, "true", "identifier"), "error: Invalid bool literal: true");
    EXPECT_EQ(convert_node_with(convert_string, "x", "identifier"), "error: String literal too short");
    // Unterminated literals recover as ERROR nodes holding their text.
    EXPECT_EQ(convert_node_with(convert_string, "\"\"\"ab", "ERROR"), "error: Triple-quoted string literal too short");
    // The text has 6 characters, but a prefix with three opening and three closing quotes needs at
    // least 7.
    EXPECT_EQ(convert_node_with(convert_bstring, "b\"\"\"ab", "ERROR"),
              "error: Triple-quoted byte string literal too short");
    // Two characters cannot hold a prefix and two quotes, which take three.
    EXPECT_EQ(convert_node_with(convert_bstring, "ab", "identifier"), "error: Byte string literal too short");
}

// Gives the expected text for literals that keep their parts. An empty literal or one with a
// single text part collapses to a plain string, so those rows use str instead.
std::string fstring(std::initializer_list<std::string> parts) { return op0("Fstring", parts); }

// A replacement is a triple of expression, conversion code and format. The code is 0 without a
// conversion, 1 for `!s`, 2 for `!r` and 3 for `!a`, and a missing format is None, so `{x!r:>10}`
// gives (x, 2, ">10"). The debug form puts the expression's source text and its `=` before the
// triple as a text part. Neighbouring text parts are not merged, and escapes inside a format are
// not decoded. Spans count from the start of the statement, not of the replacement.
TEST(Literals, FormattedStrings) {
    expect_statements({
        {"empty", "f\"\"", str("")},
        {"empty single-quoted", "f''", str("")},
        {"one text piece is a plain string", "f\"abc\"", str("abc")},
        {"one replacement", "f\"{x}\"", fstring({tuple({ref("x", 3, 4), int_(0), none})})},
        {"text and replacements in order", "f'a{x}b{y}'",
         fstring({str("a"), tuple({ref("x", 4, 5), int_(0), none}), str("b"), tuple({ref("y", 8, 9), int_(0), none})})},
        {"debug form", "f\"{x=}\"", fstring({str("x="), tuple({ref("x", 3, 4), int_(0), none})})},
        {"debug form keeps the blank before the expression", "f\"{ x=}\"",
         fstring({str(" x="), tuple({ref("x", 4, 5), int_(0), none})})},
        {"conversion r and a format", "f\"{x!r:>10}\"", fstring({tuple({ref("x", 3, 4), int_(2), str(">10")})})},
        {"conversion s", "f\"{x!s}\"", fstring({tuple({ref("x", 3, 4), int_(1), none})})},
        {"conversion a", "f\"{x!a}\"", fstring({tuple({ref("x", 3, 4), int_(3), none})})},
        {"format kept as written", "f\"{x:\\n}\"", fstring({tuple({ref("x", 3, 4), int_(0), str("\\n")})})},
        {"an escape between texts gives three parts", "f\"a\\nb\"", fstring({str("a"), str("\n"), str("b")})},
        {"a lone escape is one text part", "f\"\\t\"", str("\t")},
        {"a lone exclamation mark is text", "f\"a!b\"", fstring({str("a"), str("!"), str("b")})},
        {"expressions inside", "f\"{a + 1}\"",
         fstring({tuple({op("Add", {ref("a", 3, 4), int_(1)}, 3, 8), int_(0), none})})},
        {"triple-quoted", "f\"\"\"a\"b{x}\"\"\"",
         fstring({str("a"), str("\"b"), tuple({ref("x", 8, 9), int_(0), none})})},
        {"upper-case prefix", "F\"{x}\"", fstring({tuple({ref("x", 3, 4), int_(0), none})})},
    });
}

// The failure sits in the expression inside the braces, and its message must come out unchanged,
// with nothing added about the string around it.
TEST(Literals, FormattedStringErrorsPassThrough) {
    EXPECT_EQ(convert_statement("f\"{(g)(1)}\""), "error: Call without function");
}

}  // namespace literals_test
