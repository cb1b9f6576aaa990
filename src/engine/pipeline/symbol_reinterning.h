// Symbol re-interning: a pipeline that runs inside another VM's run on the same thread (from a
// Python callback, say) leaves the outer VM's symbol table and enum registry current afterwards.
// The enum variants its own VM made are interned and registered there too, and the symbol words
// in its globals and closures are renumbered to the outer table's indexes, so that a variant
// handed out keeps its meaning in the outer run.
#pragma once

#include "exec/vm/vm.h"
#include "host/standalone_host.h"
#include "values/value.h"

#include <cstdint>
#include <unordered_map>

namespace morvel::engine {

// Old symbol index (the pipeline VM's table) to new (the outer table), where they differ.
struct SymbolRenumbering {
    std::unordered_map<uint32_t, uint32_t> indexes;

    // The word with its symbol renumbered; any other word unchanged.
    values::Value apply(values::Value word) const;
};

// Does nothing unless the thread's current symbol table and enum registry are another VM's and
// `vm` has registered enums. `host` may be null (no globals to renumber). The run's result word
// is the caller's to renumber with what comes back.
SymbolRenumbering reintern_symbols(vm::VM& vm, hosts::VMHost* host);

}  // namespace morvel::engine
