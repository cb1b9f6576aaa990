// MorvelUnionType: a tagged union as a Python namespace object. Each variant is one stored
// object: a MorvelStructType named "Union.Variant" for a variant with fields, a MorvelEnumVariant
// for a unit variant; reading a variant's name gives that same object every time. The variant
// names keep their declaration order for the linter and the match exhaustiveness check.
#pragma once

#include "python/binding.h"
#include "values/ordered_map.h"

#include <memory>
#include <string>
#include <vector>

namespace morvel::types {

struct UnionVariant {
    bool is_unit = false;
    py::Ref object;
};

using UnionVariantMap = values::OrderedMap<UnionVariant>;

struct MorvelUnionType {
    std::string name;
    std::vector<std::string> variant_names;  // declaration order
    std::vector<std::string> type_params;
    std::shared_ptr<const UnionVariantMap> variants;
};

const py::ClassSpec& python_class(py::Tag<MorvelUnionType>);

// One variant of a union definition; no fields makes it a unit variant.
struct UnionVariantSpec {
    std::string name;
    std::vector<std::string> fields;
};

// The union object of a definition, or a Python exception: ValueError "union '{}': duplicate
// variant '{}'" for a repeated variant name.
py::PyResult<py::Ref> make_union_type(std::string name, std::vector<std::string> type_params,
                                      const std::vector<UnionVariantSpec>& variants);

}  // namespace morvel::types
