// Keeping, lending and scrubbing the callback machines of a thread.
#include "host/callback_machines.h"

#include "base/thread_slot.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <utility>
#include <vector>

namespace morvel::hosts {

namespace {

struct ThreadMachines {
    std::vector<std::unique_ptr<CallbackMachine>> machines;
    size_t busy = 0;  // machines [0, busy) are lent out, innermost call last
    size_t made = 0;
};

ThreadMachines& thread_machines() { return ThreadSlot<ThreadMachines>::get(); }

// Whether the call left anything a fresh VM would not have: types, enums or symbols it made
// (which the next call must not see), so the machine is replaced instead of reused.
bool keeps_state(const CallbackMachine& machine) {
    const vm::VM& vm = machine.vm;
    return vm.symbols.size() != machine.fresh_symbols || !vm.enums.types.empty() || !vm.struct_type_objects.empty() ||
           !vm.enum_type_objects.empty() || !vm.pending_nd_calls.empty() || !vm.frames.empty();
}

}  // namespace

CallbackMachine::CallbackMachine()
    : idle_registry(vm.struct_registry),
      idle_traits(vm.trait_table),
      idle_functions(vm.function_table),
      fresh_symbols(vm.symbols.size()),
      host(GlobalsRef()) {
    vm.outer_frame_mirrors_names = false;
}

namespace {

// The machine takes its own empty tables back and lets the caller's globals go.
void unbind(CallbackMachine& machine) {
    vm::VM& vm = machine.vm;
    (void)machine.host.exchange_globals(GlobalsRef());
    vm.use_function_table(machine.idle_functions);
    vm.struct_registry = machine.idle_registry;
    vm.trait_table = machine.idle_traits;
    machine.bound_to = nullptr;
}

// The run-end hook: the idle machines of this thread bound to the VM whose run ended.
void unbind_machines_of(vm::VM& caller) {
    ThreadMachines& pool = thread_machines();
    for (size_t i = pool.busy; i < pool.machines.size(); ++i) {
        if (pool.machines[i]->bound_to == &caller) unbind(*pool.machines[i]);
    }
}

void install_unbinding() {
    static const bool installed = (vm::install_run_end_hook(&unbind_machines_of), true);
    (void)installed;
}

}  // namespace

CallbackLease::CallbackLease(vm::VM& caller, const std::shared_ptr<values::FunctionTable>& functions,
                             const std::shared_ptr<values::StructRegistry>& registry,
                             const std::shared_ptr<types::TraitTable>& traits, const GlobalsRef& globals)
    : caller_(caller) {
    ThreadMachines& pool = thread_machines();
    if (pool.busy == pool.machines.size()) {
        install_unbinding();
        pool.machines.push_back(std::make_unique<CallbackMachine>());
        ++pool.made;
    }
    machine_ = pool.machines[pool.busy++].get();
    vm::VM& vm = machine_->vm;
    // A machine still bound to these tables since the caller's last callback needs none handed
    // over; any difference hands over all of them, as to a fresh machine.
    if (machine_->bound_to != &caller || vm.function_table != functions || vm.struct_registry != registry ||
        vm.trait_table != traits || machine_->host.globals() != globals) {
        vm.use_function_table(functions);
        vm.struct_registry = registry;
        vm.trait_table = traits;
        (void)machine_->host.exchange_globals(globals);
    }
    machine_->bound_to = nullptr;
    // The caller waits in the Python call until the lease ends, so its names are not read or
    // written elsewhere meanwhile; the swap keeps each map's version, so no remembered position
    // of either is lost.
    vm.vm_globals.swap(caller_.vm_globals);
}

CallbackLease::~CallbackLease() {
    ThreadMachines& pool = thread_machines();
    vm::VM& vm = machine_->vm;
    vm.vm_globals.swap(caller_.vm_globals);
    if (!vm.vm_globals.empty()) {
        // Nothing should be left here; whatever is goes back to the tables it was counted in.
        values::VmContextScope tables(vm.thread_tables());
        for (const vm::NameMap::Entry& entry : vm.vm_globals.entries()) vm::vm_value_discard(vm.structs(), entry.value);
        vm.vm_globals.clear();
    }
    vm.retired_code.clear();
    vm.call_stack.clear();
    vm.last_error.reset();
    if (!vm.capture_slots.empty()) vm.capture_slots.clear();
    vm.interrupt->store(false, std::memory_order_relaxed);
    --pool.busy;
    if (keeps_state(*machine_)) {
        unbind(*machine_);
        pool.machines[pool.busy] = std::make_unique<CallbackMachine>();
        return;
    }
    // The caller's own tables, which it holds for the rest of its run, stay with the machine until
    // that run ends; any other table (a function of another program's) goes now, as before.
    if (vm.function_table == caller_.function_table && vm.struct_registry == caller_.struct_registry &&
        vm.trait_table == caller_.trait_table) {
        machine_->bound_to = &caller_;
        caller_.callbacks_bound = true;
    } else {
        unbind(*machine_);
    }
}

size_t callback_machines_made() { return thread_machines().made; }

size_t callback_machines_bound() {
    ThreadMachines& pool = thread_machines();
    size_t bound = 0;
    for (size_t i = pool.busy; i < pool.machines.size(); ++i) bound += pool.machines[i]->bound_to != nullptr;
    return bound;
}

}  // namespace morvel::hosts
