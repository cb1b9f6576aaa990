// NDDeclaration and NDRecur. A declaration is what `f = ~~(n, recur) => { ... }` gives when an
// execution context is present: calling it with a seed runs compiled lambdas through NDVmDecl
// and everything else through the context's NDScheduler, made and stored on the context the
// first time. NDRecur is the handle that scheduler gives the lambda: calling it submits the
// recursive call back to the scheduler. Both hold the interpreter lock throughout.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "python/binding.h"

namespace morvel::nd {

struct NDDeclaration {
    py::Ref lambda;
    py::Ref context;

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(lambda.get());
        Py_VISIT(context.get());
        return 0;
    }
    void clear_references() {
        lambda.reset();
        context.reset();
    }
};

struct NDRecur {
    std::string mode = "sequential";
    py::Ref scheduler;
    py::Ref lambda_func;
    py::Ref parent_future;

    static py::PyResult<NDRecur> create(PyObject* scheduler, PyObject* lambda_func, PyObject* parent_future,
                                        std::optional<std::string> mode);

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(scheduler.get());
        Py_VISIT(lambda_func.get());
        Py_VISIT(parent_future.get());
        return 0;
    }
    void clear_references() {
        scheduler.reset();
        lambda_func.reset();
        parent_future.reset();
    }
};

const py::ClassSpec& python_class(py::Tag<NDDeclaration>);
const py::ClassSpec& python_class(py::Tag<NDRecur>);

// A new declaration of `lambda` in `context`; empty with an exception set on failure.
py::Ref make_nd_declaration(PyObject* lambda, PyObject* context);

// A new handle of `scheduler` for `lambda`, labelled with `mode`.
py::Ref make_nd_recur(PyObject* scheduler, PyObject* lambda, std::string mode);

// The context's scheduler: its `nd_scheduler` when set and not None, else a new
// morvel.nd.NDScheduler(nd_workers, nd_mode, nd_memoize) stored there (defaults 0,
// "sequential", False for attributes that cannot be read).
py::PyResult<py::Ref> nd_context_scheduler(PyObject* context);

// Runs the recursion with the scheduler's method of its `mode`: execute_process for "process",
// execute_thread for "thread", execute_sync for any other text.
py::PyResult<py::Ref> nd_run_on_scheduler(PyObject* scheduler, PyObject* seed, PyObject* lambda);

}  // namespace morvel::nd
