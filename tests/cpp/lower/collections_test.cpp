// Collection literals: plain forms, spread forms through the hidden spread builtins, dicts
// from iterables, and the order of errors.
#include <gtest/gtest.h>

#include <string>

#include "convert_test_support.h"
#include "lower/converter_table.h"

namespace collections_test {

using namespace convert_test;
using namespace convert_test::dbg;

// One item of a spread call. The leading boolean is true for a spread item and false for a plain
// one; a value follows, or a key and a value in dicts. Unlike `tuple`, it has a span, which
// includes the star: `*xs` in `[1, *xs, 2]` is 4 to 7, but xs itself is 5 to 7.
std::string entry(std::initializer_list<std::string> parts, unsigned long long start, unsigned long long end) {
    return op("TupleLiteral", parts, start, end);
}

// Call(Ref builtin)[Op TupleLiteral[entries]], both at the literal's bytes.
std::string spread(std::string_view builtin, std::initializer_list<std::string> entries, unsigned long long start,
                   unsigned long long end) {
    // However many entries there are, the builtin gets one positional argument that holds them in
    // source order. The callee's bytes are -1, since no text names it.
    return call(hidden_ref(builtin), {op("TupleLiteral", entries, start, end)}, start, end);
}

// Brackets and the list constructor must give the same opcode and differ only in span: `[]` ends
// at 2, `list()` at 6. A trailing comma widens the span without adding an element.
TEST(Collections, PlainSequences) {
    expect_statements({
        {"bracket list", "[1, 2]", op("ListLiteral", {int_(1), int_(2)}, 0, 6)},
        {"empty bracket list", "[]", op("ListLiteral", {}, 0, 2)},
        {"trailing comma changes nothing", "[1, 2,]", op("ListLiteral", {int_(1), int_(2)}, 0, 7)},
        {"list constructor", "list(1, x)", op("ListLiteral", {int_(1), ref("x", 8, 9)}, 0, 10)},
        {"empty list constructor", "list()", op("ListLiteral", {}, 0, 6)},
        {"tuple", "tuple(1, 2)", op("TupleLiteral", {int_(1), int_(2)}, 0, 11)},
        {"empty tuple", "tuple()", op("TupleLiteral", {}, 0, 7)},
        {"set keeps duplicates", "set(1, 1)", op("SetLiteral", {int_(1), int_(1)}, 0, 9)},
        {"nested", "[[1], []]",
         op("ListLiteral", {op("ListLiteral", {int_(1)}, 1, 4), op("ListLiteral", {}, 6, 8)}, 0, 9)},
        {"expressions as elements", "[a + 1]", op("ListLiteral", {op("Add", {ref("a", 1, 2), int_(1)}, 1, 6)}, 0, 7)},
    });
}

// A single spread moves the whole literal to the builtin, so its plain neighbours need entries
// too: in `[1, *xs, 2]` both 1 and 2 are wrapped with false.
TEST(Collections, SpreadSequences) {
    expect_statements({
        {"spread in the middle", "[1, *xs, 2]",
         spread("__morvel_spread_list",
                {entry({boolean(false), int_(1)}, 1, 2), entry({boolean(true), ref("xs", 5, 7)}, 4, 7),
                 entry({boolean(false), int_(2)}, 9, 10)},
                0, 11)},
        {"tuple of a single spread", "tuple(*a)",
         spread("__morvel_spread_tuple", {entry({boolean(true), ref("a", 7, 8)}, 6, 8)}, 0, 9)},
        {"set spread", "set(*a, b)",
         spread("__morvel_spread_set",
                {entry({boolean(true), ref("a", 5, 6)}, 4, 6), entry({boolean(false), ref("b", 8, 9)}, 8, 9)}, 0, 10)},
        {"list constructor spread", "list(*a)",
         spread("__morvel_spread_list", {entry({boolean(true), ref("a", 6, 7)}, 5, 7)}, 0, 8)},
        {"spread of an expression", "[*f(x)]",
         spread("__morvel_spread_list", {entry({boolean(true), call(ref("f", 2, 3), {ref("x", 4, 5)}, 2, 6)}, 1, 6)},
                0, 7)},
    });
}

TEST(Collections, Dicts) {
    // A parenthesised pair is one key and value, but a lone `pairs` is an iterable and becomes a
    // call of the hidden dict. In `dict(pairs, a=1)` that call is itself the first spread entry;
    // call and entry both take the constructor's span, 0 to 16, while `a=1` keeps 12 to 15. A
    // keyword turns into a String key.
    expect_statements({
        {"bracket dict", "{1: 2}", op("DictLiteral", {tuple({int_(1), int_(2)})}, 0, 6)},
        {"bracket dict with two pairs", "{\"a\": 1, b: c}",
         op("DictLiteral", {tuple({str("a"), int_(1)}), tuple({ref("b", 9, 10), ref("c", 12, 13)})}, 0, 14)},
        {"bracket dict spread", "{**m, 1: 2}",
         spread("__morvel_spread_dict",
                {entry({boolean(true), ref("m", 3, 4)}, 1, 4), entry({boolean(false), int_(1), int_(2)}, 6, 10)}, 0,
                11)},
        {"empty dict constructor", "dict()", op("DictLiteral", {}, 0, 6)},
        {"keyword entry", "dict(a=1)", op("DictLiteral", {tuple({str("a"), int_(1)})}, 0, 9)},
        {"pair entry", "dict((1, 2))", op("DictLiteral", {tuple({int_(1), int_(2)})}, 0, 12)},
        {"mixed entries", "dict((k, v), a=1)",
         op("DictLiteral", {tuple({ref("k", 6, 7), ref("v", 9, 10)}), tuple({str("a"), int_(1)})}, 0, 17)},
        {"constructor spread", "dict(**m, a=1)",
         spread("__morvel_spread_dict",
                {entry({boolean(true), ref("m", 7, 8)}, 5, 8), entry({boolean(false), str("a"), int_(1)}, 10, 13)}, 0,
                14)},
        {"from an iterable", "dict(pairs)", call(hidden_ref("dict"), {ref("pairs", 5, 10)}, 0, 11)},
        {"from an iterable with entries", "dict(pairs, a=1)",
         spread("__morvel_spread_dict",
                {entry({boolean(true), call(hidden_ref("dict"), {ref("pairs", 5, 10)}, 0, 16)}, 0, 16),
                 entry({boolean(false), str("a"), int_(1)}, 12, 15)},
                0, 16)},
        {"from an iterable with a spread", "dict(p, **m)",
         spread("__morvel_spread_dict",
                {entry({boolean(true), call(hidden_ref("dict"), {ref("p", 5, 6)}, 0, 12)}, 0, 12),
                 entry({boolean(true), ref("m", 10, 11)}, 8, 11)},
                0, 12)},
        {"a dict value that is a dict", "{1: {2: 3}}",
         op("DictLiteral", {tuple({int_(1), op("DictLiteral", {tuple({int_(2), int_(3)})}, 4, 10)})}, 0, 11)},
    });
}

TEST(Collections, FirstErrorWins) {
    // The second element fails first; the third would fail as well.
    EXPECT_EQ(convert_statement("[1, (g)(1), 0xffffffffffffffff]"), "error: Call without function");
    // The same two faults in swapped order, so the message must change with them; this shows that
    // position decides and not the kind of error. The number is 2^64 - 1, and the message repeats
    // its digits as written.
    EXPECT_EQ(convert_statement("[1, 0xffffffffffffffff, (g)(1)]"),
              "error: Invalid base-16 number: 0xffffffffffffffff (number too large to fit in target type)");
    // Within a pair the key is converted before the value, so the key's error is the one reported.
    EXPECT_EQ(convert_statement("{(g)(1): 0xffffffffffffffff}"), "error: Call without function");
    EXPECT_EQ(convert_statement("{1: (g)(1)}"), "error: Call without function");
    EXPECT_EQ(convert_statement("dict(a=(g)(1))"), "error: Call without function");
    // The iterable sits inside the hidden dict call within a spread entry, and its error must
    // still come out through both.
    EXPECT_EQ(convert_statement("dict((g)(1), a=1)"), "error: Call without function");
    EXPECT_EQ(convert_statement("[*(g)(1)]"), "error: Call without function");
}

TEST(Collections, DeeplyNestedLiteralsConvertOnceEach) {
    // Every element is converted once, so nesting costs linear work.
    std::string nested = "1";
    // Each turn wraps the text once more, 300 levels in all. A converter that visited a value
    // twice per level would need about 2^300 visits at the innermost one, so a regression shows up
    // as a test that never ends.
    for (int level = 0; level < 300; ++level) nested = "{1: " + nested + "}";
    EXPECT_EQ(convert_statement(nested).rfind("Op { opcode: DictLiteral", 0), 0u);
    std::string lists = "1";
    // Each level adds three nested nodes: the Call, its TupleLiteral and the entry. 300 levels
    // make about 900, near the 1000-level limit on IR depth, so a larger count could end in that
    // error instead.
    for (int level = 0; level < 300; ++level) lists = "[1, *" + lists + "]";
    EXPECT_EQ(convert_statement(lists).rfind("Call { func: Ref(\"__morvel_spread_list\"", 0), 0u);
}

// convert_any is needed because convert_program answers texts with syntax errors with a marker. It
// returns the whole Program, so the expected texts are wrapped in `program`.
TEST(Collections, SpreadsWithoutOperand) {
    using morvel::frontend::convert_bracket_dict;
    using morvel::frontend::convert_dict_literal;
    using morvel::frontend::convert_sequence_literal;
    // A spread with nothing after it recovers with an ERROR beside the items (skipped), or
    // with a zero-width MISSING operand (converted like any identifier).
    EXPECT_EQ(convert_any("[1, *]"), program({op("ListLiteral", {int_(1)}, 0, 6)}));
    // The skipped `**` leaves no entry, so the result stays a plain DictLiteral, yet the span
    // still runs to the closing brace at 10.
    EXPECT_EQ(convert_any("{1: 2, **}"), program({op("DictLiteral", {tuple({int_(1), int_(2)})}, 0, 10)}));
    // Here the missing operand is kept as a Ref with an empty name at 10 to 10, and its entry
    // covers just the two stars, 8 to 10.
    EXPECT_EQ(convert_any("dict(p, **)"),
              program({spread("__morvel_spread_dict",
                              {entry({boolean(true), call(hidden_ref("dict"), {ref("p", 5, 6)}, 0, 11)}, 0, 11),
                               entry({boolean(true), ref("", 10, 10)}, 8, 10)},
                              0, 11)}));
    // Converters given nodes of other kinds ignore children they do not know.
    EXPECT_EQ(convert_node_with(convert_sequence_literal, "f(1)", "call",
                                {morvel::ir::IROpCode::ListLiteral, "__morvel_spread_list"}),
              op("ListLiteral", {}, 0, 4));
    // The element 1 is neither a pair nor a spread, so it is dropped and only the node's span, 0
    // to 3, remains.
    EXPECT_EQ(convert_node_with(convert_bracket_dict, "[1]", "bracket_list"), op("DictLiteral", {}, 0, 3));
    // The constructor's converter must not take the 1 for an iterable either; that would give a
    // call of the hidden dict.
    EXPECT_EQ(convert_node_with(convert_dict_literal, "[1]", "bracket_list"), op("DictLiteral", {}, 0, 3));
}

}  // namespace collections_test
