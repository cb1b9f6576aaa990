// The texts of IRNode: the repr of every kind, with its escaped strings and plain floats, and
// the compact JSON text that str() and to_json() share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/repr_text.h"
#include "ir/ir_json_compact.h"
#include "ir/python/py_ir_node.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel::ir;
using namespace irt;

// Takes the tree by value and hands it over to the IRNode. Table loops over const pairs cannot
// move from their entries, so they pass clone_ir(tree) instead.
std::string repr_of(IR tree) { return IRNode(std::move(tree)).repr(); }

TEST(IRNodeRepr, ScalarsShowTheirValue) {
    // Floats appear in plain decimal notation with no exponent and no trailing ".0": 1e-7 becomes
    // 0.0000001, and 1.0 becomes 1, which reads the same as an integer. None is capitalised while
    // the booleans are lower case. An identifier and a ref carry a prefix, and the positions 1 and
    // 6 of the ref are left out.
    const std::pair<IR, const char*> cases[] = {
        {i(-42), "IRNode(-42)"},
        {f(1.0), "IRNode(1)"},
        {f(2.5), "IRNode(2.5)"},
        {f(1e-7), "IRNode(0.0000001)"},
        {f(1e17), "IRNode(100000000000000000)"},
        {f(std::nan("")), "IRNode(NaN)"},
        {f(std::numeric_limits<double>::infinity()), "IRNode(inf)"},
        {f(-std::numeric_limits<double>::infinity()), "IRNode(-inf)"},
        {b(true), "IRNode(true)"},
        {b(false), "IRNode(false)"},
        {IR::none(), "IRNode(None)"},
        {s("a\nb"), "IRNode(\"a\\nb\")"},
        {id("count"), "IRNode(id=count)"},
        {ref("total", 1, 6), "IRNode(ref=total)"},
    };
    for (const auto& [tree, expected] : cases) EXPECT_EQ(IRNode(clone_ir(tree)).repr(), expected);
}

TEST(IRNodeRepr, StringsEscapeWhatAReaderCouldNotSee) {
    const std::pair<std::string, const char*> cases[] = {
        {"it's \"q\" \\", R"(IRNode("it's \"q\" \\"))"},
        {std::string("\0\t\r", 3), R"(IRNode("\0\t\r"))"},
        {"\x01\x7f", R"(IRNode("\u{1}\u{7f}"))"},
        {"caf\xc3\xa9", "IRNode(\"caf\xc3\xa9\")"},
        // A combining acute accent and a zero-width space.
        {"e\xcc\x81", R"(IRNode("e\u{301}"))"},
        {"a\xe2\x80\x8b", R"(IRNode("a\u{200b}"))"},
        {"\xff", R"(IRNode("\xff"))"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(repr_of(s(text)), expected);
}

TEST(IRNodeRepr, SourceMapStyleKeepsCombiningCharacters) {
    std::string out;
    append_repr_quoted(out, "e\xcc\x81\n", CombiningEscape::Keep);
    EXPECT_EQ(out, "\"e\xcc\x81\\n\"");
}

TEST(IRNodeRepr, ContainersShowTheirCounts) {
    // Only Op, Call, List, Tuple and Program show a count, and the one for Call leaves out the
    // callee. A Set of two elements and an empty one therefore share one text.
    const std::pair<IR, const char*> cases[] = {
        {op(IROpCode::Add, i(1), i(2)), "IRNode(Add, 2 args)"},
        {op(IROpCode::Nop), "IRNode(Nop, 0 args)"},
        {list(i(1), i(2), i(3)), "IRNode(List, 3 items)"},
        {program(i(1)), "IRNode(Program, 1 stmts)"},
        {tuple(), "IRNode(Tuple, 0 items)"},
        {tuple(i(1), i(2)), "IRNode(Tuple, 2 items)"},
        {call(ref("f"), i(1), i(2)), "IRNode(Call, 2 args)"},
        {IR::make_set(node_list(i(1), i(2))), "IRNode(Set)"},
        {IR::make_set({}), "IRNode(Set)"},
        {IR::make_bytes("ab"), "IRNode(Bytes)"},
        {IR::make_decimal("1.5"), "IRNode(Decimal)"},
        {IR::make_imaginary("2j"), "IRNode(Imaginary)"},
        {IR::make_dict({}), "IRNode(Dict)"},
        {IR::make_pattern_literal(i(1)), "IRNode(PatternLiteral)"},
        {IR::make_pattern_var("v"), "IRNode(PatternVar)"},
        {IR::pattern_wildcard(), "IRNode(PatternWildcard)"},
        {IR::make_pattern_or({}), "IRNode(PatternOr)"},
        {IR::make_pattern_tuple({}), "IRNode(PatternTuple)"},
        {IR::make_pattern_struct({}), "IRNode(PatternStruct)"},
        {IR::make_pattern_enum("E", "V"), "IRNode(PatternEnum)"},
        {IR::make_slice(i(0), i(1), i(1)), "IRNode(Slice)"},
        {IR::make_broadcast({}), "IRNode(Broadcast)"},
    };
    for (const auto& [tree, expected] : cases) EXPECT_EQ(IRNode(clone_ir(tree)).repr(), expected);
}

TEST(IRNodeJson, ToJsonIsTheIndentedCompactForm) {
    IR tree = with_kwarg(op_at(IROpCode::Add, 0, 0, true, f(2.0), s("_")), "k", IR::none());
    // Clones because the next check still needs the tree, which it then moves away.
    EXPECT_EQ(IRNode(clone_ir(tree)).to_json(), print_compact_json_pretty(ir_to_compact_value(tree)));
    // The literal text pins the layout, which the comparison above could not do if both of its
    // sides changed together. The float keeps its ".0" here, unlike in the repr, and the zero
    // positions do not appear.
    EXPECT_EQ(IRNode(std::move(tree)).to_json(),
              "{\n  \"args\": [\n    2.0,\n    \"_\"\n  ],\n  \"kwargs\": {\n    \"k\": null\n  },\n"
              "  \"op\": \"Add\",\n  \"tail\": true\n}");
}

}  // namespace
