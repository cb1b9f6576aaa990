#include "values/thread_context.h"

namespace morvel::values {
namespace {
constinit thread_local VmThreadContext t_context{};
}  // namespace

VmThreadContext& vm_thread_context() { return t_context; }

VmThreadContext vm_context_install(const VmThreadContext& running) {
    VmThreadContext saved = t_context;
    t_context = running;
    return saved;
}

void vm_context_restore(const VmThreadContext& saved) { t_context = saved; }

void vm_context_forget(const VmThreadContext& dying) {
    if (dying.functions != nullptr && t_context.functions == dying.functions) t_context.functions = nullptr;
    if (dying.symbols != nullptr && t_context.symbols == dying.symbols) t_context.symbols = nullptr;
    if (dying.enums != nullptr && t_context.enums == dying.enums) t_context.enums = nullptr;
    if (dying.structs != nullptr && t_context.structs == dying.structs) t_context.structs = nullptr;
}

}  // namespace morvel::values
