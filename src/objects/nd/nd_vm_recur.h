// NDVmRecur: the recursion handle of standalone ND recursion. Calling it with a value runs the
// ND lambda on (value, handle), with a memo and a depth guard of ND_MAX_RECURSION_DEPTH nested
// calls. When the lambda is compiled code, the dispatch loop runs calls of the handle inline as
// frames of that code (exec/vm/nd_calls.h) and keeps the same rules there. A handle belongs to the
// thread that made it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "bytecode/code_object.h"
#include "objects/nd/nd_memo.h"
#include "python/binding.h"
#include "runtime/closure_scope.h"
#include "runtime/function_table.h"

namespace morvel::nd {

struct NDVmRecur {
    NDVmRecur(py::Ref lambda, bool memoize) : lambda(std::move(lambda)), memoize(memoize) {}

    py::Ref lambda;
    // Calls of one handle nest, so they all hold it shared: the memo and the depth change
    // under that shared use (the memo with its own guard).
    mutable NdMemo memo;
    mutable uint64_t depth = 0;
    // Present when the lambda is compiled code: its calls can run inline.
    compiler::CodeRef code;
    vm::ClosureRef closure;
    // The function table the code's function words index, when it came from one: inline
    // calls run only on a VM with that table.
    std::weak_ptr<values::FunctionTable> table;
    bool table_bound = false;
    bool memoize = false;

    bool runs_on(const values::FunctionTable* running) const {
        if (!table_bound) return true;
        auto own = table.lock();
        return own != nullptr && own.get() == running;
    }
    // One call of this handle ended (a depth already at 0 stays there).
    void leave() const noexcept {
        if (depth > 0) --depth;
    }

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

const py::ClassSpec& python_class(py::Tag<NDVmRecur>);

// The Python type of NDVmRecur (created on first use); null with an exception set on failure.
PyTypeObject* nd_vm_recur_type_object();

// A new handle for `lambda`, taking its code and closure when it is a VMFunction; empty with an
// exception set on failure.
py::Ref make_nd_vm_recur(PyObject* lambda, bool memoize);

// The Python object of a handle.
PyObject* nd_vm_recur_object(const NDVmRecur& handle) noexcept;

// The RecursionError of a refused call; sets this thread's ND-depth flag.
py::Raised raise_nd_depth_exceeded();

}  // namespace morvel::nd
