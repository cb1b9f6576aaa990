// VmThreadContext: which VM's tables are current on this thread. Struct, symbol and function
// words carry only an index, so code that resolves them asks the context. The VM's run entry
// points install their tables and put the previous ones back when the run ends (VmContextScope),
// so a nested run sees its own tables and the outer run finds its tables again.
#pragma once

namespace morvel::values {

class SymbolTable;
struct StructRegistry;
// The counts of the VM's function table (values/function_counts.h); the table itself, and the
// enum registry, are defined with the VM and the enum types.
struct FunctionCounts;
struct EnumRegistry;

struct VmThreadContext {
    FunctionCounts* functions = nullptr;
    SymbolTable* symbols = nullptr;
    EnumRegistry* enums = nullptr;
    StructRegistry* structs = nullptr;

    friend bool operator==(const VmThreadContext&, const VmThreadContext&) = default;
};

namespace detail {
// Defined in thread_context.cpp; declared here so that counting a function word reaches the
// context inline, without a call into another unit.
extern constinit thread_local VmThreadContext t_vm_context __attribute__((visibility("hidden")));
}  // namespace detail

// This thread's context; all four empty when the thread starts.
inline VmThreadContext& vm_thread_context() { return detail::t_vm_context; }

// Installs `running` and returns the context it replaced.
VmThreadContext vm_context_install(const VmThreadContext& running);
void vm_context_restore(const VmThreadContext& saved);

// Empties each of this thread's references that points at one of the dying VM's tables.
void vm_context_forget(const VmThreadContext& dying);

// Installs a VM's tables for the lifetime of the scope and restores the previous ones on every
// exit path.
class [[nodiscard]] VmContextScope {
public:
    explicit VmContextScope(const VmThreadContext& running) : saved_(vm_context_install(running)) {}
    ~VmContextScope() { vm_context_restore(saved_); }
    VmContextScope(const VmContextScope&) = delete;
    VmContextScope& operator=(const VmContextScope&) = delete;

private:
    VmThreadContext saved_;
};

}  // namespace morvel::values
