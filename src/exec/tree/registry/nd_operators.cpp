// The ND operators on the tree-walking executor: `~>` (map), `~~` (recursion from a seed, or a
// declaration without one) and the empty topos. Operands come unevaluated; None stands for an
// absent one. The work itself is the objects layer's, shared with the VM's hosts: the parameter
// check, the one-level map, and the recursion through the context's cached scheduler.
#include "exec/tree/registry/operations.h"

#include "objects/nd/nd_declaration.h"
#include "objects/nd/nd_map.h"
#include "objects/nd/nd_operators.h"

namespace morvel::registry {

namespace {

Handled nd_operator_value(py::PyResult<py::Ref> result) {
    if (!result) return py::error_already_set();
    return std::optional<py::Ref>(std::move(*result));
}

}  // namespace

py::PyResult<py::Ref> nd_empty_topos() {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.nd"));
    if (!module) return py::error_already_set();
    py::Ref topos = py::Ref::steal(PyObject_GetAttrString(module.get(), "NDTopos"));
    if (!topos) return py::error_already_set();
    py::Ref made = py::Ref::steal(PyObject_CallMethod(topos.get(), "instance", nullptr));
    if (!made) return py::error_already_set();
    return made;
}

Handled eval_nd_empty_topos(const Registry&, PyObject*) { return nd_operator_value(nd_empty_topos()); }

Handled eval_nd_map(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2)
        return py::raise(PyExc_TypeError, "nd_map requires 2 arguments: data_or_func, func_node");
    PyObject* data = PyTuple_GET_ITEM(args, 0);
    PyObject* func = PyTuple_GET_ITEM(args, 1);
    if (func == Py_None) {
        if (data == Py_None) return nd_operator_value(nd_empty_topos());
        return nd_operator_value(exec_node(registry, data));
    }
    // The function operand is evaluated first.
    MORVEL_TRY_ASSIGN(py::Ref function, exec_node(registry, func));
    if (data == Py_None) return std::optional<py::Ref>(std::move(function));
    MORVEL_TRY_ASSIGN(py::Ref data_value, exec_node(registry, data));
    return nd_operator_value(nd::nd_map_checked(data_value.get(), function.get()));
}

Handled eval_nd_recursion(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2)
        return py::raise(PyExc_TypeError, "nd_recursion requires 2 arguments: data_or_seed, lambda_node");
    PyObject* seed = PyTuple_GET_ITEM(args, 0);
    PyObject* lambda = PyTuple_GET_ITEM(args, 1);
    PyObject* context = registry.ctx.get();
    if (lambda == Py_None) {
        if (seed == Py_None) return nd_operator_value(nd_empty_topos());
        // A lone operand in the first place is the lambda of a declaration.
        MORVEL_TRY_ASSIGN(py::Ref declared, exec_node(registry, seed));
        py::Ref declaration = nd::make_nd_declaration(declared.get(), context);
        if (!declaration) return py::error_already_set();
        return std::optional<py::Ref>(std::move(declaration));
    }
    MORVEL_TRY_ASSIGN(py::Ref lambda_value, exec_node(registry, lambda));
    if (seed == Py_None) {
        py::Ref declaration = nd::make_nd_declaration(lambda_value.get(), context);
        if (!declaration) return py::error_already_set();
        return std::optional<py::Ref>(std::move(declaration));
    }
    MORVEL_TRY_ASSIGN(py::Ref seed_value, exec_node(registry, seed));
    return nd_operator_value(nd::nd_recursion_core(context, seed_value.get(), lambda_value.get()));
}

py::PyResult<py::Ref> execute_nd_recursion_py(const Registry& registry, PyObject* seed, PyObject* nd_lambda) {
    return nd::nd_recursion_core(registry.ctx.get(), seed, nd_lambda);
}

py::PyResult<py::Ref> execute_nd_map_py(const Registry&, PyObject* data, PyObject* func) {
    return nd::nd_map_checked(data, func);
}

}  // namespace morvel::registry
