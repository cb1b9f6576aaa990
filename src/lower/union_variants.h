// The variants of a union declaration and their fields, converted one at a time. The union
// converter checks that variant names do not repeat; a variant checks its own field names.
#pragma once

#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

#include "ir/ir.h"
#include "lower/converter.h"

namespace morvel::frontend {

// Tuple [String field name, String type text as written or None].
ConvertResult convert_union_field(Converter& cv, TSNode field);

struct UnionVariant {
    std::string_view name;
    ir::IR entry;  // Tuple [String variant name, List of field entries]
};

// Converts one `union_variant` of the union named `union_name` (none while it has no name, which
// errors show as "?").
Result<UnionVariant, ConvertError> convert_union_variant(Converter& cv, TSNode variant,
                                                         std::optional<std::string_view> union_name);

}  // namespace morvel::frontend
