/*
 * Exposes a table of trait definitions to Python, with a constructor and methods for its size, its
 * emptiness and clearing it.
 */
#include "objects/types/py_trait_registry.h"

namespace morvel::types {

const py::ClassSpec& python_class(py::Tag<TraitRegistry>) {
    // Bound directly to the member functions, so a clear from Python empties the same `traits`
    // that C++ code uses.
    static constexpr py::Method methods[] = {
        py::method<&TraitRegistry::len>("len", "len($self)\n--\n\nGet number of registered traits."),
        py::method<&TraitRegistry::is_empty>("is_empty", "is_empty($self)\n--\n\n"),
        py::method<&TraitRegistry::clear>("clear", "clear($self)\n--\n\nClear all trait definitions."),
    };
    static const py::ClassSpec spec{
        .name = "TraitRegistry",
        .doc = "TraitRegistry()\n--\n\nRegistry for trait definitions.",
        .constructor = py::constructor<&TraitRegistry::create>(),
        .methods = methods,
    };
    return spec;
}

}  // namespace morvel::types
