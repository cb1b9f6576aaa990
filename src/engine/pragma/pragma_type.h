// The Python enum PragmaType: the kinds of pragma a program can write, numbered 1 to 8 and 10
// to 14 (9 is no kind). Each member is one object per process under two class attributes
// (PragmaType.NdMode and PragmaType.ND_MODE), and members compare equal to their numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "python/class_spec.h"

namespace morvel::engine::pragma {

enum class PragmaType : std::uint8_t {
#define MORVEL_PRAGMA_TYPE(name, value, directive, upper) name = value,
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
};

// "Optimize", "NdMode", ...: the member's name as repr shows it.
std::string_view pragma_type_name(PragmaType type);

const py::EnumSpec& python_enum(py::Tag<PragmaType>);

}  // namespace morvel::engine::pragma
