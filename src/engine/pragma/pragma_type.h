// The Python enum PragmaType: the kinds of pragma a program can write, numbered 1 to 8 and 10
// to 14 (9 is no kind). Each member is one object per process under two class attributes
// (PragmaType.NdMode and PragmaType.ND_MODE), and members compare equal to their numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "python/class_spec.h"

namespace morvel::engine::pragma {

enum class PragmaType : std::uint8_t {
#define MORVEL_PRAGMA_TYPE(name, value, directive) name = value,
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
};

// "Optimize", "NdMode", ...: the member's name as repr shows it.
std::string_view pragma_type_name(PragmaType type);

// The directive a kind is written as ("nd_mode"); empty for Unknown.
std::string_view pragma_type_directive(PragmaType type);

// The kind written as `directive` (exact text), if any.
std::optional<PragmaType> pragma_type_of_directive(std::string_view directive);

const py::EnumSpec& python_enum(py::Tag<PragmaType>);

}  // namespace morvel::engine::pragma
