// TraitRegistry: a table of trait definitions as a Python object. The tree-walking executor keeps
// one per program and reads and writes `traits` directly; Python code can only count the traits
// and clear them.
#pragma once

#include "objects/types/trait_table.h"
#include "python/binding.h"

#include <cstddef>

namespace morvel::types {

struct TraitRegistry {
    TraitTable traits;

    static TraitRegistry create() { return TraitRegistry{}; }
    std::size_t len() const { return traits.size(); }
    bool is_empty() const { return traits.empty(); }
    // Drops every definition with its method references.
    void clear() { traits.clear(); }
};

const py::ClassSpec& python_class(py::Tag<TraitRegistry>);

}  // namespace morvel::types
