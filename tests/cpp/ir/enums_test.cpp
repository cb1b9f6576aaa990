// Numbers and display names of node kinds, operator codes, broadcast types and pragma kinds.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "ir/ir_enums.h"

namespace enums_test {

using namespace morvel::ir;

// Holds the numbers and names of the IR enums to fixed values, since a changed number or a
// reordered table would alter what stored or exchanged codes mean. Name tables are joined into one
// string and compared whole, so a missing, extra or moved name shows at once. For opcodes and node
// kinds, the .def lists are also expanded into one group of checks per row, which ties number,
// name and both lookups together.
template <class Names>
std::string joined(const Names& names) {
    std::string out;
    for (auto name : names) {
        if (!out.empty()) out += ' ';
        out += name;
    }
    return out;
}

TEST(IrEnums, OpcodeNamesAreTheSeventyTwoInValueOrder) {
    EXPECT_EQ(kIrOpcodeCount, 72u);
    EXPECT_EQ(joined(kIrOpcodeNames),
              "Add Sub Mul FloorDiv Mod Pow Neg Pos Eq Ne Lt Le Gt Ge Not BAnd BOr BXor BNot LShift RShift "
              "GetAttr SetAttr GetItem SetItem Broadcast NdRecursion NdMap NdEmptyTopos Nop Breakpoint Div "
              "TrueDiv And Or In NotIn Is IsNot NullCoalesce Slice ListLiteral TupleLiteral SetLiteral "
              "DictLiteral Fstring Push Pop PushPeek OpIf OpWhile OpFor OpMatch OpBlock OpReturn OpBreak "
              "OpContinue OpTry OpRaise ExcInfo Call OpLambda FnDef SetLocals OpStruct TraitDef EnumDef "
              "Pragma TypeOf Globals Locals UnionDef");
}

TEST(IrEnums, EveryOpcodeDisplaysAndLooksUpByItsNameAndByte) {
    size_t seen = 0;
// The include below expands this macro once per row of the list. The row's name serves both as the
// enumerator and, through #name, as the expected text, and the trailing dots take up the columns
// not needed here.
#define MORVEL_IR_OPERATOR(name, value, ...)                                             \
    EXPECT_EQ(static_cast<int>(IROpCode::name), value);                           \
    EXPECT_EQ(ir_opcode_name(IROpCode::name), #name);                             \
    EXPECT_EQ(ir_opcode_from_name(#name), IROpCode::name);                        \
    EXPECT_EQ(ir_opcode_from_byte(value), IROpCode::name);                        \
    ++seen;
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
    // Without this count, a list that expanded to nothing would pass with no checks made.
    EXPECT_EQ(seen, 72u);
}

TEST(IrEnums, OpcodeNumbersThatOtherCodeRelyOn) {
    EXPECT_EQ(static_cast<int>(IROpCode::Not), 15);
    EXPECT_EQ(static_cast<int>(IROpCode::And), 34);
    EXPECT_EQ(static_cast<int>(IROpCode::OpIf), 50);
    EXPECT_EQ(static_cast<int>(IROpCode::OpContinue), 57);
    EXPECT_EQ(static_cast<int>(IROpCode::Call), 61);
    EXPECT_EQ(static_cast<int>(IROpCode::Pragma), 68);
    EXPECT_EQ(static_cast<int>(IROpCode::UnionDef), 72);
}

TEST(IrEnums, OpcodeLookupsRejectWhatIsNotAnOpcode) {
    // Opcode values run from 1 to 72, so 0 and 73 are the nearest numbers outside on either side.
    EXPECT_EQ(ir_opcode_from_byte(0), std::nullopt);
    EXPECT_EQ(ir_opcode_from_byte(73), std::nullopt);
    // Cut down to eight bits, 257 would become 1 and be taken for Add, so the lookup has to test
    // the full number.
    EXPECT_EQ(ir_opcode_from_byte(256 + 1), std::nullopt);
    EXPECT_EQ(ir_opcode_from_name("add"), std::nullopt);  // names are case-sensitive
    EXPECT_EQ(ir_opcode_from_name(""), std::nullopt);
    // A value outside the enum must give the fallback text and not index past the name table.
    EXPECT_EQ(ir_opcode_name(static_cast<IROpCode>(0)), "?");
    EXPECT_EQ(ir_opcode_name(static_cast<IROpCode>(73)), "?");
}

TEST(IrEnums, KindNamesAndIndexes) {
    EXPECT_EQ(kIrKindCount, 27u);
    EXPECT_EQ(joined(kIrKindNames),
              "Int Float String Bytes Bool None Decimal Imaginary Op Identifier Ref List Program Tuple Dict "
              "Set Call PatternLiteral PatternVar PatternWildcard PatternOr PatternTuple PatternStruct "
              "PatternEnum Slice Broadcast BigInt");
#define MORVEL_IR_KIND(name, index)                           \
    EXPECT_EQ(static_cast<int>(IRKind::name), index);         \
    EXPECT_EQ(ir_kind_name(IRKind::name), #name);             \
    EXPECT_EQ(ir_kind_from_name(#name), IRKind::name);        \
    EXPECT_EQ(ir_kind_from_index(index), IRKind::name);
#include "ir/ir_kinds.def"
#undef MORVEL_IR_KIND
    // Kinds count from 0, unlike opcodes, so the 27 kinds end at index 26 and 27 is the first one
    // refused.
    EXPECT_EQ(ir_kind_from_index(27), std::nullopt);
    EXPECT_EQ(ir_kind_from_name("int"), std::nullopt);
}

TEST(IrEnums, BroadcastTypes) {
    EXPECT_EQ(joined(kBroadcastTypeNames), "Binary Unary If Lambda NDMap NDRecursion");
    EXPECT_EQ(static_cast<int>(BroadcastType::If), 2);
    EXPECT_EQ(static_cast<int>(BroadcastType::NDRecursion), 5);
    EXPECT_EQ(broadcast_type_from_name("NDMap"), BroadcastType::NDMap);
    EXPECT_EQ(broadcast_type_from_byte(6), std::nullopt);
    EXPECT_EQ(broadcast_type_name(BroadcastType::Lambda), "Lambda");
}

TEST(IrEnums, PragmaTypeDisplayHasAHoleAtNine) {
    const std::pair<int, const char*> named[] = {
        {1, "Optimize"}, {2, "Warning"},   {3, "Inline"},     {4, "Pure"},       {5, "Cache"},
        {6, "Debug"},    {7, "Tco"},       {8, "Jit"},        {10, "NdMode"},    {11, "NdWorkers"},
        {12, "NdMemoize"}, {13, "NdBatchSize"}, {14, "Unknown"},
    };
    // The value is kept as an int so that a failure prints it as a number; a uint8_t would print
    // as a character.
    for (auto [value, name] : named) EXPECT_EQ(pragma_type_name(static_cast<uint8_t>(value)), name) << value;
    EXPECT_EQ(pragma_type_name(0), std::nullopt);
    EXPECT_EQ(pragma_type_name(9), std::nullopt);
    EXPECT_EQ(pragma_type_name(15), std::nullopt);
    EXPECT_EQ(static_cast<int>(PragmaType::NdMode), 10);
}

TEST(PragmaDirectives, OneNamePerKnownKindInKindOrder) {
    // These are the 13 named kinds without Unknown. The unused number 9 takes no slot, so after
    // jit the index no longer follows the kind number: nd_mode is kind 10 but sits at index 8.
    const std::array<std::string_view, 12> expected = {
        "optimize", "warning", "inline", "pure", "cache", "debug",
        "tco", "jit", "nd_mode", "nd_workers", "nd_memoize", "nd_batch_size",
    };
    EXPECT_EQ(kPragmaDirectives, expected);
    for (std::string_view name : kPragmaDirectives) EXPECT_FALSE(name.empty());
}

}  // namespace enums_test
