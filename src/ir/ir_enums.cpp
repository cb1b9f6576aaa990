// Name tables and checked conversions of the IR enumerations.
#include "ir/ir_enums.h"

namespace morvel::ir {
namespace {

// The tables are indexed by value, so every .def list must be dense and in value order.
#define MORVEL_IR_KIND(name, index) \
    static_assert(kIrKindNames[index] == #name, "ir_kinds.def must be dense and in index order");
#include "ir/ir_kinds.def"
#undef MORVEL_IR_KIND

// Opcodes start at 1 and the table at 0, hence value - 1. The value >= 1 test comes first, so a 0
// in the list fails there and never reaches the index.
#define MORVEL_IR_OPERATOR(name, value, ...) \
    static_assert(value >= 1 && kIrOpcodeNames[value - 1] == #name, "operators.def must run 1, 2, ... in order");
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR

#define MORVEL_BROADCAST_TYPE(name, value) \
    static_assert(kBroadcastTypeNames[value] == #name, "broadcast_types.def must be dense and in order");
#include "ir/broadcast_types.def"
#undef MORVEL_BROADCAST_TYPE

// Adding or removing an entry in one of these lists stops the build until the count here is
// changed as well.
static_assert(kIrKindCount == 27 && kIrOpcodeCount == 72 && kBroadcastTypeCount == 6);

constexpr std::string_view kInvalidName = "?";

constexpr std::array<std::string_view, 14> kPragmaTypeNames = [] {
    std::array<std::string_view, 14> names{};
#define MORVEL_PRAGMA_TYPE(name, value, directive, upper) names[value - 1] = #name;
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
    return names;
}();

// Returns the table position of the first exact match, not the enum value; callers whose enum
// starts at 1 must add the offset.
template <size_t N>
std::optional<size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

}  // namespace

std::string_view ir_kind_name(IRKind kind) {
    auto i = static_cast<size_t>(kind);
    return i < kIrKindCount ? kIrKindNames[i] : kInvalidName;
}

std::string_view ir_opcode_name(IROpCode code) {
    auto v = static_cast<size_t>(code);
    // Testing v >= 1 first keeps a code of 0 from wrapping v - 1 to a huge index.
    return v >= 1 && v <= kIrOpcodeCount ? kIrOpcodeNames[v - 1] : kInvalidName;
}

std::string_view broadcast_type_name(BroadcastType type) {
    auto v = static_cast<size_t>(type);
    return v < kBroadcastTypeCount ? kBroadcastTypeNames[v] : kInvalidName;
}

std::optional<std::string_view> pragma_type_name(uint8_t value) {
    // The range tests must precede the table access. The last test catches gaps inside the range,
    // such as 9.
    if (value < 1 || value > kPragmaTypeNames.size() || kPragmaTypeNames[value - 1].empty()) return std::nullopt;
    return kPragmaTypeNames[value - 1];
}

std::optional<IRKind> ir_kind_from_index(uint64_t index) {
    // Compared at full width before the cast: narrowed first, 256 would turn into 0 and pass as a
    // valid kind.
    if (index >= kIrKindCount) return std::nullopt;
    return static_cast<IRKind>(index);
}

std::optional<IROpCode> ir_opcode_from_byte(uint64_t value) {
    // With 72 opcodes, 1 to 72 pass while 0 and 73 are rejected.
    if (value < 1 || value > kIrOpcodeCount) return std::nullopt;
    return static_cast<IROpCode>(value);
}

std::optional<BroadcastType> broadcast_type_from_byte(uint64_t value) {
    // Broadcast types start at 0, so 0 to 5 pass and 6 is the first value rejected.
    if (value >= kBroadcastTypeCount) return std::nullopt;
    return static_cast<BroadcastType>(value);
}

std::optional<IRKind> ir_kind_from_name(std::string_view name) {
    if (auto i = index_of(kIrKindNames, name)) return static_cast<IRKind>(*i);
    return std::nullopt;
}

std::optional<IROpCode> ir_opcode_from_name(std::string_view name) {
    // Undoes the table's offset: a match at position 0 is opcode 1.
    if (auto i = index_of(kIrOpcodeNames, name)) return static_cast<IROpCode>(*i + 1);
    return std::nullopt;
}

std::optional<BroadcastType> broadcast_type_from_name(std::string_view name) {
    if (auto i = index_of(kBroadcastTypeNames, name)) return static_cast<BroadcastType>(*i);
    return std::nullopt;
}

}  // namespace morvel::ir
