// The one-line debug text of IR trees, with its float and string formats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "ir/debug_format.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel::ir;
using namespace irt;

// The formatter appends to a string owned by the caller, so the helper starts from an empty one to
// get the number's text alone.
std::string float_text(double value) {
    std::string out;
    append_debug_float(out, value);
    return out;
}

TEST(DebugText, FloatsUseShortestDigits) {
    // Plain notation covers 1e-4 to 1e15 here, and 1e-5 and 1e16 take an exponent. The JSON form
    // still writes 0.00001 plainly and puts a plus sign in "1e+16", so the two formatters are not
    // interchangeable. Infinities and NaN have names here, where JSON writes null.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},     {1.5, "1.5"},       {-2.0, "-2.0"},   {0.0, "0.0"},
        {-0.0, "-0.0"},   {0.1, "0.1"},       {1e15, "1000000000000000.0"},
        {1e16, "1e16"},   {1.5e-7, "1.5e-7"}, {1e-4, "0.0001"}, {1e-5, "1e-5"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

TEST(DebugText, StringsAreQuotedAndEscaped) {
    const std::pair<std::string, const char*> cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0", 1), "\"\\0\""},
        {"\x1B\x7F", "\"\\u{1b}\\u{7f}\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"\xFF", "\"\\xff\""},
    };
    for (const auto& [text, quoted] : cases) {
        std::string out;
        append_debug_quoted(out, text);
        EXPECT_EQ(out, quoted);
    }
}

TEST(DebugText, EveryKindHasItsForm) {
    std::vector<DictEntry> entries;
    entries.push_back({i(1), s("v")});
    // The operand stays unset, so the text shows None for it and wraps the target in Some. The
    // slice row also prints None for its stop, but there it is a real None node, which is why no
    // Some appears around its neighbours.
    BroadcastNode bc;
    bc.target = id("xs");
    bc.operator_ = s("+");
    bc.broadcast_type = BroadcastType::NDMap;
    // Text payloads are quoted, with the exception of BigInt, whose digits stand bare like those
    // of an Int. A Ref made without positions shows -1 for both, whereas an Op or Call without a
    // position shows 0.
    const std::pair<IR, const char*> cases[] = {
        {i(-5), "Int(-5)"},
        {f(2.5), "Float(2.5)"},
        {s("a"), "String(\"a\")"},
        {IR::make_bytes(std::string("\x00\xFF", 2)), "Bytes([0, 255])"},
        {b(false), "Bool(false)"},
        {IR::none(), "None"},
        {IR::make_decimal("1.10"), "Decimal(\"1.10\")"},
        {IR::make_text(IRKind::BigInt, "-9223372036854775809"), "BigInt(-9223372036854775809)"},
        {IR::make_imaginary("2"), "Imaginary(\"2\")"},
        {with_kwarg(op_at(IROpCode::Add, 0, 3, false, i(1), ref("x")), "k", b(true)),
         "Op { opcode: Add, args: [Int(1), Ref(\"x\", -1, -1)], kwargs: {\"k\": Bool(true)}, tail: false, "
         "start_byte: 0, end_byte: 3 }"},
        {id("n"), "Identifier(\"n\")"},
        {ref("x", 3, 4), "Ref(\"x\", 3, 4)"},
        {list(), "List([])"},
        {program(i(1), i(2)), "Program([Int(1), Int(2)])"},
        {tuple(i(1)), "Tuple([Int(1)])"},
        {IR::make_dict(std::move(entries)), "Dict([(Int(1), String(\"v\"))])"},
        {IR::make_set(node_list(i(1))), "Set([Int(1)])"},
        {call(id("f")), "Call { func: Identifier(\"f\"), args: [], kwargs: {}, start_byte: 0, end_byte: 0, tail: false }"},
        {IR::make_pattern_literal(i(1)), "PatternLiteral(Int(1))"},
        {IR::make_pattern_var("v"), "PatternVar(\"v\")"},
        {IR::pattern_wildcard(), "PatternWildcard"},
        {IR::make_pattern_or(node_list(IR::pattern_wildcard())), "PatternOr([PatternWildcard])"},
        {IR::make_pattern_tuple({}), "PatternTuple([])"},
        {IR::make_pattern_struct({"P", std::string("V"), {"x", "y"}}),
         "PatternStruct { name: \"P\", variant: Some(\"V\"), fields: [\"x\", \"y\"] }"},
        {IR::make_pattern_struct({"P", std::nullopt, {}}), "PatternStruct { name: \"P\", variant: None, fields: [] }"},
        {IR::make_pattern_enum("E", "A"), "PatternEnum { enum_name: \"E\", variant_name: \"A\" }"},
        {IR::make_slice(i(1), IR::none(), i(2)), "Slice { start: Int(1), stop: None, step: Int(2) }"},
        {IR::make_broadcast(std::move(bc)),
         "Broadcast { target: Some(Identifier(\"xs\")), operator: String(\"+\"), operand: None, broadcast_type: NDMap }"},
    };
    // Collects the kinds that have a row. PatternStruct has two rows, with and without a variant,
    // so counting rows would not give the number of kinds.
    std::set<IRKind> kinds;
    for (const auto& [node, text] : cases) {
        kinds.insert(node.kind());
        EXPECT_EQ(ir_debug_text(node), text);
    }
    // Fails as soon as a kind is counted in kIrKindCount but has no row above, so adding a kind
    // means adding its debug text here.
    EXPECT_EQ(kinds.size(), kIrKindCount);
}

}  // namespace
