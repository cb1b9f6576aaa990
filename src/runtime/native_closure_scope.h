// NativeClosureScope: the closure record of a function made by MakeFunction. It holds the names
// the function captured from the frame that made it (insertion-ordered, each word owning one
// count), the names bound into it afterwards (the self-binding of a named function, the patches
// that let lambdas of one block see each other) and its parent, the scope lookups fall back to:
// the enclosing closure or a scope over the host's globals.
//
// Struct words stay struct words here and count in the VM's struct registry, which the record
// keeps alive; they become Python proxies only once the struct proxy class exists.
#pragma once

#include "runtime/closure_scope.h"
#include "runtime/name_map.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace morvel::vm {

class NativeClosureScope final : public ClosureScope {
public:
    NativeClosureScope(ClosureRef parent, std::shared_ptr<values::StructRegistry> registry)
        : parent_(std::move(parent)), registry_(std::move(registry)) {}
    // A record that does not keep the registry alive: the closure of a struct or trait method,
    // which the registry's own type table holds (an owning reference would be a cycle). Once
    // the registry is gone, struct words have no count left to give back.
    NativeClosureScope(ClosureRef parent, std::weak_ptr<values::StructRegistry> registry)
        : parent_(std::move(parent)), weak_registry_(std::move(registry)) {}
    ~NativeClosureScope() override;
    NativeClosureScope(const NativeClosureScope&) = delete;
    NativeClosureScope& operator=(const NativeClosureScope&) = delete;

    std::optional<values::Value> find_own(std::string_view name) override;
    std::optional<values::Value> find_own_hinted(std::string_view name, uint32_t& hint) override;
    std::optional<values::Value> find_own_cached(std::string_view name, std::atomic<uint64_t>& cache) override {
        const values::Value* held = captured_.find_cached(name, cache);
        if (held == nullptr || held->is_nil()) return std::nullopt;
        return *held;
    }
    std::optional<values::Value> find_cached(std::string_view name, std::atomic<uint64_t>& own,
                                             std::atomic<uint64_t>& outer) override {
        if (auto mine = find_own_cached(name, own)) return mine;
        if (parent_) return parent_->find_outermost_cached(name, outer);
        return std::nullopt;
    }
    std::optional<values::Value> find(std::string_view name) override;
    Result<void, VMError> resolve(std::string_view name, values::Value value) override;
    Result<void, VMError> to_dict(PyObject* dict) override;

    // Captures a name at creation (a repeated name keeps its place and takes the new word). The
    // word's count moves into the scope.
    void capture(std::string_view name, values::Value owned);
    // closure_scope_set: binds the name (replacing an earlier word in its place, else appending)
    // and records it as assigned. The word's count moves into the scope.
    Result<void, VMError> set(std::string_view name, values::Value owned);

    const NameMap& captured() const { return captured_; }
    // Closures hold struct instances as Python objects: every captured struct word becomes an
    // object handle of its proxy, and the closure's count of the slot is given back.
    Result<void, VMError> detach_struct_values();
    bool is_assigned(std::string_view name) const { return assigned_.contains(std::string(name)); }
    const ClosureRef& parent() const { return parent_; }

private:
    NameMap captured_;
    std::unordered_set<std::string> assigned_;
    // The registry the words count in, held for the duration of one operation.
    class Counts;

    ClosureRef parent_;
    std::shared_ptr<values::StructRegistry> registry_;
    std::weak_ptr<values::StructRegistry> weak_registry_;
};

}  // namespace morvel::vm
