/*
 * Defines the Lambda and Function objects of the tree-walking executor: how they are made, called,
 * shown, pickled and visited by the garbage collector. Making one captures the current scope
 * through the registry's context, and calling one passes its fields to call_function_entry.
 * Pickling leaves the registry out, so set_global_registry must have run in a process before it
 * can unpickle either kind. A function is sent as its constructor data alone, while a lambda also
 * carries a state with the values it captured and the names visible when it was pickled.
 * Unpickling a lambda therefore takes two steps: reconstruct_lambda makes it against the global
 * registry, then lambda_set_state puts its own captured values in place.
 */
#include "exec/tree/function_objects.h"

#include "exec/tree/function_calls.h"
#include "python/binding.h"
#include "python/once_cell.h"
#include "python/type_object.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace morvel::scope {
namespace {

// The executor object unpickled functions are rebuilt against: set once, never cleared.
std::once_flag g_registry_once;
// Null until set_global_registry has run. The getter then gives None, while
// registry_for_reconstruction raises.
PyObject* g_registry = nullptr;  // strong reference, kept for the process's life

std::string address_hex(const void* address) {
    // Two hex digits for each byte plus the terminating NUL: 17 characters where a pointer has 8
    // bytes. The text has no 0x prefix.
    char text[2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
    return text;
}

// None or absent gives a new empty list (when `none_is_empty`), a tuple a new list of its items.
py::PyResult<py::Ref> parameter_list(PyObject* params, bool none_is_empty) {
    if (none_is_empty && (params == nullptr || params == Py_None)) {
        py::Ref list = py::Ref::steal(PyList_New(0));
        if (!list) return py::error_already_set();
        return list;
    }
    if (params != nullptr && PyTuple_Check(params)) {
        py::Ref list = py::Ref::steal(PySequence_List(params));
        if (!list) return py::error_already_set();
        return list;
    }
    // Any other object is kept as it is, so a list is shared with the caller and later changes to
    // it show in the function. A null becomes None; so a Function may hold None as its params, and
    // calling it then fails when the length is taken.
    return params == nullptr ? py::Ref::none() : py::Ref::borrow(params);
}

// Captures what the context sees at this moment, through its Python method. Both makers depend on
// it, so a registry without a working ctx cannot make a Lambda or a Function.
py::PyResult<py::Ref> capture_of(PyObject* registry) {
    py::Ref ctx = py::Ref::steal(PyObject_GetAttrString(registry, "ctx"));
    if (!ctx) return py::error_already_set();
    py::Ref captured = py::Ref::steal(PyObject_CallMethod(ctx.get(), "capture_scope", nullptr));
    if (!captured) return py::error_already_set();
    return captured;
}

// The picklable values of a chain of scope objects (`_symbols` dicts up the `_parent` links),
// the innermost binding of each name first; none (an empty Ref) when there are none.
py::PyResult<py::Ref> picklable_values(PyObject* scope) {
    py::Ref pickle = py::Ref::steal(PyImport_ImportModule("pickle"));
    if (!pickle) return py::error_already_set();
    py::Ref dumps = py::Ref::steal(PyObject_GetAttrString(pickle.get(), "dumps"));
    if (!dumps) return py::error_already_set();
    py::Ref values = py::Ref::steal(PyDict_New());
    if (!values) return py::error_already_set();
    // Walks outward from the captured scope. An object without `_symbols` adds nothing, and one
    // without `_parent` ends the walk; a plain dict has neither attribute, so it gives an empty
    // Ref.
    py::Ref current = py::Ref::borrow(scope);
    // A chain that loops back on itself ends where it would repeat.
    std::vector<PyObject*> seen;
    while (current && current.get() != Py_None) {
        bool repeated = false;
        // The pointers in `seen` are only compared, never followed, so they need no references of
        // their own.
        for (PyObject* visited : seen) repeated = repeated || visited == current.get();
        if (repeated) break;
        seen.push_back(current.get());
        py::Ref symbols = py::Ref::steal(PyObject_GetAttrString(current.get(), "_symbols"));
        if (!symbols) PyErr_Clear();
        if (symbols && PyDict_Check(symbols.get())) {
            PyObject* key;
            PyObject* value;
            Py_ssize_t position = 0;
            while (PyDict_Next(symbols.get(), &position, &key, &value)) {
                // A name that is not a str is an error here, and through make_lambda it stops the
                // lambda from being made.
                if (!PyUnicode_Check(key)) {
                    py::raise_not_instance(key, "str");
                    return py::error_already_set();
                }
                int present = PyDict_Contains(values.get(), key);
                if (present < 0) return py::error_already_set();
                if (present) continue;
                // Pickled only as a test: the bytes are dropped and the value itself is stored. A
                // value that fails is left out without an error.
                py::Ref pickled = py::Ref::steal(PyObject_CallOneArg(dumps.get(), value));
                if (!pickled) {
                    PyErr_Clear();
                    continue;
                }
                if (PyDict_SetItem(values.get(), key, value) < 0) return py::error_already_set();
            }
        }
        py::Ref parent = py::Ref::steal(PyObject_GetAttrString(current.get(), "_parent"));
        if (!parent) PyErr_Clear();
        current = std::move(parent);
    }
    // The empty Ref becomes None when the lambda is pickled, and reconstruct_lambda passes over
    // anything that is not a dict.
    if (PyDict_GET_SIZE(values.get()) == 0) return py::Ref();
    return values;
}

// The display name of a parameter entry, or none for a sequence entry without item 0.
std::optional<std::string> entry_display(PyObject* entry) {
    PyObject* shown = entry;
    if (PyTuple_Check(entry) || PyList_Check(entry)) {
        // An empty tuple or list has nothing to show; joined_names leaves it out together with its
        // comma.
        if (PySequence_Size(entry) < 1) return std::nullopt;
        shown = PyTuple_Check(entry) ? PyTuple_GET_ITEM(entry, 0) : PyList_GET_ITEM(entry, 0);
    }
    py::Ref text = py::Ref::steal(PyObject_Str(shown));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        // A failing str() must not make repr() fail, so the exception is dropped and the type's
        // name is shown instead.
        PyErr_Clear();
        return "<unprintable " + std::string(Py_TYPE(shown)->tp_name) + " object>";
    }
    return std::string(utf8);
}

// Shows names only, without defaults: [a, (\"b\", node), (\"*\", \"rest\")] gives \"a, b, *\",
// because a sequence entry is shown by its item 0. Params that are not a list give an empty text.
std::string joined_names(PyObject* params) {
    std::string out;
    if (params == nullptr || !PyList_Check(params)) return out;
    // A copy: showing an entry may run Python code that changes the list.
    py::Ref items = py::Ref::steal(PySequence_Tuple(params));
    if (!items) {
        PyErr_Clear();
        return out;
    }
    // A flag rather than a test of the index, since the first entries may be skipped and must not
    // leave a leading comma.
    bool first = true;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        auto name = entry_display(PyTuple_GET_ITEM(items.get(), i));
        if (!name) continue;
        if (!first) out += ", ";
        out += *name;
        first = false;
    }
    return out;
}

// Turns an empty Ref into None. The getters need it for fields that were never set or were
// cleared, and so do the PyTuple_Pack calls, where a null would not be a valid item.
py::Ref field(const py::Ref& ref) { return ref ? ref.clone() : py::Ref::none(); }

// ---- Lambda ----

py::PyResult<Lambda> create_lambda(PyObject* body, PyObject* registry, PyObject* params) {
    // The constructor seen from Python: the overload without a captured scope takes one from the
    // registry's context now.
    return make_lambda(body, registry, params);
}

py::Ref lambda_body(const Lambda& l) { return field(l.body); }
py::Ref lambda_registry(const Lambda& l) { return field(l.registry); }
py::Ref lambda_params(const Lambda& l) { return field(l.params); }
py::Ref lambda_closure_scope(const Lambda& l) { return field(l.closure_scope); }
std::string lambda_id(const Lambda& l) { return l.jit_func_id; }

std::string lambda_repr(const Lambda& l) {
    // A lambda without parameters is shown without parentheses, and so is one whose params are not
    // a list.
    if (l.params && PyList_Check(l.params.get()) && PyList_GET_SIZE(l.params.get()) > 0)
        return "<Lambda (" + joined_names(l.params.get()) + ")>";
    return "<Lambda>";
}

// Pickle stores a function by its module and name, so the name asked for here must stay registered
// by register_function_pickle_functions; renaming it would also break pickles already written.
py::PyResult<py::Ref> reconstructor(const char* name) {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel._zolt"));
    if (!module) return py::error_already_set();
    py::Ref function = py::Ref::steal(PyObject_GetAttrString(module.get(), name));
    if (!function) return py::error_already_set();
    return function;
}

// Whether a value survives pickling; a lambda is taken to (its parts are nodes and names, and
// testing it would pickle everything it reaches, again for every lambda).
// A value that does not pickle gives the pickling error's text in `why` (when given).
bool pickles(PyObject* dumps, PyObject* value, py::Ref* why = nullptr) {
    if (PyObject_TypeCheck(value, py::type_object<Lambda>())) return true;
    py::Ref pickled = py::Ref::steal(PyObject_CallOneArg(dumps, value));
    if (pickled) return true;
    PyObject* raised = PyErr_GetRaisedException();
    // Taking the text can fail too. `why` is then empty, the clear below removes that second
    // error, and picklable_items records None as the reason.
    if (why != nullptr) *why = py::Ref::steal(PyObject_Str(raised));
    Py_XDECREF(raised);
    PyErr_Clear();
    return false;
}

// The items of `dict` that pickle, leaving out `self` and the keys of `skip` (null: none). The
// names of the others go into `unsent` (when given) with the pickling error's text, so that a
// worker that needs one can say why it is missing.
py::PyResult<py::Ref> picklable_items(PyObject* dumps, PyObject* dict, PyObject* self, PyObject* skip,
                                      PyObject* unsent = nullptr) {
    py::Ref kept = py::Ref::steal(PyDict_New());
    if (!kept) return py::error_already_set();
    // A copy: pickling a value may run Python code that changes the dict.
    py::Ref items = py::Ref::steal(PyDict_Items(dict));
    if (!items) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
        PyObject* value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
        // The lambda itself is left out because lambda_reduce sends the names it is bound under
        // separately. Keys that are not str are passed over without an entry in `unsent`.
        if (value == self || !PyUnicode_Check(key)) continue;
        // Names in `skip` are passed over before the pickling test. If the captured values hold x
        // and the visible ones x and y, only y is taken from the visible ones, and a reason
        // already noted for x is not replaced.
        if (skip != nullptr) {
            const int present = PyDict_Contains(skip, key);
            if (present < 0) return py::error_already_set();
            if (present) continue;
        }
        py::Ref why;
        if (pickles(dumps, value, &why)) {
            if (PyDict_SetItem(kept.get(), key, value) < 0) return py::error_already_set();
        } else if (unsent != nullptr) {
            // Not being able to pickle one value does not fail the whole lambda; only a failing
            // dict operation does.
            if (PyDict_SetItem(unsent, key, why ? why.get() : Py_None) < 0) return py::error_already_set();
        }
    }
    return kept;
}

// What a pickled lambda needs to run where it lands: its captured values and the names of the
// scope it was pickled from (it reads module names when it runs), and the names of both whose
// values cannot be pickled, with the reason, in `unsent`. Empty dicts when there are none.
py::PyResult<std::pair<py::Ref, py::Ref>> travelling_values(const Lambda& l, PyObject* self, PyObject* unsent) {
    py::Ref pickle = py::Ref::steal(PyImport_ImportModule("pickle"));
    if (!pickle) return py::error_already_set();
    py::Ref dumps = py::Ref::steal(PyObject_GetAttrString(pickle.get(), "dumps"));
    if (!dumps) return py::error_already_set();
    // Null when the captured scope is not a dict. The captured part is then empty, and nothing is
    // skipped when the visible names are collected.
    PyObject* captured_dict = l.closure_scope && PyDict_Check(l.closure_scope.get()) ? l.closure_scope.get() : nullptr;
    py::Ref captured;
    if (captured_dict != nullptr) {
        MORVEL_TRY_ASSIGN(captured, picklable_items(dumps.get(), captured_dict, self, nullptr, unsent));
    } else {
        captured = py::Ref::steal(PyDict_New());
        if (!captured) return py::error_already_set();
    }
    py::Ref module;
    // The visible names are optional. If there is no registry or ctx, if the capture fails or if
    // it gives something other than a dict, the error is cleared below and an empty dict is used.
    py::Ref ctx = l.registry ? py::Ref::steal(PyObject_GetAttrString(l.registry.get(), "ctx")) : py::Ref();
    py::Ref visible = ctx ? py::Ref::steal(PyObject_CallMethod(ctx.get(), "capture_scope", nullptr)) : py::Ref();
    if (visible && PyDict_Check(visible.get())) {
        MORVEL_TRY_ASSIGN(module, picklable_items(dumps.get(), visible.get(), self, captured_dict, unsent));
    } else {
        PyErr_Clear();
        module = py::Ref::steal(PyDict_New());
        if (!module) return py::error_already_set();
    }
    return std::pair(std::move(captured), std::move(module));
}

py::PyResult<py::Ref> lambda_reduce(const Lambda& l) {
    auto rebuild = reconstructor("_reconstruct_lambda");
    if (!rebuild) return py::error_already_set();
    py::Ref id = py::Ref::steal(PyUnicode_FromStringAndSize(l.jit_func_id.data(), static_cast<Py_ssize_t>(l.jit_func_id.size())));
    if (!id) return py::error_already_set();
    // The order must match the parameters of reconstruct_lambda: body, params, id, closure values.
    // The registry is not among them, since the receiving process uses its own. The tuple takes
    // its own references, so the temporary Refs may go at the end of the statement.
    py::Ref arguments = py::Ref::steal(PyTuple_Pack(4, field(l.body).get(), field(l.params).get(), id.get(),
                                                    field(l.closure_values).get()));
    if (!arguments) return py::error_already_set();
    // The names the captured scope binds this lambda under: written back on unpickling instead of
    // pickled, as they would make a cycle.
    py::Ref self_names = py::Ref::steal(PyList_New(0));
    if (!self_names) return py::error_already_set();
    PyObject* self = py::object_of(l);
    if (l.closure_scope && PyDict_Check(l.closure_scope.get())) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(l.closure_scope.get(), &position, &key, &value)) {
            // Found by identity. A lambda that its captured scope holds as \"fact\" gives
            // [\"fact\"], and lambda_set_state binds the new lambda under that name.
            if (value == self && PyList_Append(self_names.get(), key) < 0) return py::error_already_set();
        }
    }
    // The values travel in the state, which pickling writes after the lambda itself: lambdas
    // that reach each other through them are each pickled once.
    py::Ref unsent = py::Ref::steal(PyDict_New());
    if (!unsent) return py::error_already_set();
    MORVEL_TRY_ASSIGN(auto values, travelling_values(l, self, unsent.get()));
    // The state has two forms: the bare list of names when there is nothing else to send, and a
    // dict with that list under \"self\" otherwise. lambda_set_state must go on reading both.
    py::Ref state = std::move(self_names);
    if (PyDict_GET_SIZE(values.first.get()) > 0 || PyDict_GET_SIZE(values.second.get()) > 0 ||
        PyDict_GET_SIZE(unsent.get()) > 0) {
        // The new dict takes its own reference to the list, so `state` can be replaced by the dict
        // that contains it.
        state = py::Ref::steal(Py_BuildValue("{s:O,s:O,s:O}", "self", state.get(), "captured", values.first.get(),
                                             "module", values.second.get()));
        if (!state) return py::error_already_set();
        // The key is added only when some value was left behind, so readers must accept a state
        // without it; record_unsent_names does so by taking a null.
        if (PyDict_GET_SIZE(unsent.get()) > 0 && PyDict_SetItemString(state.get(), "unsent", unsent.get()) < 0)
            return py::error_already_set();
    }
    // The three items are the callable, its arguments and the state, which pickle passes to
    // __setstate__ after the object has been made.
    py::Ref reduced = py::Ref::steal(PyTuple_Pack(3, rebuild->get(), arguments.get(), state.get()));
    if (!reduced) return py::error_already_set();
    return reduced;
}

// The context of a worker process the lambda was unpickled in; none anywhere else.
py::PyResult<py::Ref> worker_context(const Lambda& l) {
    // An empty Ref is a success and means that this is not a worker. A context without the
    // `_nd_worker` flag counts as no worker, but a registry without a ctx is an error.
    if (!l.registry) return py::Ref();
    py::Ref ctx = py::Ref::steal(PyObject_GetAttrString(l.registry.get(), "ctx"));
    if (!ctx) return py::error_already_set();
    py::Ref flag = py::Ref::steal(PyObject_GetAttrString(ctx.get(), "_nd_worker"));
    if (!flag) {
        PyErr_Clear();
        return py::Ref();
    }
    const int worker = PyObject_IsTrue(flag.get());
    if (worker < 0) return py::error_already_set();
    return worker ? std::move(ctx) : py::Ref();
}

// A worker's context keeps the names that could not come with the lambda, and why, in
// `_nd_unsent`, so that the worker can tell a missing value from a misspelt name.
py::PyResult<void> record_unsent_names(const Lambda& l, PyObject* unsent) {
    // Accepts null, because the state may have no \"unsent\" entry; this also leaves the worker's
    // context untouched when there is nothing to record.
    if (unsent == nullptr || !PyDict_Check(unsent) || PyDict_GET_SIZE(unsent) == 0) return {};
    MORVEL_TRY_ASSIGN(py::Ref ctx, worker_context(l));
    if (!ctx) return {};
    py::Ref known = py::Ref::steal(PyObject_GetAttrString(ctx.get(), "_nd_unsent"));
    // The dict is created on first use, and an attribute that is not a dict is replaced. Lambdas
    // unpickled later add to the same dict, and the last reason given for a name stays.
    if (!known || !PyDict_Check(known.get())) {
        PyErr_Clear();
        known = py::Ref::steal(PyDict_New());
        if (!known || PyObject_SetAttrString(ctx.get(), "_nd_unsent", known.get()) < 0) return py::error_already_set();
    }
    if (PyDict_Update(known.get(), unsent) < 0) return py::error_already_set();
    return {};
}

// Only a worker's context takes module names from an unpickled lambda: anywhere else they would
// overwrite the running program's variables.
py::PyResult<void> restore_module_names(const Lambda& l, PyObject* module) {
    // Accepts null for a state without module names. The context is looked up only after this
    // test, so such a state cannot fail because of it.
    if (module == nullptr || !PyDict_Check(module)) return {};
    MORVEL_TRY_ASSIGN(py::Ref ctx, worker_context(l));
    if (!ctx) return {};
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(ctx.get(), "locals"));
    if (!locals) return py::error_already_set();
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(module, &position, &key, &value)) {
        // Goes through the scope's own _set method, one name at a time; a failure stops here and
        // leaves the names set so far in place.
        py::Ref done = py::Ref::steal(PyObject_CallMethod(locals.get(), "_set", "OO", key, value));
        if (!done) return py::error_already_set();
    }
    return {};
}

py::PyResult<void> lambda_set_state(const Lambda& l, PyObject* state) {
    // With a list as the state, the names are the state itself, and the part for dicts is passed
    // over.
    py::Ref names = py::Ref::borrow(state);
    if (PyDict_Check(state)) {
        // The lookups give borrowed references that the state keeps alive, or null for a missing
        // key, which both helpers accept.
        MORVEL_TRY(restore_module_names(l, PyDict_GetItemString(state, "module")));
        MORVEL_TRY(record_unsent_names(l, PyDict_GetItemString(state, "unsent")));
        PyObject* captured = PyDict_GetItemString(state, "captured");
        if (l.closure_scope && PyDict_Check(l.closure_scope.get()) && captured != nullptr && PyDict_Check(captured)) {
            // The lambda's own captured values, not a capture of where it was unpickled.
            PyDict_Clear(l.closure_scope.get());
            if (PyDict_Update(l.closure_scope.get(), captured) < 0) return py::error_already_set();
        }
        PyObject* self_names = PyDict_GetItemString(state, "self");
        // Without a \"self\" entry the names become None, which the list test below turns into an
        // early return.
        names = py::Ref::borrow(self_names != nullptr ? self_names : Py_None);
    }
    if (!PyList_Check(names.get()) || !l.closure_scope || !PyDict_Check(l.closure_scope.get())) return {};
    PyObject* self = py::object_of(l);
    py::Ref listed = py::Ref::steal(PySequence_Tuple(names.get()));
    if (!listed) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(listed.get()); ++i) {
        // Must come after the clear and update above, which would remove the binding again. It
        // makes a cycle of the lambda and its own scope, which the collector can break through
        // traverse and clear_references.
        if (PyDict_SetItem(l.closure_scope.get(), PyTuple_GET_ITEM(listed.get(), i), self) < 0)
            return py::error_already_set();
    }
    return {};
}

py::PyResult<py::Ref> lambda_call(const Lambda& l, py::VarArgs args, py::VarKwargs kwargs) {
    // The captured scope is the one field that may be empty, after clear_references; None is
    // passed then, because call_function_entry takes a reference to it and hands it to the
    // context.
    return call_function_entry(
        CallTarget{l.body.get(), l.registry.get(), l.params.get(), l.closure_scope ? l.closure_scope.get() : Py_None},
        args.tuple, kwargs.dict);
}

// ---- Function ----

py::PyResult<Function> create_function(std::string name, PyObject* params, PyObject* body, PyObject* registry) {
    // The constructor seen from Python. Unlike create_lambda it keeps None as the params instead
    // of making an empty list.
    return make_function(std::move(name), params, body, registry);
}

std::string function_name(const Function& f) { return f.name; }
std::string function_id(const Function& f) { return f.jit_func_id; }
py::Ref function_params(const Function& f) { return field(f.params); }
py::Ref function_body(const Function& f) { return field(f.body); }
py::Ref function_registry(const Function& f) { return field(f.registry); }
py::Ref function_closure_scope(const Function& f) { return field(f.closure_scope); }

// The parentheses are always shown: a function add with a and b gives \"<Function add(a, b)>\",
// and one without parameters gives \"<Function add()>\".
std::string function_repr(const Function& f) { return "<Function " + f.name + "(" + joined_names(f.params.get()) + ")>"; }

py::PyResult<py::Ref> function_reduce(const Function& f) {
    // Sends no captured values and no state. The function made on the other side captures the
    // scope that the global registry's context has at that time.
    auto rebuild = reconstructor("_reconstruct_function");
    if (!rebuild) return py::error_already_set();
    py::Ref name = py::Ref::steal(PyUnicode_FromStringAndSize(f.name.data(), static_cast<Py_ssize_t>(f.name.size())));
    py::Ref id = py::Ref::steal(PyUnicode_FromStringAndSize(f.jit_func_id.data(), static_cast<Py_ssize_t>(f.jit_func_id.size())));
    if (!name || !id) return py::error_already_set();
    // The order must match the parameters of reconstruct_function, which takes the params before
    // the body, unlike the lambda's.
    py::Ref arguments = py::Ref::steal(PyTuple_Pack(4, name.get(), field(f.params).get(), field(f.body).get(), id.get()));
    if (!arguments) return py::error_already_set();
    py::Ref reduced = py::Ref::steal(PyTuple_Pack(2, rebuild->get(), arguments.get()));
    if (!reduced) return py::error_already_set();
    return reduced;
}

py::PyResult<py::Ref> function_call(const Function& f, py::VarArgs args, py::VarKwargs kwargs) {
    // Works as lambda_call does, with the same None for a cleared scope.
    return call_function_entry(
        CallTarget{f.body.get(), f.registry.get(), f.params.get(), f.closure_scope ? f.closure_scope.get() : Py_None},
        args.tuple, kwargs.dict);
}

// ---- module functions ----

void set_global_registry(PyObject* registry) {
    // The first registry stays for good: later calls do nothing, even with another object, and
    // report no error.
    std::call_once(g_registry_once, [registry] {
        // The global keeps its own reference, so registry_for_reconstruction can hand out a plain
        // pointer that needs no release.
        Py_INCREF(registry);
        g_registry = registry;
    });
}

py::Ref get_global_registry() { return g_registry != nullptr ? py::Ref::borrow(g_registry) : py::Ref::none(); }

// Checked before anything is built, so unpickling without a registry ends in this message rather
// than in a failure on a null pointer further on.
py::PyResult<PyObject*> registry_for_reconstruction() {
    if (g_registry == nullptr)
        return py::raise(PyExc_RuntimeError, "No registry for pickle reconstruction. Call set_global_registry() first.");
    return g_registry;
}

py::PyResult<Function> reconstruct_function(std::string name, PyObject* params, PyObject* body, std::string jit_func_id) {
    auto registry = registry_for_reconstruction();
    if (!registry) return py::error_already_set();
    auto function = make_function(std::move(name), params, body, *registry);
    if (!function) return py::error_already_set();
    // make_function formed an id from an address in this process. The pickled id replaces it, so
    // the copy keeps the id of the function it came from.
    function->jit_func_id = std::move(jit_func_id);
    return std::move(*function);
}

py::PyResult<Lambda> reconstruct_lambda(PyObject* body, PyObject* params, std::string jit_func_id,
                                        PyObject* closure_values) {
    auto registry = registry_for_reconstruction();
    if (!registry) return py::error_already_set();
    // This captures the scope of the unpickling process, and only as a start: when the state
    // brings captured values, lambda_set_state replaces the contents.
    auto made = make_lambda(body, *registry, params);
    if (!made) return py::error_already_set();
    // As for functions, the id from the pickle wins over the one just formed from the new body's
    // address.
    made->jit_func_id = std::move(jit_func_id);
    // A lambda that had no such values sends None here, and the scope is then left alone.
    // Otherwise the values are set in the current scope of the registry's context, in any process,
    // not just in a worker.
    if (closure_values != nullptr && PyDict_Check(closure_values)) {
        py::Ref ctx = py::Ref::steal(PyObject_GetAttrString(*registry, "ctx"));
        if (!ctx) return py::error_already_set();
        py::Ref locals = py::Ref::steal(PyObject_GetAttrString(ctx.get(), "locals"));
        if (!locals) return py::error_already_set();
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(closure_values, &position, &key, &value)) {
            py::Ref done = py::Ref::steal(PyObject_CallMethod(locals.get(), "_set", "OO", key, value));
            if (!done) return py::error_already_set();
        }
    }
    return std::move(*made);
}

}  // namespace

// Each reference the object owns must be reported here, or the collector cannot recognise a cycle
// through it; a new Ref member needs its own line. Py_VISIT passes over null, so cleared fields do
// no harm.
int Lambda::traverse(visitproc visit, void* arg) const {
    Py_VISIT(params.get());
    Py_VISIT(body.get());
    Py_VISIT(registry.get());
    Py_VISIT(closure_scope.get());
    Py_VISIT(closure_values.get());
    return 0;
}

void Lambda::clear_references() {
    // Dropping the captured values is enough to break the cycle of a lambda bound in its own
    // scope. The body, registry and params stay, because lambda_call passes them on without a null
    // test.
    closure_scope.reset();
    closure_values.reset();
}

int Function::traverse(visitproc visit, void* arg) const {
    Py_VISIT(params.get());
    Py_VISIT(body.get());
    Py_VISIT(registry.get());
    Py_VISIT(closure_scope.get());
    return 0;
}

// Keeps the other fields for the same reason as Lambda: function_call tests only the captured
// scope for null.
void Function::clear_references() { closure_scope.reset(); }

// Captures the scope first and then uses the overload below, which is for callers that already
// have a captured scope to give.
py::PyResult<Lambda> make_lambda(PyObject* body, PyObject* registry, PyObject* params) {
    auto captured = capture_of(registry);
    if (!captured) return py::error_already_set();
    return make_lambda(body, registry, params, std::move(*captured));
}

py::PyResult<Lambda> make_lambda(PyObject* body, PyObject* registry, PyObject* params, py::Ref captured) {
    Lambda made;
    auto list = parameter_list(params, true);
    if (!list) return py::error_already_set();
    // Read from `captured` before it is moved into the lambda below. Each picklable value is
    // pickled once as a test, so making a lambda costs more when its scope chain holds large
    // values.
    auto values = picklable_values(captured.get());
    if (!values) return py::error_already_set();
    // Built from the body's address: a body at 0x7f3a10 gives \"lambda_7f3a10\". Lambdas made from
    // the same body node share the id, and since the lambda holds the body, the address is not
    // reused while it lives.
    made.jit_func_id = "lambda_" + address_hex(body);
    made.body = py::Ref::borrow(body);
    made.registry = py::Ref::borrow(registry);
    made.params = std::move(*list);
    made.closure_scope = std::move(captured);
    made.closure_values = std::move(*values);
    return made;
}

py::PyResult<Function> make_function(std::string name, PyObject* params, PyObject* body, PyObject* registry) {
    Function made;
    auto list = parameter_list(params, false);
    if (!list) return py::error_already_set();
    auto captured = capture_of(registry);
    if (!captured) return py::error_already_set();
    // Uses the address of the parameter list, not of the body, for example \"func_add_7f3a10\".
    // The id must be formed before the next lines, which move the name and the list away.
    made.jit_func_id = "func_" + name + "_" + address_hex(list->get());
    made.name = std::move(name);
    made.params = std::move(*list);
    made.body = py::Ref::borrow(body);
    made.registry = py::Ref::borrow(registry);
    made.closure_scope = std::move(*captured);
    return made;
}

const py::ClassSpec& python_class(py::Tag<Lambda>) {
    // The tables are static because the spec, which lives as long as the process, refers to them.
    // In the texts, the signature line followed by \"--\" is the form from which CPython takes a
    // signature for help().
    static constexpr py::Method methods[] = {
        py::method<&lambda_reduce>("__reduce__", "__reduce__($self)\n--\n\n"),
        py::method<&lambda_set_state>(
            "__setstate__",
            "__setstate__($self, state)\n--\n\n"
            "Restore the let-rec self-binding after unpickling. Serialization omits\n"
            "it (the closure would cycle); a pickled named-recursive lambda re-binds\n"
            "itself into its own closure scope here. No-op for non-recursive lambdas\n"
            "(empty state)."),
    };
    // Getters only, so Python code cannot rebind these fields. The closure values are not exposed;
    // they are seen only in what __reduce__ returns.
    static constexpr py::Property properties[] = {
        py::getter<&lambda_id>("jit_func_id"),
        py::getter<&lambda_body>("body"),
        py::getter<&lambda_registry>("registry"),
        py::getter<&lambda_params>("params"),
        py::getter<&lambda_closure_scope>("closure_scope"),
    };
    static constexpr py::Slot slots[] = {
        py::slot_call<&lambda_call>("__call__($self, *args, **kwargs)"),
        py::slot_repr<&lambda_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "Lambda",
        .module = "morvel._zolt",
        .doc = "Lambda(body, registry, params=None)\n--\n\nAn anonymous function of the tree-walking executor.",
        .constructor = py::constructor<&create_lambda>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<Function>) {
    // There is no __setstate__ here, because function_reduce returns just the callable and its
    // arguments.
    static constexpr py::Method methods[] = {
        py::method<&function_reduce>("__reduce__", "__reduce__($self)\n--\n\n"),
    };
    static constexpr py::Property properties[] = {
        py::getter<&function_name>("name"),
        py::getter<&function_id>("jit_func_id"),
        py::getter<&function_params>("params"),
        py::getter<&function_body>("body"),
        py::getter<&function_registry>("registry"),
        py::getter<&function_closure_scope>("closure_scope"),
    };
    static constexpr py::Slot slots[] = {
        py::slot_call<&function_call>("__call__($self, *args, **kwargs)"),
        py::slot_repr<&function_repr>(),
    };
    // Built on first use and shared afterwards. The module named here is the one where
    // call_classes looks for the class, so the two must agree.
    static const py::ClassSpec spec{
        .name = "Function",
        .module = "morvel._zolt",
        .doc = "Function(name, params, body, registry)\n--\n\nA named function of the tree-walking executor.",
        .constructor = py::constructor<&create_function>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

int register_function_classes(PyObject* module) {
    // Stops at the first failure and passes on the negative result; the Function type may then
    // already be in the module.
    if (py::module_add_type<Function>(module) < 0) return -1;
    return py::module_add_type<Lambda>(module);
}

int register_function_pickle_functions(PyObject* module) {
    // The two names with a leading underscore are the ones reconstructor looks up when an object
    // is pickled, so they must be changed together with lambda_reduce and function_reduce.
    static constexpr py::Function functions[] = {
        py::function<&set_global_registry>("set_global_registry",
                                           "set_global_registry(registry)\n--\n\nSet the global registry for pickle reconstruction."),
        py::function<&get_global_registry>("get_global_registry",
                                           "get_global_registry()\n--\n\nGet the global registry for pickle reconstruction."),
        py::function<&reconstruct_function>("_reconstruct_function",
                                            "_reconstruct_function(name, params, body, jit_func_id)\n--\n\n"),
        py::function<&reconstruct_lambda>("_reconstruct_lambda",
                                          "_reconstruct_lambda(body, params, jit_func_id, closure_values=None)\n--\n\n"),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::scope
