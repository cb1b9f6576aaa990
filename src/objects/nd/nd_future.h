// NDFuture and NDState: the record of one ND computation as the host package's Python code
// keeps it — its task, its state, its result or exception, an optional concurrent future of a
// parallel run, and the dependency graph in two Python lists. Every transition is an explicit
// call; the engine itself never makes or reads a future. A future belongs to the thread that
// made it; the four state objects may be used anywhere.
#pragma once

#include <Python.h>

#include <cstdint>

#include "python/binding.h"

namespace morvel::nd {

enum class NDState : std::uint8_t { Pending = 0, Running = 1, Completed = 2, Failed = 3 };

const py::EnumSpec& python_enum(py::Tag<NDState>);

struct NDFuture {
    py::Ref dependencies;  // a list, shared with whoever gave it
    py::Ref dependents;    // a list
    py::Ref value;
    py::Ref exception;
    py::Ref task;
    py::Ref py_future;
    NDState state = NDState::Pending;

    static py::PyResult<NDFuture> create(PyObject* task, PyObject* dependencies);

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(dependencies.get());
        Py_VISIT(dependents.get());
        Py_VISIT(value.get());
        Py_VISIT(exception.get());
        Py_VISIT(task.get());
        Py_VISIT(py_future.get());
        return 0;
    }
    void clear_references() {
        dependencies.reset();
        dependents.reset();
        value.reset();
        exception.reset();
        task.reset();
        py_future.reset();
    }
};

const py::ClassSpec& python_class(py::Tag<NDFuture>);

}  // namespace morvel::nd
