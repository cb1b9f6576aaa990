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

CallbackLease::CallbackLease(vm::VM& caller, std::shared_ptr<values::FunctionTable> functions,
                             std::shared_ptr<values::StructRegistry> registry, std::shared_ptr<types::TraitTable> traits,
                             GlobalsRef globals)
    : caller_(caller) {
    ThreadMachines& pool = thread_machines();
    if (pool.busy == pool.machines.size()) {
        pool.machines.push_back(std::make_unique<CallbackMachine>());
        ++pool.made;
    }
    machine_ = pool.machines[pool.busy++].get();
    vm::VM& vm = machine_->vm;
    vm.function_table = std::move(functions);
    vm.struct_registry = std::move(registry);
    vm.trait_table = std::move(traits);
    (void)machine_->host.exchange_globals(std::move(globals));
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
    (void)machine_->host.exchange_globals(GlobalsRef());
    vm.interrupt->store(false, std::memory_order_relaxed);
    vm.function_table = machine_->idle_functions;
    vm.struct_registry = machine_->idle_registry;
    vm.trait_table = machine_->idle_traits;
    --pool.busy;
    if (keeps_state(*machine_)) pool.machines[pool.busy] = std::make_unique<CallbackMachine>();
}

size_t callback_machines_made() { return thread_machines().made; }

}  // namespace morvel::hosts
