// ClosureScope: what the dispatch loop needs of a frame's closure (the scope in which the frame's
// captured names resolve): its own captured map, the lookup along its parent chain, assignment
// to the binding that holds a name, and its captured names as a Python dict. The closure record
// itself (captured map, parent kinds, conversions to Python) is built with the function values;
// frames hold it by shared reference, or borrow it and take a reference from it when they must.
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace morvel::vm {

class NameMap;
class NativeClosureScope;

class ClosureScope : public std::enable_shared_from_this<ClosureScope> {
public:
    virtual ~ClosureScope() = default;
    // The record as the VM's own kind, whose cached lookups the dispatch loop answers inline;
    // null for every other kind.
    NativeClosureScope* native() const { return native_; }
    // The host's globals map when this scope is only a view of it (the outermost scope of a
    // closure made at top level), so the dispatch loop can read a global through its cache word;
    // null for every other kind.
    const NameMap* global_names() const { return global_names_; }

    // The word the captured map itself holds for the name (borrowed); none when absent or nil.
    virtual std::optional<values::Value> find_own(std::string_view name) = 0;
    // find_own from an instruction that reads the same name again and again: `hint` is the
    // caller's memory of where the scope keeps it (see NameMap::find_hinted).
    virtual std::optional<values::Value> find_own_hinted(std::string_view name, uint32_t& hint) {
        (void)hint;
        return find_own(name);
    }
    // find_own through a word of the instruction's name cache (see NameMap::find_cached).
    virtual std::optional<values::Value> find_own_cached(std::string_view name, std::atomic<uint64_t>& cache) {
        (void)cache;
        return find_own(name);
    }
    // find_own_cached with a second word for the block's sibling group, where the scope has one.
    virtual std::optional<values::Value> find_own_or_sibling_cached(std::string_view name,
                                                                    std::atomic<uint64_t>& cache,
                                                                    std::atomic<uint64_t>& siblings) {
        (void)siblings;
        return find_own_cached(name, cache);
    }
    // find through words of the instruction's cache: `own` for this scope's captured map,
    // `outer` for the scope at the end of the chain (see find_outermost_cached).
    virtual std::optional<values::Value> find_cached(std::string_view name, std::atomic<uint64_t>& own,
                                                     std::atomic<uint64_t>& outer) {
        (void)own;
        (void)outer;
        return find(name);
    }
    // find for a scope reached as a parent, through one cache word: a scope over the host's
    // globals uses it, others look the name up along their chain.
    virtual std::optional<values::Value> find_outermost_cached(std::string_view name, std::atomic<uint64_t>& outer) {
        (void)outer;
        return find(name);
    }
    // The first non-nil binding of the name in the captured map, then along the parent chain
    // (borrowed).
    virtual std::optional<values::Value> find(std::string_view name) = 0;
    // Assigns the word (borrowed; the scope takes its own count) to the binding that holds the
    // name along the chain; a name bound nowhere stays unbound.
    virtual Result<void, VMError> resolve(std::string_view name, values::Value value) = 0;
    // Writes the captured names whose values are not nil into the dict.
    virtual Result<void, VMError> to_dict(PyObject* dict) = 0;

protected:
    NativeClosureScope* native_ = nullptr;
    const NameMap* global_names_ = nullptr;
};

using ClosureRef = std::shared_ptr<ClosureScope>;

}  // namespace morvel::vm
