// MorvelEnumVariant: the Python face of one enum variant, and of a unit variant of a union. It
// holds the enum's name, the variant's name and the "Enum.Variant" text; two variant objects are
// equal when both names are, whatever their text, and hash alike then. Objects are immutable.
#pragma once

#include "python/binding.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::types {

struct MorvelEnumVariant {
    std::string enum_name;
    std::string variant_name;
    std::string qualified;
};

const py::ClassSpec& python_class(py::Tag<MorvelEnumVariant>);

// The variant of `enum_name` called `variant_name`, its text joined by a full stop.
MorvelEnumVariant enum_variant(std::string_view enum_name, std::string_view variant_name);

// A new variant object; empty with a Python exception set on failure.
py::Ref make_enum_variant_object(MorvelEnumVariant variant);

// SipHash-1-3 with zero keys over the enum name, 0xFF, the variant name and 0xFF.
uint64_t enum_variant_hash(std::string_view enum_name, std::string_view variant_name);

// Lets enum symbols cross into Python as variant objects and back; the engine module calls it
// at start, before anything converts words.
void install_enum_variant_forms();

}  // namespace morvel::types
