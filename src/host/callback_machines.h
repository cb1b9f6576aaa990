// CallbackMachines: the nested VMs and hosts that calls from Python into a function of the
// running program use, kept per thread and reused. Building a VM, its tables and a host for
// every call made each `key` call of `sorted` cost thousands of instructions; a kept machine is
// handed the caller's tables for the call and scrubbed after it, so it holds no counts, no
// Python objects and no names of any program between calls, and a new machine is exactly as
// fresh as one just built. A callback made while the thread's machines are all busy (a key
// function that calls sorted itself) takes the next one, so re-entrant calls each have their own.
//
// Between the calls of one run the machine stays bound to the caller's tables and globals (which
// the running caller holds anyway): the next lease from the same caller with the same tables
// hands nothing over, only the caller's name map. When the caller's run ends (the run-end hook of
// exec/vm) its idle machines take their own empty tables back, so a finished program's tables
// are not kept alive by them.
#pragma once

#include "exec/vm/vm.h"
#include "host/globals.h"
#include "host/standalone_host.h"

#include <memory>

namespace morvel::hosts {

struct CallbackMachine {
    CallbackMachine();

    vm::VM vm;
    // The tables the VM holds between calls: its own empty ones, so that it keeps no program's
    // tables alive.
    std::shared_ptr<values::StructRegistry> idle_registry;
    std::shared_ptr<types::TraitTable> idle_traits;
    std::shared_ptr<values::FunctionTable> idle_functions;
    size_t fresh_symbols = 0;
    VMHost host;
    // The caller whose tables and globals the idle machine still holds, or null.
    vm::VM* bound_to = nullptr;
};

// A machine of this thread for one call, given back (scrubbed) when the lease ends.
class [[nodiscard]] CallbackLease {
public:
    // The machine runs against these tables and globals for the call, and on the caller's VM
    // name map, which it holds until the lease ends: a store the callback makes lands where the
    // caller's program reads it afterwards, as when the function is called directly.
    // The tables are copied only when the machine is not bound to them already.
    CallbackLease(vm::VM& caller, const std::shared_ptr<values::FunctionTable>& functions,
                  const std::shared_ptr<values::StructRegistry>& registry,
                  const std::shared_ptr<types::TraitTable>& traits, const GlobalsRef& globals);
    ~CallbackLease();
    CallbackLease(const CallbackLease&) = delete;
    CallbackLease& operator=(const CallbackLease&) = delete;

    vm::VM& vm() { return machine_->vm; }
    VMHost& host() { return machine_->host; }

private:
    CallbackMachine* machine_;
    vm::VM& caller_;
};

// Machines this thread has made so far (for tests: reuse keeps it at the nesting depth).
size_t callback_machines_made();

// Idle machines of this thread still bound to a caller's tables (for tests: none once the
// caller's run is over).
size_t callback_machines_bound();

}  // namespace morvel::hosts
