// Method resolution orders: the C3 linearisation of a struct over its bases. A base's own list
// comes from a lookup that differs by executor (the bytecode VM reads its struct-type table, the
// tree-walking executor its globals, see py_struct_mro.h); a base that the lookup does not find
// may still be a builtin exception name, whose chain then serves as its list.
#pragma once

#include "base/result.h"
#include "objects/types/type_definition_error.h"
#include "values/struct_type.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::types {

// What an executor's lookup found for one base name.
struct BaseLookup {
    enum class Outcome : uint8_t {
        Found,           // `mro` holds the base's stored list
        NotAStructType,  // nothing, or something that is not a struct type: try the exception names
        LookupFailed,    // the lookup itself failed: the base is unknown, no exception-name check
    };
    Outcome outcome = Outcome::NotAStructType;
    std::vector<std::string> mro;
};

using BaseSequenceLookup = std::function<BaseLookup(std::string_view base)>;

// [struct name] followed by the C3 merge of the bases' lists and the base list itself. Bases are
// looked up in declared order and the first unknown one ends the operation.
Result<std::vector<std::string>, TypeDefinitionError> c3_struct_mro(std::string_view struct_name,
                                                                    std::span<const std::string> bases,
                                                                    const BaseSequenceLookup& lookup);

// The bytecode VM's variant: a base's list is the stored mro of its newest record in `types`,
// which already ends with that base's traits, so they take part in the merge like ancestors.
Result<std::vector<std::string>, TypeDefinitionError> vm_compute_struct_mro(std::string_view struct_name,
                                                                            std::span<const std::string> bases,
                                                                            std::span<const values::StructType> types);

}  // namespace morvel::types
