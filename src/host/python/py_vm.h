// VM: the Python class through which Python code owns and drives one bytecode VM. It runs code
// objects and Python IR node objects inside a Python execution context (PyContextHost), exposes
// the trace, profile, memory-limit, JIT and debugger switches, and reports a failed run as the
// Python exception of the same name. Every method borrows the object (read-only ones shared,
// the rest exclusively, a run for its whole length), so a call from inside a run, a debug
// callback for one, fails at once with the borrow error; only `interrupt` takes no borrow, so
// that another thread can stop a run.
#pragma once

#include "exec/vm/vm.h"
#include "python/binding.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace morvel::hosts {

struct PyVM {
    std::unique_ptr<vm::VM> machine;
    // The machine's interrupt flag, set without a borrow from any thread; fixed at creation.
    std::shared_ptr<std::atomic<bool>> interrupt;
    py::Ref context;
    uint32_t jit_threshold = 100;

    static py::PyResult<PyVM> create();

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(context.get());
        if (machine) Py_VISIT(machine->debug_callback.get());
        return 0;
    }
    void clear_references() {
        context.reset();
        if (machine) machine->debug_callback.reset();
    }
};

const py::ClassSpec& python_class(py::Tag<PyVM>);

// What the JIT reports of a VM; every count is zero until the engine has a JIT.
struct JitStatistics {
    uint64_t total_loops_tracked = 0;
    uint64_t hot_loops = 0;
    uint64_t tracing_loops = 0;
    uint64_t compiled_loops = 0;
    uint64_t cached_traces = 0;
};
JitStatistics jit_statistics(const vm::VM& machine);

}  // namespace morvel::hosts
