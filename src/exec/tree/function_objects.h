// Function and Lambda: what a function definition and a lambda expression evaluate to in the
// tree-walking executor. Both capture the current scope of their executor's context when made;
// calling them is function_calls.h. They pickle by their body, parameters and identity text,
// and are rebuilt against the process's registry slot (set_global_registry).
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::scope {

struct Lambda {
    std::string jit_func_id;
    py::Ref body;
    py::Ref registry;
    py::Ref params;
    py::Ref closure_scope;   // empty after clearing: reads None
    py::Ref closure_values;  // the picklable captured values by name; empty when none
    // The token of the scope frame the executor bound the lambda to a name in (0: none).
    std::uint64_t frame_token = 0;

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

struct Function {
    std::string name;
    std::string jit_func_id;
    py::Ref params;
    py::Ref body;
    py::Ref registry;
    py::Ref closure_scope;

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

// `params` null or None gives a new empty list, a tuple a new list of its items; anything else
// is kept as given. Captures `registry.ctx.capture_scope()`.
py::PyResult<Lambda> make_lambda(PyObject* body, PyObject* registry, PyObject* params);
// The same with the captured scope given (the executor's capture for a lambda it makes).
py::PyResult<Lambda> make_lambda(PyObject* body, PyObject* registry, PyObject* params, py::Ref captured);
py::PyResult<Function> make_function(std::string name, PyObject* params, PyObject* body, PyObject* registry);

const py::ClassSpec& python_class(py::Tag<Lambda>);
const py::ClassSpec& python_class(py::Tag<Function>);

// Adds Function and Lambda to the engine module.
int register_function_classes(PyObject* module);
// Adds set_global_registry, get_global_registry, _reconstruct_function and _reconstruct_lambda.
int register_function_pickle_functions(PyObject* module);

}  // namespace morvel::scope
