// The standalone host's globals seen as the outermost scope of a closure chain: a closure made
// at top level finds later global assignments through it and assigns to globals that exist.
// WeakGlobalsScope is the same view for struct methods, which the globals hold through their
// type: it does not keep the globals alive, so the pair is not a cycle that nothing frees; once
// the globals are gone the method finds no global names.
#pragma once

#include "host/globals.h"
#include "runtime/closure_scope.h"

namespace morvel::hosts {

class GlobalsScope final : public vm::ClosureScope {
public:
    // The scope holds the globals, so the map stays where global_names() points while it lives.
    explicit GlobalsScope(GlobalsRef globals) : globals_(std::move(globals)) {
        global_names_ = globals_ ? &globals_->entries() : nullptr;
    }

    std::optional<values::Value> find_own(std::string_view name) override;
    std::optional<values::Value> find_own_cached(std::string_view name, std::atomic<uint64_t>& cache) override {
        auto found = globals_->get_cached(name, cache);
        if (!found || found->is_nil()) return std::nullopt;
        return found;
    }
    std::optional<values::Value> find_outermost_cached(std::string_view name, std::atomic<uint64_t>& outer) override {
        return find_own_cached(name, outer);
    }
    std::optional<values::Value> find(std::string_view name) override { return find_own(name); }
    Result<void, vm::VMError> resolve(std::string_view name, values::Value value) override;
    // Globals are not captured names: nothing is written.
    Result<void, vm::VMError> to_dict(PyObject*) override { return {}; }

    const GlobalsRef& globals() const { return globals_; }

private:
    GlobalsRef globals_;
};

class WeakGlobalsScope final : public vm::ClosureScope {
public:
    explicit WeakGlobalsScope(const GlobalsRef& globals) : globals_(globals) {}

    std::optional<values::Value> find_own(std::string_view name) override;
    std::optional<values::Value> find_own_cached(std::string_view name, std::atomic<uint64_t>& cache) override {
        GlobalsRef globals = globals_.lock();
        if (!globals) return std::nullopt;
        auto found = globals->get_cached(name, cache);
        if (!found || found->is_nil()) return std::nullopt;
        return found;
    }
    std::optional<values::Value> find_outermost_cached(std::string_view name, std::atomic<uint64_t>& outer) override {
        return find_own_cached(name, outer);
    }
    std::optional<values::Value> find(std::string_view name) override { return find_own(name); }
    Result<void, vm::VMError> resolve(std::string_view name, values::Value value) override;
    Result<void, vm::VMError> to_dict(PyObject*) override { return {}; }

private:
    std::weak_ptr<Globals> globals_;
};

}  // namespace morvel::hosts
