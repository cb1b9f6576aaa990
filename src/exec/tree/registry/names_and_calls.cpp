// Calls and names of the tree-walking executor: Call nodes, the CALL operation (which returns a
// TailCall instead of calling when the call is in tail position), and name resolution through
// `_`, the context's locals and its globals, with a suggestion for an unbound name.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/scope_access.h"

#include <vector>

namespace morvel::registry {
namespace {

// Evaluates each node of a tuple, in order.
py::PyResult<std::vector<py::Ref>> evaluate_all(const Registry& registry, PyObject* tuple, Py_ssize_t from) {
    std::vector<py::Ref> values;
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    // Without the guard, a `from` past the end would give a negative difference, and the cast
    // would turn it into a huge size: an empty tuple with `from` 1 gives -1.
    values.reserve(static_cast<std::size_t>(count > from ? count - from : 0));
    for (Py_ssize_t i = from; i < count; ++i) {
        auto value = exec_node(registry, PyTuple_GET_ITEM(tuple, i));
        if (!value) return py::error_already_set();
        values.push_back(std::move(*value));
    }
    return values;
}

// A missing `pass_context`, or one whose truth test fails, counts as false. Most callees have
// none: the optional read answers that without making an AttributeError on every call.
bool passes_context(PyObject* callee) {
    PyObject* found = nullptr;
    // The call answers 1 for found, 0 for missing and -1 for an error, so this one test joins the
    // last two cases. `found` owns a reference only when the answer is 1.
    if (PyObject_GetOptionalAttr(callee, node_names().pass_context, &found) <= 0) {
        PyErr_Clear();
        return false;
    }
    py::Ref flag = py::Ref::steal(found);
    const int truth = PyObject_IsTrue(flag.get());
    if (truth < 0) {
        PyErr_Clear();
        return false;
    }
    return truth != 0;
}

// Builds the positional arguments and empties `values` by moving its references into the tuple, so
// each vector can be used only once. A callee with a true `pass_context` gets the context in
// front: two values a and b become (ctx, a, b), with a count of 3.
py::PyResult<py::Ref> make_tuple(const Registry& registry, PyObject* callee, std::vector<py::Ref>& values) {
    const bool context = passes_context(callee);
    const Py_ssize_t count = static_cast<Py_ssize_t>(values.size()) + (context ? 1 : 0);
    py::Ref tuple = py::Ref::steal(PyTuple_New(count));
    if (!tuple) return py::error_already_set();
    Py_ssize_t at = 0;
    // PyTuple_SET_ITEM steals a reference and the registry keeps its own, so the context needs a
    // new one here. The other values are simply moved.
    if (context) PyTuple_SET_ITEM(tuple.get(), at++, Py_NewRef(registry.ctx.get()));
    for (py::Ref& value : values) PyTuple_SET_ITEM(tuple.get(), at++, value.release());
    return tuple;
}

// `positional` has to be a tuple, while `keywords` may be null, which PyObject_Call takes as no
// keyword arguments.
py::PyResult<py::Ref> call(PyObject* callee, PyObject* positional, PyObject* keywords) {
    py::Ref result = py::Ref::steal(PyObject_Call(callee, positional, keywords));
    if (!result) return py::error_already_set();
    return result;
}

// The fallback stands in both for an attribute that cannot be read and for a truth test that
// fails. The error is cleared in either case, so the caller goes on with no exception pending.
bool truthy_or_default(PyObject* object, const char* name, bool fallback) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) {
        PyErr_Clear();
        return fallback;
    }
    const int truth = PyObject_IsTrue(value.get());
    if (truth < 0) {
        PyErr_Clear();
        return fallback;
    }
    return truth != 0;
}

// The CALL operation's keyword values: an item that cannot be read gives no entry, but a
// value whose evaluation fails fails the call.
py::PyResult<py::Ref> gathered_keywords(const Registry& registry, PyObject* kwargs) {
    py::Ref keywords = py::Ref::steal(PyDict_New());
    if (!keywords) return py::error_already_set();
    py::Ref items = py::Ref::steal(PyObject_CallMethodNoArgs(kwargs, node_names().items));
    py::Ref iterator = items ? py::Ref::steal(PyObject_GetIter(items.get())) : py::Ref();
    if (!iterator) {
        // Anything without a usable `items`, None included, counts as having no keywords, and the
        // call goes ahead.
        PyErr_Clear();
        return keywords;
    }
    for (;;) {
        py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()));
        if (!item) {
            // PyIter_Next returns null at the end and on a failure alike; both finish the
            // gathering with the entries read so far.
            PyErr_Clear();
            return keywords;
        }
        py::Ref key = py::Ref::steal(PySequence_GetItem(item.get(), 0));
        py::Ref node = key ? py::Ref::steal(PySequence_GetItem(item.get(), 1)) : py::Ref();
        if (!node) {
            PyErr_Clear();
            continue;
        }
        auto value = exec_node(registry, node.get());
        if (!value) return py::error_already_set();
        // A key that cannot be stored loses its entry, although its value node has been evaluated
        // by then. A repeated key keeps the last value.
        if (PyDict_SetItem(keywords.get(), key.get(), value->get()) < 0) PyErr_Clear();
    }
}

// The candidates for a suggestion: the locals' names, then the globals' (str keys only).
py::Ref candidate_names(const Registry& registry) {
    py::Ref names = py::Ref::steal(PyList_New(0));
    if (!names) return {};
    // PyDict_Next lends its keys, and PyList_Append takes the reference the list needs. A name
    // bound in both places is listed twice.
    auto add_keys = [&names](PyObject* dict) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(dict, &position, &key, &value)) {
            if (PyUnicode_Check(key) && PyList_Append(names.get(), key) < 0) PyErr_Clear();
        }
    };
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
    py::Ref items = locals ? py::Ref::steal(PyObject_CallMethodNoArgs(locals.get(), node_names().items)) : py::Ref();
    // The locals' names count only if `items` returns a real dict, since add_keys walks it with
    // PyDict_Next.
    if (items && PyDict_Check(items.get())) add_keys(items.get());
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "globals"));
    if (globals && PyDict_Check(globals.get())) add_keys(globals.get());
    // Locals or globals that cannot be read only shorten the list; their errors must not stay
    // pending while the suggestion is worked out.
    PyErr_Clear();
    return names;
}

// Sets a MorvelNameError for the name, carrying at most one suggestion. Every way out leaves a
// Python error set, but if an import, a lookup or the suggestion call fails, that error is raised
// in place of the name error.
py::Raised unbound_name(const Registry& registry, PyObject* name) {
    py::Ref suggest_module = py::Ref::steal(PyImport_ImportModule("morvel.suggest"));
    if (!suggest_module) return py::error_already_set();
    py::Ref suggest = py::Ref::steal(PyObject_GetAttrString(suggest_module.get(), "suggest_name"));
    if (!suggest) return py::error_already_set();
    py::Ref candidates = candidate_names(registry);
    if (!candidates) return py::error_already_set();
    py::Ref suggested = py::Ref::steal(PyObject_CallFunctionObjArgs(suggest.get(), name, candidates.get(), nullptr));
    if (!suggested) return py::error_already_set();
    py::Ref first;
    // PySequence_List accepts any iterable. If it fails, the list is null and the name error is
    // simply raised without a suggestion.
    if (py::Ref list = py::Ref::steal(PySequence_List(suggested.get())); list && PyList_GET_SIZE(list.get()) > 0) {
        PyObject* best = PyList_GET_ITEM(list.get(), 0);
        if (PyUnicode_Check(best)) first = py::Ref::borrow(best);
    }
    // Drops a failure from the list conversion, because the import and calls below must not start
    // with an exception pending.
    PyErr_Clear();
    py::Ref exc_module = py::Ref::steal(PyImport_ImportModule("morvel.exc"));
    if (!exc_module) return py::error_already_set();
    py::Ref error_class = py::Ref::steal(PyObject_GetAttrString(exc_module.get(), "MorvelNameError"));
    if (!error_class) return py::error_already_set();
    py::Ref positional = py::Ref::steal(PyTuple_Pack(1, name));
    if (!positional) return py::error_already_set();
    py::Ref keywords;
    if (first) {
        // Builds the keyword dict {"suggestions": [best]}, a list of one name. Without a
        // suggestion `keywords` stays null and the class is called with the name alone.
        keywords = py::Ref::steal(Py_BuildValue("{s:[O]}", "suggestions", first.get()));
        if (!keywords) return py::error_already_set();
    }
    py::Ref error = py::Ref::steal(PyObject_Call(error_class.get(), positional.get(), keywords.get()));
    if (!error) return py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    return py::error_already_set();
}

}  // namespace

// The first place that binds the name wins. With `check` false an unbound name gives an empty
// optional, so the caller can tell it from an error; with `check` true it raises.
py::PyResult<std::optional<py::Ref>> resolve_ident_core(const Registry& registry, PyObject* name, bool check) {
    PyObject* ctx = registry.ctx.get();
    // `_` is answered from the context's `result` before any scope is looked at, so a local or
    // global of that name is not reached from here.
    if (PyUnicode_CompareWithASCIIString(name, "_") == 0) {
        py::Ref result = py::Ref::steal(PyObject_GetAttrString(ctx, "result"));
        if (!result) return py::error_already_set();
        return std::optional<py::Ref>(std::move(result));
    }
    const ContextNames& names = context_names();
    py::Ref locals = py::Ref::steal(PyObject_GetAttr(ctx, names.locals));
    // The context's own Scope: one probe of its table, without Python method calls.
    if (locals && PyUnicode_Check(name)) {
        auto found = lookup_in_scope(locals.get(), name);
        if (!found) return py::error_already_set();
        // The first member tells whether the probe could answer for this locals object at all, the
        // second holds the value if the name is bound. When the probe could not answer, the method
        // calls below take over.
        if (found->first) {
            if (found->second) return std::optional<py::Ref>(std::move(found->second));
            locals.reset();  // unbound there: on to the globals
        }
    }
    if (locals) {
        // A `contains` or `get` that raises falls through to the globals, its error cleared below;
        // a failing truth test of the answer ends the lookup instead.
        py::Ref contains = py::Ref::steal(PyObject_CallMethod(locals.get(), "contains", "O", name));
        if (contains) {
            const int truth = PyObject_IsTrue(contains.get());
            if (truth < 0) return py::error_already_set();
            if (truth) {
                py::Ref value = py::Ref::steal(PyObject_CallMethod(locals.get(), "get", "O", name));
                if (value) return std::optional<py::Ref>(std::move(value));
            }
        }
    }
    PyErr_Clear();
    if (py::Ref globals = py::Ref::steal(PyObject_GetAttr(ctx, names.globals)); globals && PyDict_Check(globals.get())) {
        // This variant keeps an error from hashing or comparing the key apart from a plain miss,
        // which the PyErr_Occurred test below relies on.
        PyObject* value = PyDict_GetItemWithError(globals.get(), name);  // borrowed
        if (value != nullptr) return std::optional<py::Ref>(py::Ref::borrow(value));
        if (PyErr_Occurred()) return py::error_already_set();
    }
    PyErr_Clear();
    if (!check) return std::optional<py::Ref>();
    return unbound_name(registry, name);
}

// Evaluates the callee, then the positional arguments, then the keyword values, and calls at once;
// no TailCall is made on this path. It is stricter than the CALL operation: keywords that cannot
// be read or stored fail the call.
py::PyResult<py::Ref> eval_call_node(const Registry& registry, PyObject* node) {
    py::Ref func = py::Ref::steal(PyObject_GetAttr(node, node_names().func));
    if (!func) return py::error_already_set();
    auto callee = exec_node(registry, func.get());
    if (!callee) return py::error_already_set();
    py::Ref args = py::Ref::steal(PyObject_GetAttr(node, node_names().args));
    if (!args) return py::error_already_set();
    if (!PyTuple_Check(args.get())) {
        py::raise_not_instance(args.get(), "tuple");
        return py::error_already_set();
    }
    auto values = evaluate_all(registry, args.get(), 0);
    if (!values) return py::error_already_set();
    py::Ref kwargs = py::Ref::steal(PyObject_GetAttr(node, node_names().kwargs));
    if (!kwargs) return py::error_already_set();
    // `pass_context` is read here, after the positional arguments have run but before any keyword
    // value is evaluated.
    auto positional = make_tuple(registry, callee->get(), *values);
    if (!positional) return py::error_already_set();
    if (kwargs.get() == Py_None) return call(callee->get(), positional->get(), nullptr);
    // An empty mapping is treated like None, which spares the dict and the iteration.
    const Py_ssize_t keyword_count = PyObject_Length(kwargs.get());
    if (keyword_count < 0) return py::error_already_set();
    if (keyword_count == 0) return call(callee->get(), positional->get(), nullptr);
    py::Ref keywords = py::Ref::steal(PyDict_New());
    if (!keywords) return py::error_already_set();
    py::Ref items = py::Ref::steal(PyObject_CallMethodNoArgs(kwargs.get(), node_names().items));
    py::Ref iterator = items ? py::Ref::steal(PyObject_GetIter(items.get())) : py::Ref();
    if (!iterator) return py::error_already_set();
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        py::Ref key = py::Ref::steal(PySequence_GetItem(item.get(), 0));
        py::Ref value_node = key ? py::Ref::steal(PySequence_GetItem(item.get(), 1)) : py::Ref();
        if (!value_node) return py::error_already_set();
        auto value = exec_node(registry, value_node.get());
        if (!value) return py::error_already_set();
        if (PyDict_SetItem(keywords.get(), key.get(), value->get()) < 0) return py::error_already_set();
    }
    // The loop stops on a null item both at the end and on a failed iteration; only this test
    // keeps a failure from becoming a call with some keywords missing.
    if (PyErr_Occurred()) return py::error_already_set();
    return call(callee->get(), positional->get(), keywords.get());
}

// The first argument is the callee's node and the rest are positional. `node` is the operation
// itself, needed for its `kwargs` and `tail` attributes.
py::PyResult<py::Ref> eval_call_op(const Registry& registry, PyObject* args, PyObject* node) {
    if (PyTuple_GET_SIZE(args) == 0) return py::raise(PyExc_TypeError, "call requires at least 1 argument: func_expr");
    auto callee = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!callee) return py::error_already_set();
    auto values = evaluate_all(registry, args, 1);
    if (!values) return py::error_already_set();
    py::Ref kwargs = py::Ref::steal(PyObject_GetAttr(node, node_names().kwargs));
    py::Ref keywords;
    // A node whose `kwargs` cannot be read is called without keywords, and `keywords` stays null.
    if (!kwargs) {
        PyErr_Clear();
    } else {
        auto gathered = gathered_keywords(registry, kwargs.get());
        if (!gathered) return py::error_already_set();
        keywords = std::move(*gathered);
    }
    // Here the tuple is built after the keyword values have been evaluated, so `pass_context` is
    // read later than in eval_call_node.
    auto positional = make_tuple(registry, callee->get(), *values);
    if (!positional) return py::error_already_set();

    // The defaults differ: a node without `tail` is no tail call, while a context without
    // `tco_enabled` has the feature on. So a true `tail` alone is enough for a TailCall.
    if (truthy_or_default(node, "tail", false) && truthy_or_default(registry.ctx.get(), "tco_enabled", true)) {
        py::Ref nodes = py::Ref::steal(PyImport_ImportModule("morvel.nodes"));
        if (!nodes) return py::error_already_set();
        py::Ref tail_call = py::Ref::steal(PyObject_GetAttrString(nodes.get(), "TailCall"));
        if (!tail_call) return py::error_already_set();
        // TailCall is given a dict in every case, so a null `keywords` is replaced by an empty
        // one.
        if (!keywords) {
            keywords = py::Ref::steal(PyDict_New());
            if (!keywords) return py::error_already_set();
        }
        // The callee has not run yet, but all arguments are already evaluated. This path returns
        // before the `_pending_super` and run_struct_init steps below, which belong to direct
        // calls.
        py::Ref made = py::Ref::steal(
            PyObject_CallFunctionObjArgs(tail_call.get(), callee->get(), positional->get(), keywords.get(), nullptr));
        if (!made) return py::error_already_set();
        return made;
    }
    py::Ref proxy;
    // For a bound method the proxy is left in the context's `_pending_super`, and this has to
    // happen before the call so that it is there when the method's body starts. An empty proxy
    // leaves the attribute untouched.
    if (is_bound_morvel_method(callee->get())) {
        auto made = bound_method_super(registry, callee->get());
        if (!made) return py::error_already_set();
        proxy = std::move(*made);
        if (proxy && PyObject_SetAttrString(registry.ctx.get(), "_pending_super", proxy.get()) < 0)
            return py::error_already_set();
    }
    auto result = call(callee->get(), positional->get(), keywords.get());
    if (!result) return py::error_already_set();
    // The call has already succeeded, so a failure to put None back is cleared and the result is
    // kept.
    if (proxy && PyObject_SetAttrString(registry.ctx.get(), "_pending_super", Py_None) < 0) PyErr_Clear();
    // What the callee returned is not yet the answer: run_struct_init takes it over, and its
    // outcome, value or error, becomes that of the operation.
    return run_struct_init(registry, std::move(*result));
}

}  // namespace morvel::registry
