// The compact JSON form: node shapes, sorted members, omitted positions and tail marks, both
// layouts, the shared token texts, and trees far deeper than any native stack would allow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/indentation.h"
#include "ir/ir_json_compact.h"
#include "ir/json_text.h"
#include "ir_test_helpers.h"

namespace compact_json_test {

using namespace morvel::ir;
using namespace irt;

// Both helpers convert the tree in the same way and differ only in the printer, so a difference
// between their results comes from layout alone.
std::string minified(const IR& tree) { return print_compact_json(ir_to_compact_value(tree)); }
std::string indented(const IR& tree) { return print_compact_json_pretty(ir_to_compact_value(tree)); }

std::string json_float(double value) {
    std::string out;
    append_json_float(out, value);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// Plain notation runs from 0.00001 up to 1e15; 1e-6 and 1e16 already take an exponent, with an
// explicit plus sign when it is positive. Whole numbers keep ".0", which tells Float 1.0 from Int
// 1. JSON has no NaN or infinity, so these become null and cannot be told from None afterwards.
TEST(JsonText, FloatsUsePlainNotationOnlyNearOne) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {2.5, "2.5"},
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {0.00001, "0.00001"},
        {0.00015, "0.00015"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e20, "1.5e+20"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {-3e100, "-3e+100"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(json_float(value), expected) << value;
}

TEST(JsonText, StringsEscapeQuotesBackslashesAndControlBytesOnly) {
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
    // The explicit length 3 keeps the trailing NUL, which would otherwise end the string.
    EXPECT_EQ(json_string(std::string_view("\x01\x1f\0", 3)), "\"\\u0001\\u001f\\u0000\"");
    // DEL and the two bytes of é pass through unescaped; the debug text, by contrast, escapes DEL.
    EXPECT_EQ(json_string("\x7f\xc3\xa9'"), "\"\x7f\xc3\xa9'\"");
}

// The fields are deliberately out of alphabetical order: members of an object get sorted, but a
// list such as this one must keep its order.
PatternStructNode pattern_struct(std::optional<std::string> variant) {
    PatternStructNode pattern;
    pattern.name = "Point";
    pattern.variant = std::move(variant);
    pattern.fields = {"y", "x"};
    return pattern;
}

// A side that is not requested stays unset, which is different from holding a None node: an unset
// side drops its member from the JSON.
BroadcastNode broadcast(bool with_target, bool with_operand) {
    BroadcastNode node;
    if (with_target) node.target = ref("xs");
    node.operator_ = id("+");
    if (with_operand) node.operand = i(1);
    node.broadcast_type = BroadcastType::NDMap;
    return node;
}

TEST(CompactJson, EachKindHasItsShape) {
    // The form is meant for reading and loses some differences: the string "_" and the wildcard
    // print alike, so do NaN and None, and a Ref drops its two positions. Tuples are bare arrays,
    // while the other sequences name their kind. An absent variant is written as null, but an
    // absent broadcast target or operand is left out.
    const std::pair<IR, const char*> cases[] = {
        {i(-7), "-7"},
        {f(2.0), "2.0"},
        {f(std::nan("")), "null"},
        {f(1e16), "1e+16"},
        {s("_"), "\"_\""},
        {IR::make_bytes(std::string("\x00\x0a\xff", 3)), R"({"bytes":"000aff"})"},
        {IR::make_bytes(""), R"({"bytes":""})"},
        {b(true), "true"},
        {IR::none(), "null"},
        {IR::make_decimal("1.10"), R"({"decimal":"1.10"})"},
        {IR::make_text(IRKind::BigInt, "-18446744073709551616"), R"({"bigint":"-18446744073709551616"})"},
        {IR::make_imaginary("2j"), R"({"imaginary":"2j"})"},
        {id("x"), R"({"id":"x"})"},
        {ref("x", 4, 5), R"({"ref":"x"})"},
        {list(i(1)), R"({"list":[1]})"},
        {program(), R"({"program":[]})"},
        {tuple(i(1), i(2)), "[1,2]"},
        {tuple(), "[]"},
        {IR::make_set(node_list(i(3))), R"({"set":[3]})"},
        {IR::make_dict([] {
             // A key can be a node of another kind than String, which a JSON member name could not
             // hold, so entries are printed as [key, value] pairs.
             std::vector<DictEntry> entries;
             entries.push_back({s("k"), i(1)});
             return entries;
         }()),
         R"({"dict":[["k",1]]})"},
        {call(ref("f"), i(1)), R"({"args":[1],"call":{"ref":"f"},"kwargs":{}})"},
        {IR::make_pattern_literal(i(4)), R"({"pat_lit":4})"},
        {IR::make_pattern_var("v"), R"({"pat_var":"v"})"},
        {IR::pattern_wildcard(), "\"_\""},
        {IR::make_pattern_or(node_list(i(1), i(2))), R"({"pat_or":[1,2]})"},
        {IR::make_pattern_tuple(node_list(IR::pattern_wildcard())), R"({"pat_tuple":["_"]})"},
        {IR::make_pattern_struct(pattern_struct(std::nullopt)),
         R"({"pat_struct":{"fields":["y","x"],"name":"Point","variant":null}})"},
        {IR::make_pattern_struct(pattern_struct("Some")),
         R"({"pat_struct":{"fields":["y","x"],"name":"Point","variant":"Some"}})"},
        {IR::make_pattern_enum("Color", "Red"), R"({"pat_enum":{"enum":"Color","variant":"Red"}})"},
        {IR::make_slice(i(1), IR::none(), i(2)), R"({"slice":[1,null,2]})"},
        {IR::make_broadcast(broadcast(false, false)), R"({"broadcast":"NDMap","operator":{"id":"+"}})"},
        {IR::make_broadcast(broadcast(true, true)),
         R"({"broadcast":"NDMap","operand":1,"operator":{"id":"+"},"target":{"ref":"xs"}})"},
    };
    for (const auto& [tree, expected] : cases) EXPECT_EQ(minified(tree), expected) << ir_debug_text(tree);
}

TEST(CompactJson, OpAndCallShowPositionsAndTailOnlyWhenTheySaySomething) {
    // The position is left out only if both ends are 0: [7,0] is still printed, though its end
    // lies before its start. A false tail mark is left out as well, whereas "args" and "kwargs"
    // stay even when they are empty.
    const std::pair<IR, const char*> cases[] = {
        {op_at(IROpCode::Add, 0, 5, false, i(1), ref("x", 4, 5)), R"({"args":[1,{"ref":"x"}],"kwargs":{},"op":"Add","pos":[0,5]})"},
        {op_at(IROpCode::Add, 0, 0, true, i(1), ref("x", 4, 5)), R"({"args":[1,{"ref":"x"}],"kwargs":{},"op":"Add","tail":true})"},
        {op_at(IROpCode::Nop, 0, 3, false), R"({"args":[],"kwargs":{},"op":"Nop","pos":[0,3]})"},
        {op_at(IROpCode::Nop, 7, 0, false), R"({"args":[],"kwargs":{},"op":"Nop","pos":[7,0]})"},
        {op(IROpCode::Nop), R"({"args":[],"kwargs":{},"op":"Nop"})"},
        {[] {
             // The position and tail mark are set after the node is built, since the call helper
             // takes just the function and its arguments.
             IR node = call(ref("f"));
             node.call().tail = true;
             node.call().start_byte = 2;
             node.call().end_byte = 9;
             return node;
         }(),
         R"({"args":[],"call":{"ref":"f"},"kwargs":{},"pos":[2,9],"tail":true})"},
    };
    for (const auto& [tree, expected] : cases) EXPECT_EQ(minified(tree), expected) << ir_debug_text(tree);
}

TEST(CompactJson, KeywordsAreSortedByKey) {
    // The inner with_kwarg runs first, so "b" goes in before "a" and the expected order can only
    // come from sorting.
    IR node = with_kwarg(with_kwarg(op(IROpCode::Call), "b", i(2)), "a", i(1));
    EXPECT_EQ(minified(node), R"({"args":[],"kwargs":{"a":1,"b":2},"op":"Call"})");
    IR called = with_kwarg(with_kwarg(call(ref("f")), "zeta", i(2)), "Alpha", i(1));
    EXPECT_EQ(minified(called), R"({"args":[],"call":{"ref":"f"},"kwargs":{"Alpha":1,"zeta":2}})");
}

TEST(CompactJson, IndentedLayoutPutsOneItemOnALine) {
    EXPECT_EQ(indented(op_at(IROpCode::Add, 0, 5, false, i(1), ref("x", 4, 5))),
              "{\n"
              "  \"args\": [\n"
              "    1,\n"
              "    {\n"
              "      \"ref\": \"x\"\n"
              "    }\n"
              "  ],\n"
              "  \"kwargs\": {},\n"
              "  \"op\": \"Add\",\n"
              "  \"pos\": [\n"
              "    0,\n"
              "    5\n"
              "  ]\n"
              "}");
    // A scalar at the root gets no line break, and an empty array stays closed on one line.
    EXPECT_EQ(indented(i(7)), "7");
    EXPECT_EQ(indented(tuple()), "[]");
    EXPECT_EQ(indented(program(tuple(i(1)))), "{\n  \"program\": [\n    [\n      1\n    ]\n  ]\n}");
}

// Wraps the tree in a one-element tuple per level, so a depth of 2 gives [[0]]. Working from the
// inside out keeps the builder itself free of recursion.
IR nested_tuples(int depth) {
    IR tree = i(0);
    for (int level = 0; level < depth; ++level) tree = tuple(std::move(tree));
    return tree;
}

TEST(CompactJson, DeepTreesNeedNoNativeRecursion) {
    constexpr int kDepth = 100000;
    // The tree is a temporary, so building, converting, printing and destroying it all happen
    // within this statement, and each step has to cope with 100000 levels.
    const std::string text = minified(nested_tuples(kDepth));
    // One opening and one closing bracket per level plus the digit make 200001 characters. The
    // check is an ASSERT because substr below throws if the text is shorter than its start
    // position.
    ASSERT_EQ(text.size(), 2 * kDepth + 1);
    EXPECT_EQ(text.substr(0, 3), "[[[");
    // The last opening bracket is at index 99999, directly before the digit.
    EXPECT_EQ(text.substr(kDepth - 1, 3), "[0]");
    // The indentation stops growing at the deepest indented level: every line of the indented
    // text is short, so the text stays linear in the size of the tree.
    constexpr int kPrettyDepth = 10000;
    const std::string pretty = indented(nested_tuples(kPrettyDepth));
    // A line break followed by the widest indentation the printer may produce, at two spaces per
    // level.
    const std::string deepest = "\n" + std::string(2 * morvel::kMaxIndentLevels, ' ');
    EXPECT_NE(pretty.find(deepest + "0\n"), std::string::npos);
    EXPECT_NE(pretty.find(deepest + "[\n"), std::string::npos);
    // One more space after the deepest indentation would mean that the cap had been passed
    // somewhere.
    EXPECT_EQ(pretty.find(deepest + " "), std::string::npos);
    // The text has 20001 lines: 10000 opening, 10000 closing and one with the digit. Each may take
    // the widest indentation plus three characters. Without the cap the indentation alone would
    // come to about 200 million spaces.
    EXPECT_LE(pretty.size(), (2 * morvel::kMaxIndentLevels + 3) * (2 * kPrettyDepth + 1));
    // The cap must limit the spaces printed, not the level being counted. If the count itself
    // stopped at the cap, the closing brackets would reach column 0 too early and this ending
    // would be wrong.
    EXPECT_EQ(pretty.substr(pretty.size() - 6), "\n  ]\n]");
}

}  // namespace compact_json_test
