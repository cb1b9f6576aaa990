// MorvelEnumType: the Python object bound under an enum's name, so that `Color.Red` reads a
// variant: each read of a variant name makes a new MorvelEnumVariant. The VM's objects carry the
// enum's index in its enum table; the tree-walking executor's carry 0.
#pragma once

#include "python/binding.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::types {

struct MorvelEnumType {
    std::string name;
    std::vector<std::string> variants;  // declaration order
    uint32_t id = 0;
};

const py::ClassSpec& python_class(py::Tag<MorvelEnumType>);

// The contents of an enum type object made outside a VM.
MorvelEnumType enum_type_init(std::string_view name, std::span<const std::string> variant_names);

}  // namespace morvel::types
