// The tree-walking executor's method resolution order: bases are looked up in the program's
// globals (a Python mapping, through its `get` method) instead of a struct-type table. Which
// objects count as struct types is the executor's business (MorvelStructType and its
// subclasses); it passes a reader that gives such an object's stored mro and nothing otherwise.
// The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "objects/types/type_definition_error.h"

#include <Python.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::types {

// The mro list of a struct type object (borrowed), or nothing for any other object.
using StructTypeMroReader = std::function<std::optional<std::vector<std::string>>(PyObject* object)>;

// With no bases, [struct name] at once. A base is `globals.get(name, None)`: a struct type gives
// its list; None or any other object falls back to the builtin exception names; a raising `get`
// (its exception discarded) makes the base unknown without that fallback.
Result<std::vector<std::string>, TypeDefinitionError> compute_struct_mro(std::string_view struct_name,
                                                                         std::span<const std::string> bases,
                                                                         PyObject* globals,
                                                                         const StructTypeMroReader& read_mro);

}  // namespace morvel::types
