/*
 * Keeps one set of table pointers per thread. Installing a set hands back the one it replaced, and
 * restoring writes that back whole, so nested installs must be undone in reverse order.
 */
#include "values/thread_context.h"

namespace morvel::values {
namespace detail {
constinit thread_local VmThreadContext t_vm_context{};
}  // namespace detail

VmThreadContext vm_context_install(const VmThreadContext& running) {
    VmThreadContext saved = detail::t_vm_context;
    detail::t_vm_context = running;
    return saved;
}

void vm_context_restore(const VmThreadContext& saved) { detail::t_vm_context = saved; }

// Each pointer is compared on its own, so tables the dying VM does not share stay current.
void vm_context_forget(const VmThreadContext& dying) {
    VmThreadContext& context = detail::t_vm_context;
    if (dying.functions != nullptr && context.functions == dying.functions) context.functions = nullptr;
    if (dying.symbols != nullptr && context.symbols == dying.symbols) context.symbols = nullptr;
    if (dying.enums != nullptr && context.enums == dying.enums) context.enums = nullptr;
    if (dying.structs != nullptr && context.structs == dying.structs) context.structs = nullptr;
}

}  // namespace morvel::values
