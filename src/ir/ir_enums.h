// The small enumerations of the IR: node kinds, operator codes, broadcast types and pragma
// kinds, with their display names and name lookups. Each list is spelled once, in its .def
// file; the enums, the name tables and the tests are all expanded from those files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::ir {

enum class IRKind : uint8_t {
#define MORVEL_IR_KIND(name, index) name = index,
#include "ir/ir_kinds.def"
#undef MORVEL_IR_KIND
};

inline constexpr size_t kIrKindCount = 0
#define MORVEL_IR_KIND(name, index) +1
#include "ir/ir_kinds.def"
#undef MORVEL_IR_KIND
    ;

inline constexpr std::array<std::string_view, kIrKindCount> kIrKindNames = {
#define MORVEL_IR_KIND(name, index) #name,
#include "ir/ir_kinds.def"
#undef MORVEL_IR_KIND
};

enum class IROpCode : uint8_t {
#define MORVEL_IR_OPERATOR(name, value, ...) name = value,
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
};

inline constexpr size_t kIrOpcodeCount = 0
#define MORVEL_IR_OPERATOR(name, value, ...) +1
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
    ;

// Indexed by value minus 1.
inline constexpr std::array<std::string_view, kIrOpcodeCount> kIrOpcodeNames = {
#define MORVEL_IR_OPERATOR(name, value, ...) #name,
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
};

enum class BroadcastType : uint8_t {
#define MORVEL_BROADCAST_TYPE(name, value) name = value,
#include "ir/broadcast_types.def"
#undef MORVEL_BROADCAST_TYPE
};

inline constexpr size_t kBroadcastTypeCount = 0
#define MORVEL_BROADCAST_TYPE(name, value) +1
#include "ir/broadcast_types.def"
#undef MORVEL_BROADCAST_TYPE
    ;

inline constexpr std::array<std::string_view, kBroadcastTypeCount> kBroadcastTypeNames = {
#define MORVEL_BROADCAST_TYPE(name, value) #name,
#include "ir/broadcast_types.def"
#undef MORVEL_BROADCAST_TYPE
};

enum class PragmaType : uint8_t {
#define MORVEL_PRAGMA_TYPE(name, value, directive, upper) name = value,
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
};

// The directive names of the known pragma kinds, in ascending kind order: the one list that the
// analysis checks programs against and that the engine module hands to Python.
inline constexpr std::size_t kPragmaDirectiveCount = 12;
inline constexpr std::array<std::string_view, kPragmaDirectiveCount> kPragmaDirectives = [] {
    std::array<std::string_view, kPragmaDirectiveCount> names{};
    std::size_t count = 0;
#define MORVEL_PRAGMA_TYPE(name, value, directive, upper) \
    if (std::string_view(directive).size() != 0) names[count++] = directive;
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
    return names;
}();

// Display names. An out-of-range value (only reachable through a cast) displays as "?".
std::string_view ir_kind_name(IRKind kind);
std::string_view ir_opcode_name(IROpCode code);
std::string_view broadcast_type_name(BroadcastType type);
// The display name of a pragma kind by its value; nothing for 0, 9 and values above 14.
std::optional<std::string_view> pragma_type_name(uint8_t value);

// Checked conversions from stored bytes.
std::optional<IRKind> ir_kind_from_index(uint64_t index);
std::optional<IROpCode> ir_opcode_from_byte(uint64_t value);
std::optional<BroadcastType> broadcast_type_from_byte(uint64_t value);

// Lookups by exact (case-sensitive) display name.
std::optional<IRKind> ir_kind_from_name(std::string_view name);
std::optional<IROpCode> ir_opcode_from_name(std::string_view name);
std::optional<BroadcastType> broadcast_type_from_name(std::string_view name);

}  // namespace morvel::ir
