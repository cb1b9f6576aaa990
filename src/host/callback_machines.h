// CallbackMachines: the nested VMs and hosts that calls from Python into a function of the
// running program use, kept per thread and reused. Building a VM, its tables and a host for
// every call made each `key` call of `sorted` cost thousands of instructions; a kept machine is
// handed the caller's tables for the call and scrubbed after it, so it holds nothing of any
// program between calls (no counts, no Python objects), and a new machine is exactly as fresh
// as one just built. A callback made while the thread's machines are all busy (a key function
// that calls sorted itself) takes the next one, so re-entrant calls each have their own.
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
};

// A machine of this thread for one call, given back (scrubbed) when the lease ends.
class [[nodiscard]] CallbackLease {
public:
    // The machine runs against these tables and globals for the call, and on the caller's VM
    // name map, which it holds until the lease ends: a store the callback makes lands where the
    // caller's program reads it afterwards, as when the function is called directly.
    CallbackLease(vm::VM& caller, std::shared_ptr<values::FunctionTable> functions,
                  std::shared_ptr<values::StructRegistry> registry, std::shared_ptr<types::TraitTable> traits,
                  GlobalsRef globals);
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

}  // namespace morvel::hosts
