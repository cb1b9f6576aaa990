// The Python class `ContextBase` of morvel._zolt: subclassable, with an instance __dict__; its
// fields are attributes (all but `locals` assignable, none deletable) and its methods the
// scope bracketing, mark_pure and _init_jit of context_base.h.
#include <cstdint>
#include <string>

#include "exec/tree/context_base.h"
#include "python/binding.h"

namespace morvel::py {
namespace {

// A set or set subclass (a frozenset is refused).
struct SetObject {
    PyObject* object = nullptr;
};

// PySet_Check is a macro in CPython and has no address, so this wrapper supplies the function that
// KindArg takes as a template argument.
int is_set_object(PyObject* o) { return PySet_Check(o); }

}  // namespace

// The binding picks a converter by parameter type, so this specialization has to stand before
// set_pure_functions is bound further down.
template <>
struct Arg<SetObject> : KindArg<SetObject, &is_set_object> {
    bool load(PyObject* object) { return load_as(object, "set"); }
};

}  // namespace morvel::py

namespace morvel::scope {
namespace {

// An empty field must not reach Python as a null result, which would mean an error with no
// exception set; it reads as None instead.
py::Ref read(const py::Ref& field) { return field ? field.clone() : py::Ref::none(); }

// Field accessors: Get reads the field of a context, Set stores a converted value into it.
template <py::Ref ContextBase::*Field>
py::Ref get_object(const ContextBase& context) {
    return read(context.*Field);
}
// Takes any object without a type check. Assigning None stores the None object and does not empty
// the field, although read() shows both states as None.
template <py::Ref ContextBase::*Field>
void set_object(ContextBase& context, PyObject* value) {
    context.*Field = py::Ref::borrow(value);
}
// For fields that must hold a dict: the py::Dict parameter leaves the check to the argument
// conversion, so the field is not touched when that fails.
template <py::Ref ContextBase::*Field>
void set_dict(ContextBase& context, py::Dict value) {
    context.*Field = py::Ref::borrow(value.object);
}
template <bool ContextBase::*Field>
bool get_flag(const ContextBase& context) {
    return context.*Field;
}
// Only stores the flag. Setting jit_enabled to True, for instance, does not run init_jit.
template <bool ContextBase::*Field>
void set_flag(ContextBase& context, bool value) {
    context.*Field = value;
}

// Keeps the caller's own set, not a copy, so later additions through either reference show up in
// both.
void set_pure_functions(ContextBase& context, py::SetObject value) { context.pure_functions = py::Ref::borrow(value.object); }
void set_call_stack(ContextBase& context, py::List value) { context.call_stack = py::Ref::borrow(value.object); }
std::int32_t get_nd_workers(const ContextBase& context) { return context.nd_workers; }
void set_nd_workers(ContextBase& context, std::int32_t value) { context.nd_workers = value; }
// Returns a copy of the C++ string, so what Python receives is detached from the field; changing
// the mode takes an assignment.
std::string get_nd_mode(const ContextBase& context) { return context.nd_mode; }
void set_nd_mode(ContextBase& context, std::string value) { context.nd_mode = std::move(value); }

// Deleting a field fails with AttributeError, as for the read-only `locals`.
template <auto Get, auto Set>
int set_field(PyObject* self, PyObject* value, void* closure) {
    // Only the generated setter is taken from this temporary row. The real row, with the
    // attribute's name, arrives as `closure` at each call.
    static constexpr setter assign = py::property<Get, Set>("").set;
    // CPython calls a setter with a null value for `del ctx.result`, so this test has to come
    // before the conversion in assign. The message then reads "can't delete attribute 'result'".
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "can't delete attribute '%s'", static_cast<const py::Property*>(closure)->name);
        return -1;
    }
    return assign(self, value, closure);
}

// Starts from the ordinary row for the getter and setter and replaces just its setter, so name and
// getter stay as py::property made them. Writable fields should be declared through this or the
// two helpers below, since a plain py::property row would lack the deletion check.
template <auto Get, auto Set>
constexpr py::Property field(const char* name) {
    py::Property row = py::property<Get, Set>(name);
    row.set = &set_field<Get, Set>;
    return row;
}

template <py::Ref ContextBase::*Field>
constexpr py::Property object_field(const char* name) {
    return field<&get_object<Field>, &set_object<Field>>(name);
}

template <bool ContextBase::*Field>
constexpr py::Property flag_field(const char* name) {
    return field<&get_flag<Field>, &set_flag<Field>>(name);
}

// Accepts and ignores all arguments: ContextBase(1, a=2) builds the same context as ContextBase().
py::PyResult<ContextBase> make_context(py::VarArgs, py::VarKwargs) { return ContextBase::create(); }

// Passing a parent has no effect: push_scope(s, p) does the same as push_scope(s).
py::PyResult<void> push_scope(const ContextBase& context, PyObject* scope, PyObject* /*parent: not used*/) {
    return context.push_scope(scope);
}
py::PyResult<void> pop_scope(const ContextBase& context) { return context.pop_scope(); }
py::PyResult<py::Ref> capture_scope(const ContextBase& context) { return context.capture_scope(); }
// The py::Dict parameter does the type check, and the context then gets the bare dict pointer. The
// two sync wrappers below work the same way.
py::PyResult<void> push_scope_with_capture(const ContextBase& context, py::Dict captured) {
    return context.push_scope_with_capture(captured.object);
}
py::PyResult<void> sync_captures(const ContextBase& context, py::Dict captured) {
    return context.sync_captures(captured.object);
}
py::PyResult<void> pop_scope_with_sync(const ContextBase& context, py::Dict captured) {
    return context.pop_scope_with_sync(captured.object);
}
py::PyResult<py::Ref> mark_pure(const ContextBase& context, PyObject* func) { return context.mark_pure(func); }
py::PyResult<void> init_jit(ContextBase& context) { return context.init_jit(); }

}  // namespace

// The tables and the spec are static because the returned reference, and the row pointers that
// set_field receives as `closure`, are used long after this call returns.
const py::ClassSpec& python_class(py::Tag<ContextBase>) {
    // In each text, the part before the "--" line is the signature that CPython exposes as
    // __text_signature__ and the rest becomes __doc__. Keep that separator exact, or the signature
    // turns into plain documentation text.
    static constexpr py::Method methods[] = {
        py::method<&push_scope>("push_scope", "push_scope($self, scope=None, parent=None)\n--\n\nPush a new scope."),
        py::method<&pop_scope>("pop_scope", "pop_scope($self)\n--\n\nPop the top scope."),
        py::method<&capture_scope>("capture_scope",
                                   "capture_scope($self)\n--\n\nCapture current scope for closure creation."),
        py::method<&push_scope_with_capture>(
            "push_scope_with_capture",
            "push_scope_with_capture($self, captured)\n--\n\nPush a new scope with captured variables from a closure."),
        py::method<&sync_captures>("sync_captures",
                                   "sync_captures($self, captured)\n--\n\nSync modified variables back to the captured dict."),
        py::method<&pop_scope_with_sync>(
            "pop_scope_with_sync",
            "pop_scope_with_sync($self, captured)\n--\n\nSync captures and pop scope in one operation."),
        py::method<&mark_pure>("mark_pure", "mark_pure($self, func)\n--\n\nMark a function as pure for JIT optimization."),
        py::method<&init_jit>("_init_jit", "_init_jit($self)\n--\n\nLazy initialization of JIT subsystem."),
    };
    // A row's setter decides what may be assigned: object_field takes any object, while globals,
    // pure_functions, call_stack and _extensions go through typed setters. `locals` uses
    // py::getter and so has no setter at all. The Python name can differ from the member, as
    // `_extensions` does for `extensions`.
    static constexpr py::Property properties[] = {
        field<&get_object<&ContextBase::globals>, &set_dict<&ContextBase::globals>>("globals"),
        py::getter<&get_object<&ContextBase::locals>>("locals"),
        object_field<&ContextBase::result>("result"),
        field<&get_object<&ContextBase::pure_functions>, &set_pure_functions>("pure_functions"),
        flag_field<&ContextBase::tco_enabled>("tco_enabled"),
        flag_field<&ContextBase::jit_enabled>("jit_enabled"),
        flag_field<&ContextBase::jit_all>("jit_all"),
        object_field<&ContextBase::jit_detector>("jit_detector"),
        object_field<&ContextBase::jit_executor>("jit_executor"),
        object_field<&ContextBase::jit_matcher>("jit_matcher"),
        object_field<&ContextBase::jit_codegen>("jit_codegen"),
        object_field<&ContextBase::nd_scheduler>("nd_scheduler"),
        field<&get_nd_workers, &set_nd_workers>("nd_workers"),
        field<&get_nd_mode, &set_nd_mode>("nd_mode"),
        object_field<&ContextBase::sourcemap>("sourcemap"),
        field<&get_object<&ContextBase::call_stack>, &set_call_stack>("call_stack"),
        object_field<&ContextBase::logger>("logger"),
        object_field<&ContextBase::memoization>("memoization"),
        object_field<&ContextBase::module_policy>("module_policy"),
        field<&get_object<&ContextBase::extensions>, &set_dict<&ContextBase::extensions>>("_extensions"),
    };
    // Because instances have a __dict__, assigning a name that is not in the property table, such
    // as ctx.jit_enable, succeeds as a new attribute and leaves the C++ fields unchanged.
    static const py::ClassSpec spec{
        .name = "ContextBase",
        .module = "morvel._zolt",
        .doc = "ContextBase(*_args, **_kwargs)\n--\n\nCore execution context exposed to Python.\n"
               "Stores globals, locals (Scope), and runtime state.\n"
               "Python `Context` inherits from this to add wrappers and builtins.",
        .constructor = py::constructor<&make_context>(),
        .methods = methods,
        .properties = properties,
        .subclassable = true,
        .instance_dict = true,
    };
    return spec;
}

}  // namespace morvel::scope
