/*
 * Answers a running program's global lookups from the native map, supplies the parent scopes for
 * closures and methods, and resolves attributes on Python forms. A frame's own closure takes
 * precedence over a globals scope.
 */
#include "host/standalone_host.h"

#include "host/globals_scope.h"
#include "host/plugin_object_attribute.h"
#include "python/errors.h"
#include "runtime/python_values.h"

#include <Python.h>

namespace morvel::hosts {

using values::Value;
using vm::VMError;

Result<std::optional<Value>, VMError> VMHost::get_global(std::string_view name) { return globals_->get(name); }

Result<void, VMError> VMHost::set_global(std::string_view name, Value value) { return globals_->set(name, value); }

Result<void, VMError> VMHost::delete_global(std::string_view name) { return globals_->remove(name); }

vm::ClosureRef VMHost::globals_ref(const vm::ClosureRef& frame_closure) {
    if (frame_closure) return frame_closure;
    // Built on first use over the current globals_; exchange_globals drops it, so the next call
    // builds one over the new map.
    if (!globals_scope_) globals_scope_ = std::make_shared<GlobalsScope>(globals_);
    return globals_scope_;
}

vm::ClosureRef VMHost::method_globals_ref(const vm::ClosureRef& frame_closure) {
    if (frame_closure) return frame_closure;
    // Made anew per call, so exchange_globals has nothing to reset here.
    return std::make_shared<WeakGlobalsScope>(globals_);
}

Result<values::Value, vm::VMError> VMHost::get_attr(values::Value object, std::string_view name) {
    auto receiver = vm::value_to_python(object);
    if (!receiver) return err(std::move(receiver).error());
    auto plugin = plugin_object_attribute(receiver->get(), name);
    if (!plugin) return err(std::move(plugin).error());
    // An empty optional means no plugin answer, so Python's lookup follows; an error has already
    // returned above.
    if (*plugin) return **plugin;
    return vm::ops::python_object_get_attr(receiver->get(), name);
}

}  // namespace morvel::hosts
