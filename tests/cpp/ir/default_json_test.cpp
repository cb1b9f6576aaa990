// The default JSON form: the text of every node kind, both layouts, float and string tokens,
// the depth guard, and reading back what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/indentation.h"
#include "ir/ir_json_default.h"
#include "ir/ir_json_reader.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace default_json_test {

using namespace morvel::ir;
using namespace irt;

// Checks the JSON text that the two writers give for hand-built trees, then reads that text back
// and compares the result with the source tree. The exact-text tests use two wrappers that record
// a failed write as a test failure and return an empty string, so they do not ask a failed result
// for its value. Later tests nest lists to reach the indentation cap and the depth limit. Each
// test builds its own trees, so they share no state and need no order.
std::string minified(const IR& tree) {
    auto written = write_ir_json(tree);
    EXPECT_TRUE(written.ok());
    return written.ok() ? written.value() : std::string();
}

std::string indented(const IR& tree) {
    auto written = write_ir_json_pretty(tree);
    EXPECT_TRUE(written.ok());
    return written.ok() ? written.value() : std::string();
}

IR sample_op() { return op_at(IROpCode::Add, 0, 5, false, i(1), ref("x", 4, 5)); }

TEST(DefaultJson, EveryKindHasItsTaggedText) {
    std::vector<std::pair<IR, std::string>> cases;
    auto add = [&](IR tree, std::string text) { cases.emplace_back(std::move(tree), std::move(text)); };
    add(i(-7), R"({"Int":-7})");
    add(f(2.5), R"({"Float":2.5})");
    add(s("a\tb\x01\xC3\xA9\"\\"), R"({"String":"a\tb\u0001é\"\\"})");
    // The length is given because the leading zero byte would otherwise end the C string and leave
    // no bytes.
    add(IR::make_bytes(std::string("\x00\xFF", 2)), R"({"Bytes":[0,255]})");
    add(IR::make_bytes(""), R"({"Bytes":[]})");
    add(b(false), R"({"Bool":false})");
    add(IR::none(), R"("None")");
    add(IR::make_decimal("1.10"), R"({"Decimal":"1.10"})");
    add(IR::make_text(IRKind::BigInt, "18446744073709551616"), R"({"BigInt":"18446744073709551616"})");
    add(IR::make_imaginary("2.5"), R"({"Imaginary":"2.5"})");
    add(sample_op(),
        R"({"Op":{"opcode":"Add","args":[{"Int":1},{"Ref":["x",4,5]}],"kwargs":{},"tail":false,"start_byte":0,"end_byte":5}})");
    add(op(IROpCode::Nop), R"({"Op":{"opcode":"Nop","args":[],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}})");
    add(id("n"), R"({"Identifier":"n"})");
    add(ref("name"), R"({"Ref":["name",-1,-1]})");
    add(list(i(1)), R"({"List":[{"Int":1}]})");
    add(program(), R"({"Program":[]})");
    add(tuple(i(1), i(2)), R"({"Tuple":[{"Int":1},{"Int":2}]})");
    {
        // A JSON object key must be a string, but a dict key here is a node, so each entry becomes
        // a two-element array.
        std::vector<DictEntry> entries;
        entries.push_back({s("k"), i(2)});
        add(IR::make_dict(std::move(entries)), R"({"Dict":[[{"String":"k"},{"Int":2}]]})");
    }
    add(IR::make_set(node_list(i(3))), R"({"Set":[{"Int":3}]})");
    {
        // Call writes its positions before tail, while Op writes tail first.
        CallNode c;
        c.func = id("f");
        c.args = node_list(i(1));
        c.start_byte = 7;
        c.end_byte = 19;
        c.tail = true;
        add(IR::make_call(std::move(c)),
            R"({"Call":{"func":{"Identifier":"f"},"args":[{"Int":1}],"kwargs":{},"start_byte":7,"end_byte":19,"tail":true}})");
    }
    add(IR::make_pattern_literal(i(5)), R"({"PatternLiteral":{"Int":5}})");
    add(IR::make_pattern_var("v"), R"({"PatternVar":"v"})");
    add(IR::pattern_wildcard(), R"("PatternWildcard")");
    add(IR::make_pattern_or(node_list(IR::pattern_wildcard())), R"({"PatternOr":["PatternWildcard"]})");
    add(IR::make_pattern_tuple(node_list(IR::make_pattern_var("a"))), R"({"PatternTuple":[{"PatternVar":"a"}]})");
    add(IR::make_pattern_struct({"Point", std::nullopt, {"x", "y"}}),
        R"({"PatternStruct":{"name":"Point","variant":null,"fields":["x","y"]}})");
    add(IR::make_pattern_struct({"Shape", std::string("Circle"), {}}),
        R"({"PatternStruct":{"name":"Shape","variant":"Circle","fields":[]}})");
    add(IR::make_pattern_enum("Color", "Red"), R"({"PatternEnum":{"enum_name":"Color","variant_name":"Red"}})");
    add(IR::make_slice(i(1), IR::none(), i(2)), R"({"Slice":{"start":{"Int":1},"stop":"None","step":{"Int":2}}})");
    {
        // The unset target and operand become null, which differs from a None node, written as the
        // string "None".
        BroadcastNode bc;
        bc.operator_ = id("f");
        bc.broadcast_type = BroadcastType::NDMap;
        add(IR::make_broadcast(std::move(bc)),
            R"({"Broadcast":{"target":null,"operator":{"Identifier":"f"},"operand":null,"broadcast_type":"NDMap"}})");
    }
    {
        BroadcastNode bc;
        bc.target = id("xs");
        bc.operator_ = s("+");
        bc.operand = i(1);
        bc.broadcast_type = BroadcastType::If;
        add(IR::make_broadcast(std::move(bc)),
            R"({"Broadcast":{"target":{"Identifier":"xs"},"operator":{"String":"+"},"operand":{"Int":1},"broadcast_type":"If"}})");
    }
    for (const auto& [tree, text] : cases) EXPECT_EQ(minified(tree), text);
}

TEST(DefaultJson, FloatsKeepAPointAndSwitchToExponentsFarFromOne) {
    // Both switch points are held from each side: 1e15 is written out in full with .0 but 1e16
    // gets an exponent, and 0.00001 stays positional but 1e-6 does not. JSON has no NaN or
    // infinity, so both become null.
    const std::pair<double, const char*> cases[] = {
        {1e16, R"({"Float":1e+16})"},
        {1e15, R"({"Float":1000000000000000.0})"},
        {1e-6, R"({"Float":1e-6})"},
        {0.00001, R"({"Float":0.00001})"},
        {-0.0, R"({"Float":-0.0})"},
        {1.5e20, R"({"Float":1.5e+20})"},
        {std::numeric_limits<double>::quiet_NaN(), R"({"Float":null})"},
        {-std::numeric_limits<double>::infinity(), R"({"Float":null})"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(minified(f(value)), text) << value;
}

TEST(DefaultJson, KeywordsKeepInsertionOrder) {
    // The keys go in as b, then a, so a writer that sorted them would fail.
    IR node = op(IROpCode::Call, id("f"));
    node.op().kwargs.insert("b", i(1));
    node.op().kwargs.insert("a", i(2));
    EXPECT_EQ(minified(node),
              R"({"Op":{"opcode":"Call","args":[{"Identifier":"f"}],"kwargs":{"b":{"Int":1},"a":{"Int":2}},"tail":false,"start_byte":0,"end_byte":0}})");
}

TEST(DefaultJson, IndentedLayoutPutsOneItemPerLine) {
    // Each level adds two spaces. Empty arrays and objects stay closed on their key's line, and no
    // newline follows the last brace.
    const std::pair<IR, std::string> cases[] = {
        {sample_op(),
         "{\n  \"Op\": {\n    \"opcode\": \"Add\",\n    \"args\": [\n      {\n        \"Int\": 1\n      },\n"
         "      {\n        \"Ref\": [\n          \"x\",\n          4,\n          5\n        ]\n      }\n    ],\n"
         "    \"kwargs\": {},\n    \"tail\": false,\n    \"start_byte\": 0,\n    \"end_byte\": 5\n  }\n}"},
        {i(7), "{\n  \"Int\": 7\n}"},
        {IR::none(), "\"None\""},
        {list(), "{\n  \"List\": []\n}"},
    };
    for (const auto& [tree, text] : cases) EXPECT_EQ(indented(tree), text);
}

TEST(DefaultJson, WrittenTextReadsBackToAnEqualTree) {
    for (const IrSample& sample : ir_samples()) {
        // Such floats are written as null, which the reader refuses. Only the root is checked, so
        // a sample holding one deeper down would fail below.
        if (sample.tree.is(IRKind::Float) && !std::isfinite(sample.tree.as_float())) continue;
        for (bool pretty : {false, true}) {
            auto text = pretty ? write_ir_json_pretty(sample.tree) : write_ir_json(sample.tree);
            ASSERT_TRUE(text.ok()) << sample.name;
            auto read = read_ir_json(text.value());
            ASSERT_TRUE(read.ok()) << sample.name << ": " << read.error().text();
            EXPECT_TRUE(IrEqual(read.value(), sample.tree)) << sample.name;
        }
    }
}

// In {"Float":null} the word null spans columns 10 to 13, so the error points at its last letter.
TEST(DefaultJson, NonFiniteFloatDoesNotReadBack) {
    auto read = read_ir_json(minified(f(std::numeric_limits<double>::infinity())));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), "invalid type: unit value, expected f64 at line 1 column 13");
}

// The count includes the Int at the bottom, so the loop starts at 1: nested_lists(3) is an Int
// inside two lists.
IR nested_lists(size_t levels) {
    IR tree = i(0);
    for (size_t k = 1; k < levels; ++k) tree = list(std::move(tree));
    return tree;
}

// The widest indentation of any line of the text, and its number of lines.
std::pair<size_t, size_t> widest_indentation(const std::string& text) {
    size_t widest = 0;
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        // The last line has no newline, so find gives npos and min turns that into the text size.
        const size_t end = std::min(text.find('\n', start), text.size());
        widest = std::max(widest, text.find_first_not_of(' ', start) - start);
        ++lines;
        start = end + 1;
    }
    return {widest, lines};
}

TEST(DefaultJson, IndentationStopsGrowingAndTheTextStillReadsBack) {
    // Each list is two levels of JSON ({"List": [ ... ]}), so these lines would go far deeper.
    const std::string deep = indented(nested_lists(kMaxIrDepth));
    const auto [widest, lines] = widest_indentation(deep);
    EXPECT_EQ(widest, 2 * morvel::kMaxIndentLevels);
    // Allows each line the capped indentation plus 12 characters. The longest content, "List": [,
    // takes 9 and its newline one more, so the size grows with the number of lines, not with the
    // square of the depth.
    EXPECT_LE(deep.size(), lines * (2 * morvel::kMaxIndentLevels + 12));
    // Past the cap the text is still JSON; the reader's own nesting limit allows this depth.
    const IR tree = nested_lists(40);
    // The 39 lists take two JSON levels each and the Int object one more, 79 in all, which must be
    // enough to reach the cap.
    const std::string text = indented(tree);
    EXPECT_EQ(widest_indentation(text).first, 2 * morvel::kMaxIndentLevels);
    auto read = read_ir_json(text);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(IrEqual(read.value(), tree));
}

TEST(DefaultJson, TreesDeeperThanTheLimitAreRefused) {
    auto chain = [](size_t levels) {
        IR tree = i(0);
        for (size_t k = 1; k < levels; ++k) tree = list(std::move(tree));
        return tree;
    };
    EXPECT_TRUE(write_ir_json(chain(kMaxIrDepth)).ok());
    for (bool pretty : {false, true}) {
        // The limit counts tree levels, not JSON levels: the accepted tree above already nests
        // about twice as deep in JSON.
        IR deep = chain(kMaxIrDepth + 1);
        auto written = pretty ? write_ir_json_pretty(deep) : write_ir_json(deep);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message, "IR tree nested deeper than 1000 levels");
    }
}

}  // namespace default_json_test
