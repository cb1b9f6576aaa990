// Broadcast nodes on the tree-walking executor. The choice among map, filter, mask, operator
// and ND element broadcasts, and the numeric kernels, are the objects layer's: the same routines
// and results as the VM's. What only the executor has is supplied here: the context's globals
// and pure-function set, node evaluation, and the ND operators applied to each element.
#include "exec/tree/registry/operations.h"

#include "exec/tree/registry/python_support.h"
#include "objects/broadcast/apply_broadcast.h"
#include "objects/broadcast/broadcast.h"
#include "objects/nd/nd_operators.h"

#include <vector>

namespace morvel::registry {

namespace {

py::PyResult<py::Ref> evaluate_operator(void* state, PyObject* node) {
    return exec_node(*static_cast<const Registry*>(state), node);
}

// `~>` or `~~` on every element. The function is evaluated once, and every element is the
// data operand as it is, None included (it is a value here, not an absent operand).
py::PyResult<py::Ref> nd_items(void* state, bool recursion, PyObject* target, PyObject* function) {
    const Registry& registry = *static_cast<const Registry*>(state);
    MORVEL_TRY_ASSIGN(py::Ref callable, exec_node(registry, function));
    broadcast::register_pure_function(callable.get(), registry.ctx.get());
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(target));
    if (!iterator) return py::error_already_set();
    py::Ref results = py::Ref::steal(PyList_New(0));
    if (!results) return py::error_already_set();
    if (recursion) {
        // All seeds at once: a scheduler in process mode runs them in its workers side by side.
        std::vector<py::Ref> seeds;
        while (py::Ref element = py::Ref::steal(PyIter_Next(iterator.get()))) seeds.push_back(std::move(element));
        if (PyErr_Occurred()) return py::error_already_set();
        if (!seeds.empty()) {
            MORVEL_TRY_ASSIGN(std::vector<py::Ref> each, nd::nd_recursion_each(registry.ctx.get(), seeds, callable.get()));
            for (const py::Ref& result : each)
                if (PyList_Append(results.get(), result.get()) < 0) return py::error_already_set();
        }
    } else {
        while (py::Ref element = py::Ref::steal(PyIter_Next(iterator.get()))) {
            auto result = nd::nd_map_checked(element.get(), callable.get());
            if (!result) return py::error_already_set();
            if (PyList_Append(results.get(), result->get()) < 0) return py::error_already_set();
        }
        if (PyErr_Occurred()) return py::error_already_set();
    }
    if (!PyTuple_Check(target)) return results;
    py::Ref tuple = py::Ref::steal(PyList_AsTuple(results.get()));
    if (!tuple) return py::error_already_set();
    return tuple;
}

}  // namespace

py::PyResult<py::Ref> apply_registry_broadcast(const Registry& registry, PyObject* target, PyObject* op,
                                               PyObject* operand, bool is_filter) {
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "globals"));
    if (!globals) return py::error_already_set();
    broadcast::BroadcastEnvironment environment;
    environment.globals = globals.get();
    environment.context = registry.ctx.get();
    environment.state = const_cast<Registry*>(&registry);
    environment.evaluate = evaluate_operator;
    environment.nd_items = nd_items;
    return broadcast::apply_broadcast(environment, target, op, operand, is_filter);
}

py::PyResult<py::Ref> eval_broadcast_node(const Registry& registry, PyObject* node) {
    py::Ref target = py::Ref::steal(PyObject_GetAttrString(node, "target"));
    if (!target) return py::error_already_set();
    py::Ref op = py::Ref::steal(PyObject_GetAttrString(node, "operator"));
    if (!op) return py::error_already_set();
    py::Ref operand = py::Ref::steal(PyObject_GetAttrString(node, "operand"));
    if (!operand) return py::error_already_set();
    py::Ref flag = py::Ref::steal(PyObject_GetAttrString(node, "is_filter"));
    if (!flag) return py::error_already_set();
    if (!PyBool_Check(flag.get())) return py::raise_not_instance(flag.get(), "bool");
    const bool is_filter = flag.get() == Py_True;

    MORVEL_TRY_ASSIGN(py::Ref target_value, exec_node(registry, target.get()));
    if (type_named(op.get(), "Op")) {
        py::Ref ident = py::Ref::steal(PyObject_GetAttrString(op.get(), "ident"));
        if (!ident) return py::error_already_set();
        MORVEL_TRY_ASSIGN(std::int32_t number, read_opcode(ident.get()));
        const bool recursion = number == registry.opcode(Operation::ND_RECURSION);
        if (recursion || number == registry.opcode(Operation::ND_MAP)) {
            py::Ref args = py::Ref::steal(PyObject_GetAttrString(op.get(), "args"));
            if (!args) return py::error_already_set();
            if (!PyTuple_Check(args.get())) return py::raise_not_instance(args.get(), "PyTuple");
            if (PyTuple_GET_SIZE(args.get()) < 1)
                return py::raise(PyExc_IndexError, "tuple index out of range");
            // Element 0 is the function operand, evaluated once by the element broadcast.
            return nd_items(const_cast<Registry*>(&registry), recursion, target_value.get(),
                            PyTuple_GET_ITEM(args.get(), 0));
        }
    }
    py::Ref operand_value;
    if (operand.get() != Py_None) {
        MORVEL_TRY_ASSIGN(operand_value, exec_node(registry, operand.get()));
    }
    return apply_registry_broadcast(registry, target_value.get(), op.get(), operand_value.get(), is_filter);
}

py::PyResult<py::Ref> broadcast_map_helper(const Registry&, PyObject* target, PyObject* func) {
    return broadcast::broadcast_map(target, func);
}

}  // namespace morvel::registry
