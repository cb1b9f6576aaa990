/*
 * Answers a closure's name lookups and assignments from the globals map, held either strongly or
 * weakly. A nil global reads as not found, yet it can still be assigned, because assignment asks
 * only whether the name exists.
 */
#include "host/globals_scope.h"

namespace morvel::hosts {

std::optional<values::Value> GlobalsScope::find_own(std::string_view name) {
    auto found = globals_->get(name);
    if (!found || found->is_nil()) return std::nullopt;
    return found;
}

Result<void, vm::VMError> GlobalsScope::resolve(std::string_view name, values::Value value) {
    if (!globals_->contains(name)) return {};
    return globals_->set(name, value);
}

std::optional<values::Value> WeakGlobalsScope::find_own(std::string_view name) {
    GlobalsRef globals = globals_.lock();
    if (!globals) return std::nullopt;
    auto found = globals->get(name);
    if (!found || found->is_nil()) return std::nullopt;
    return found;
}

Result<void, vm::VMError> WeakGlobalsScope::resolve(std::string_view name, values::Value value) {
    GlobalsRef globals = globals_.lock();
    if (!globals || !globals->contains(name)) return {};
    // The local reference keeps the map alive until the store, including the old word's release,
    // is done.
    return globals->set(name, value);
}

}  // namespace morvel::hosts
