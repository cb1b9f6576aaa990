// The Python class `Scope` of morvel._zolt: each method is one native operation of scope.h.
#include <cstdint>
#include <optional>
#include <vector>

#include "exec/tree/name_arg.h"
#include "exec/tree/scope.h"
#include "exec/tree/scope_state.h"
#include "python/binding.h"

namespace morvel::scope {
namespace {

// Gives Python a thin face on the native scope: a call is converted by the binding templates,
// passed to one free function taking the `Scope`, and its result or pending error is handed back.
// Reads of values go through `scope.symbols()`, while questions about names introduced, modified
// or owned by a frame go to `scope.innermost()`. The functions keep no state of their own; what
// lasts between calls sits in the `Scope`. Frames must be pushed and popped in pairs, and captures
// synced before the pop. `python_class` ties each function to its Python name.
std::vector<py::Ref> py_scope_names_of(const NameSet& names) {
    std::vector<py::Ref> list;
    list.reserve(names.size());
    for (const auto& entry : names.entries()) list.push_back(py::Ref::borrow(entry.name.object()));
    return list;
}

// An absent `symbols` argument becomes a null pointer for `scope_new`; otherwise the dict's own
// pointer is passed on. Failure comes back as a `PyResult`, so the constructor can raise.
py::PyResult<Scope> py_scope_make_scope(std::optional<py::Dict> symbols) {
    return scope_new(symbols ? symbols->object : nullptr);
}

void py_scope_push_frame(Scope& scope) { scope_push_frame(scope); }
void py_scope_pop_frame(Scope& scope) { scope_pop_frame(scope); }

// The setters receive `value` as a pointer they do not own, hence the `StrongRef::borrow` before
// it is stored. They differ in which binding they touch: with x = 1 in an outer frame, `set` of 2
// hides the 1 until the frame is popped, while `_set` of 2 replaces it and the 2 stays after the
// pop.
void py_scope_set(Scope& scope, Name name, PyObject* value) { scope_declare(scope, name, StrongRef::borrow(value)); }
void py_scope_assign(Scope& scope, Name name, PyObject* value) { scope_assign(scope, name, StrongRef::borrow(value)); }
void py_scope_set_param(Scope& scope, Name name, PyObject* value) {
    scope_set_param(scope, name, StrongRef::borrow(value));
}

// Passes the native bool on to Python, whereas `_set` returns nothing; use this one when the
// caller needs that answer.
bool py_scope_set_existing(Scope& scope, Name name, PyObject* value) {
    return scope_set_existing(scope, name, StrongRef::borrow(value));
}

py::PyResult<void> py_scope_update(Scope& scope, py::Dict other) { return scope_declare_items(scope, other.object); }

// A null lookup means the name is not bound and is turned into None. A name bound to None
// therefore gives the same answer as a missing one; `contains` tells the two apart. No error is
// raised, which `bind_let_rec` relies on when it asks for names by string.
py::Ref py_scope_get(const Scope& scope, Name name) {
    PyObject* value = scope_lookup(scope.symbols(), name);
    return value != nullptr ? py::Ref::borrow(value) : py::Ref::none();
}

// Also serves `scope[name]` through the getitem slot, so subscription raises for a missing name
// where `get` returns None.
py::PyResult<py::Ref> py_scope_resolve(const Scope& scope, Name name) { return scope_resolve(scope.symbols(), name); }

// The aliases below are functions of their own so that argument errors name the method called.
py::PyResult<py::Ref> py_scope_resolve_private(const Scope& scope, Name name) {
    return scope_resolve(scope.symbols(), name);
}

// Tests the pointer and not the value's truth, so a name bound to None, 0 or an empty list counts
// as present.
bool py_scope_contains(const Scope& scope, Name name) { return scope_lookup(scope.symbols(), name) != nullptr; }

// Backs both the `items` method and the `_symbols` property; each read of either goes through the
// conversion to a dict again.
py::PyResult<py::Ref> py_scope_items(const Scope& scope) { return symbols_to_dict(scope.symbols()); }

py::PyResult<py::Ref> py_scope_snapshot(const Scope& scope) { return symbols_to_dict(scope.symbols()); }

std::size_t py_scope_depth(const Scope& scope) { return scope.depth(); }

// Lists the names recorded by the innermost frame only, in the order of `introduced`. The shadowed
// value kept in each entry is not exposed. `bind_let_rec` walks this list to find the sibling
// lambdas of a frame.
std::vector<py::Ref> py_scope_current_frame_names(const Scope& scope) {
    const Frame& frame = scope.innermost();
    std::vector<py::Ref> list;
    list.reserve(frame.introduced.size());
    for (const ShadowEntry& shadow : frame.introduced) list.push_back(py::Ref::borrow(shadow.name.object()));
    return list;
}

// `bind_let_rec` copies this number into a lambda and later compares it to decide whether two
// lambdas were named in the same frame, so a token must not be reused for another frame.
std::uint64_t py_scope_current_frame_token(const Scope& scope) { return scope.innermost().token; }

// Reports what the innermost frame modified, minus its own parameters. With modified names a, b, n
// and the parameter n, the result is a, b.
std::vector<py::Ref> py_scope_modified_names(const Scope& scope) {
    const Frame& frame = scope.innermost();
    // Without parameters there is nothing to filter, so the list is built in one pass with its
    // exact size reserved.
    if (frame.params.empty()) return py_scope_names_of(frame.modified);
    std::vector<py::Ref> list;
    for (const auto& entry : frame.modified.entries()) {
        if (!frame.params.contains(entry.name)) list.push_back(py::Ref::borrow(entry.name.object()));
    }
    return list;
}

py::PyResult<void> py_scope_push_frame_with_captures(Scope& scope, py::Dict captured) {
    return scope_push_frame_with_captures(scope, captured.object);
}

// The scope is const here: the writes go into the `captured` dict that the caller passes in.
py::PyResult<void> py_scope_sync_to_captures(const Scope& scope, py::Dict captured) {
    return scope_sync_to_captures(scope, captured.object);
}

py::PyResult<py::Ref> py_scope_get_state(const Scope& scope) { return scope_get_state(scope); }
py::PyResult<void> py_scope_set_state(Scope& scope, PyObject* state) { return scope_set_state(scope, state); }

// Python uses one slot for item assignment and item deletion, so deletion needs an answer of its
// own. `eval_for` counts on this error: it tries to delete a loop variable that was unbound
// before, clears the failure and leaves the last item bound.
py::PyResult<void> py_scope_refuse_delete(const Scope&, PyObject*) {
    return py::raise(PyExc_NotImplementedError, "can't delete item");
}

}  // namespace

// The tables are static because the spec refers to them after this function has returned. The
// method names are an interface for native code too: the registry calls `set`, `_set`, `get`,
// `current_frame_names` and `current_frame_token` by string, so a rename here fails only at run
// time.
const py::ClassSpec& python_class(py::Tag<Scope>) {
    // In each doc string the part before the `--` line is the signature in the form CPython reads
    // for `__text_signature__`; keep it in step with the function's parameters.
    static constexpr py::Method methods[] = {
        py::method<&py_scope_push_frame>("push_frame",
                                         "push_frame($self)\n--\n\nPush a new frame (entering a function/block)."),
        py::method<&py_scope_pop_frame>("pop_frame",
                                        "pop_frame($self)\n--\n\nPop a frame (exiting a function/block).\n\n"
                                        "Removes all names introduced in this frame and restores shadowed values."),
        py::method<&py_scope_set>("set",
                                  "set($self, name, value)\n--\n\nSet a symbol in the current frame.\n\n"
                                  "If the symbol exists in an outer frame, it shadows the outer value."),
        py::method<&py_scope_assign>("_set",
                                     "_set($self, name, value)\n--\n\nIf the symbol exists anywhere, update it in place.\n"
                                     "Otherwise, create it in the current frame."),
        py::method<&py_scope_set_param>("_set_param",
                                        "_set_param($self, name, value)\n--\n\n"
                                        "Set a function parameter (always shadows parent frame variables).\n\n"
                                        "Unlike _set, this always creates a new binding in the current frame,\n"
                                        "ensuring each function call has its own copy of parameters."),
        py::method<&py_scope_set_existing>("set_existing",
                                           "set_existing($self, name, value)\n--\n\n"
                                           "Set a symbol, updating in place if it exists anywhere in scope.\n\n"
                                           "This mimics the Morvel/Python scoping rule where assignment to an\n"
                                           "existing variable updates it in place rather than shadowing."),
        py::method<&py_scope_update>("update", "update($self, other)\n--\n\nUpdate scope with dict items."),
        py::method<&py_scope_get>("get", "get($self, name)\n--\n\nGet a symbol value. Returns None if not found."),
        py::method<&py_scope_resolve>("resolve",
                                      "resolve($self, name)\n--\n\nResolve a symbol, raising NameError if not found."),
        py::method<&py_scope_resolve_private>("_resolve", "_resolve($self, name)\n--\n\n"),
        py::method<&py_scope_contains>("contains", "contains($self, name)\n--\n\nCheck if a symbol exists."),
        py::method<&py_scope_items>("items", "items($self)\n--\n\nGet all symbols as a dict."),
        py::method<&py_scope_snapshot>("snapshot",
                                       "snapshot($self)\n--\n\nSnapshot current scope state for closure capture.\n\n"
                                       "Returns a dict of all current symbols. The closure can use this\n"
                                       "to restore captured variables when called."),
        py::method<&py_scope_depth>("depth", "depth($self)\n--\n\nGet current frame depth."),
        py::method<&py_scope_current_frame_names>("current_frame_names",
                                                  "current_frame_names($self)\n--\n\nNames introduced in the current frame."),
        py::method<&py_scope_current_frame_token>("current_frame_token",
                                                  "current_frame_token($self)\n--\n\nMonotonic id of the current frame."),
        py::method<&py_scope_modified_names>("_modified_names", "_modified_names($self)\n--\n\n"),
        py::method<&py_scope_push_frame_with_captures>(
                                                       "push_frame_with_captures",
                                                       "push_frame_with_captures($self, captured)\n--\n\nPush a new frame with captured variables from a closure.\n\n"
                                                       "The captured dict contains variables that should be available\n"
                                                       "in this frame (from the closure's creation context).\n"
                                                       "The dict is stored for later sync_to_captures() call."),
        py::method<&py_scope_get_state>("__getstate__",
                                        "__getstate__($self)\n--\n\nPickle support: get state for serialization."),
        py::method<&py_scope_set_state>("__setstate__",
                                        "__setstate__($self, state)\n--\n\nPickle support: restore state from serialization."),
        py::method<&py_scope_sync_to_captures>("sync_to_captures",
                                               "sync_to_captures($self, captured)\n--\n\n"
                                               "Sync modified variables back to the captured dict before pop.\n\n"
                                               "Call this before pop_frame() to persist closure state."),
    };
    static constexpr py::Property properties[] = {py::getter<&py_scope_items>("_symbols")};
    // `scope[name] = value` follows the `_set` rule and not `set`: an existing binding is updated
    // in place, even one from an outer frame.
    static constexpr py::Slot slots[] = {
        py::slot_getitem<&py_scope_resolve>(),
        py::slot_setitem<&py_scope_assign, &py_scope_refuse_delete>(),
    };
    // Initialised on the first call and shared by later ones, so the returned reference stays
    // valid.
    static const py::ClassSpec spec{
        .name = "Scope",
        .module = "morvel._zolt",
        .doc = "Scope(symbols=None)\n--\n\nFlat scope with O(1) lookup and push/pop frame support.\n\n"
               "A single hash map holds the bindings of every frame instead of a chain of\n"
               "scope objects; each frame records the names it introduced and the values\n"
               "they shadowed, so popping it restores exactly what it changed.",
        .constructor = py::constructor<&py_scope_make_scope>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::scope
