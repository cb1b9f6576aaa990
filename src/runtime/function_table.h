// FunctionTable: the VM's functions made by MakeFunction, indexed by function words (tag 7, the
// index in the low 32 bits). Entries are never removed while the VM lives, so a function word
// stays valid as long as its VM; each entry holds its code, the Python object the code came
// from, its closure and the execution context it was made in.
#pragma once

#include "bytecode/code_object.h"
#include "python/ref.h"
#include "runtime/native_closure_scope.h"
#include "values/value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace morvel::values {

struct FunctionEntry {
    compiler::CodeRef code;
    py::Ref code_object;  // the Python form of the code, as MakeFunction found it
    std::shared_ptr<vm::NativeClosureScope> closure;
    py::Ref context;      // empty: made without a context
};

struct FunctionTable : std::enable_shared_from_this<FunctionTable> {
    std::vector<FunctionEntry> entries;

    // The entry a function word names; null when its index is not in the table.
    FunctionEntry* find(Value function) {
        const uint32_t index = function.index();
        return index < entries.size() ? &entries[index] : nullptr;
    }
    size_t size() const { return entries.size(); }
};

// A function word carries a 32-bit index.
inline constexpr uint64_t kMaxFunctionEntries = uint64_t{UINT32_MAX} + 1;

}  // namespace morvel::values
