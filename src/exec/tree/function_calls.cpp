/*
 * Runs one call of a tree-walked function from binding to result. call_function_entry pushes a
 * frame on the context, hands over to call_function_object, and pops the frame through
 * close_after. The loop binds the arguments, has the executor run the body, and sorts the outcome
 * into an error, a return signal, a plain value or a tail call; a tail call to a Function or
 * Lambda of the same context replaces the target and goes round again. Both functions share the
 * reference `captured`, which lets the final pop name the scope of the frame then in place.
 * Failures that end a call travel as an empty Ref or an error result with the Python exception
 * left set.
 */
#include "exec/tree/function_calls.h"

#include "exec/tree/closing_call.h"

#include <string>
#include <unordered_map>

namespace morvel::scope {
namespace {

// The interned str of a name written as a literal here, made once: a call reads a dozen
// attributes and methods by name, and a str made from C text each time must be decoded and
// hashed again. Used under the GIL only; the strs are kept for the process's life.
PyObject* name_of(const char* literal) {
    // The key is the literal's address, not its text, so pass string literals only: a buffer whose
    // address is reused would find the name stored for its earlier contents. Equal literals at two
    // addresses take two entries that hold the same interned str.
    static std::unordered_map<const char*, PyObject*> names;
    auto found = names.find(literal);
    if (found != names.end()) return found->second;
    PyObject* name = PyUnicode_InternFromString(literal);
    // A failed creation is not stored, so the next call with this literal tries again; this one
    // returns null with the exception set.
    if (name != nullptr) names.emplace(literal, name);
    return name;
}

// Gives a new reference, or an empty Ref with the exception set. Callers test the Ref and pass the
// pending exception on, or clear it where the attribute is optional.
py::Ref attribute(PyObject* object, const char* name) {
    PyObject* key = name_of(name);
    if (key == nullptr) return {};
    return py::Ref::steal(PyObject_GetAttr(object, key));
}

py::Ref call_method(PyObject* object, const char* name, PyObject* argument) {
    PyObject* key = name_of(name);
    if (key == nullptr) return {};
    return py::Ref::steal(PyObject_CallMethodOneArg(object, key, argument));
}

py::Ref call_method(PyObject* object, const char* name, PyObject* first, PyObject* second) {
    PyObject* key = name_of(name);
    if (key == nullptr) return {};
    // In a vectorcall method call the object itself is the first argument, so the count of 3 is
    // the object plus the two arguments.
    PyObject* arguments[] = {object, first, second};
    return py::Ref::steal(PyObject_VectorcallMethod(key, arguments, 3, nullptr));
}

// The classes the loop tells results and targets apart by, looked up for each call.
struct CallClasses {
    py::Ref tail_call;
    py::Ref return_value;
    py::Ref lambda;
    py::Ref function;
};

// Runs while the static CallNames is being built, where no error can be returned. The error is
// cleared and the null stays in the table; imported_module and attribute_named turn it into a
// MemoryError when the name is used.
PyObject* interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) PyErr_Clear();
    return name;  // kept for the process's life
}

// A module already imported comes from sys.modules, without the import machinery (which runs
// Python code for a submodule); the first use imports it.
py::Ref imported_module(PyObject* name) {
    if (name == nullptr) return PyErr_NoMemory(), py::Ref();
    py::Ref module = py::Ref::steal(PyImport_GetModule(name));
    // An empty result has two meanings here: with an exception set the lookup failed, without one
    // the module is just not in sys.modules yet and is imported below.
    if (module || PyErr_Occurred()) return module;
    return py::Ref::steal(PyImport_Import(name));
}

py::Ref attribute_named(PyObject* object, PyObject* name) {
    if (name == nullptr) return PyErr_NoMemory(), py::Ref();
    return py::Ref::steal(PyObject_GetAttr(object, name));
}

// Names only, no classes: the strs can be kept for good, while the classes are read from their
// modules again for each call, so a replaced module attribute is seen by the next call.
struct CallNames {
    PyObject* nodes = interned("morvel.nodes");
    PyObject* engine = interned("morvel._zolt");
    PyObject* tail_call = interned("TailCall");
    PyObject* return_value = interned("ReturnValue");
    PyObject* lambda = interned("Lambda");
    PyObject* function = interned("Function");
};

py::PyResult<CallClasses> call_classes() {
    // Built on the first call, when the interpreter is running and strs can be made; a
    // namespace-level object would be built too early for that.
    static const CallNames names;
    CallClasses classes;
    py::Ref nodes = imported_module(names.nodes);
    if (!nodes) return py::error_already_set();
    classes.tail_call = attribute_named(nodes.get(), names.tail_call);
    if (!classes.tail_call) return py::error_already_set();
    classes.return_value = attribute_named(nodes.get(), names.return_value);
    if (!classes.return_value) return py::error_already_set();
    py::Ref engine = imported_module(names.engine);
    if (!engine) return py::error_already_set();
    classes.lambda = attribute_named(engine.get(), names.lambda);
    if (!classes.lambda) return py::error_already_set();
    classes.function = attribute_named(engine.get(), names.function);
    if (!classes.function) return py::error_already_set();
    return classes;
}

// A parameter entry's name: item 0 of a tuple or list entry, else the entry; it must be a str.
py::PyResult<PyObject*> entry_name(PyObject* entry) {
    PyObject* name = entry;
    if (PyTuple_Check(entry) || PyList_Check(entry)) {
        // An empty tuple or list entry fails here with an IndexError, which becomes the call's
        // error.
        name = PySequence_GetItem(entry, 0);
        if (name == nullptr) return py::error_already_set();
        Py_DECREF(name);  // the entry keeps it alive; the loop holds the entry
    }
    if (!PyUnicode_Check(name)) {
        py::raise_not_instance(name, "str");
        return py::error_already_set();
    }
    return name;
}

// The name receiving surplus positionals when the last entry is ("*", name).
py::PyResult<PyObject*> varargs_name(PyObject* entry) {
    // A null result is a success and means that the last entry is an ordinary parameter; only a
    // star entry whose second item is not a str is an error. For example (\"*\", \"rest\") gives
    // \"rest\", while (\"x\", node) gives null and is later read as a parameter with a default.
    if (!(PyTuple_Check(entry) || PyList_Check(entry)) || PySequence_Size(entry) != 2) return nullptr;
    PyObject* star = PyTuple_Check(entry) ? PyTuple_GET_ITEM(entry, 0) : PyList_GET_ITEM(entry, 0);
    if (!PyUnicode_Check(star) || PyUnicode_CompareWithASCIIString(star, "*") != 0) return nullptr;
    PyObject* name = PyTuple_Check(entry) ? PyTuple_GET_ITEM(entry, 1) : PyList_GET_ITEM(entry, 1);
    if (!PyUnicode_Check(name)) {
        py::raise_not_instance(name, "str");
        return py::error_already_set();
    }
    return name;
}

// Goes through the scope's own _set_param method, so this can run Python code and can fail for any
// parameter.
py::PyResult<void> set_param(PyObject* scope, PyObject* name, PyObject* value) {
    py::Ref done = call_method(scope, "_set_param", name, value);
    if (!done) return py::error_already_set();
    return {};
}

// Binds the arguments in the innermost frame of `registry.ctx.locals`.
py::PyResult<void> bind_parameters(const CallTarget& target, PyObject* args, PyObject* kwargs) {
    // Binds in a fixed order: positionals, the surplus list, keywords, then defaults for what is
    // left. With params [a, b, (\"*\", rest)] and args (1, 2, 3, 4), count drops from 3 to 2, a
    // and b get 1 and 2, and rest gets [3, 4].
    py::Ref ctx = attribute(target.registry, "ctx");
    if (!ctx) return py::error_already_set();
    py::Ref scope = attribute(ctx.get(), "locals");
    if (!scope) return py::error_already_set();
    if (!PyList_Check(target.params)) {
        py::raise_not_instance(target.params, "list");
        return py::error_already_set();
    }
    // A copy: binding runs Python code (defaults, _set_param) that may change the list.
    py::Ref params = py::Ref::steal(PySequence_Tuple(target.params));
    if (!params) return py::error_already_set();
    Py_ssize_t count = PyTuple_GET_SIZE(params.get());
    if (count == 0) return {};
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    auto varargs = varargs_name(PyTuple_GET_ITEM(params.get(), count - 1));
    if (!varargs) return py::error_already_set();
    // The star entry is taken out of the count, so the positional and default loops below never
    // treat it as a parameter of its own.
    if (*varargs != nullptr) --count;

    for (Py_ssize_t i = 0; i < count && i < given; ++i) {
        auto name = entry_name(PyTuple_GET_ITEM(params.get(), i));
        if (!name) return py::error_already_set();
        MORVEL_TRY(set_param(scope.get(), *name, PyTuple_GET_ITEM(args, i)));
    }
    if (*varargs != nullptr) {
        // The smaller of count and given is the start, which keeps the slice valid when too few
        // arguments came: with count 2 and given 1 the slice is 1 to 1 and the name is bound to an
        // empty list.
        py::Ref rest = py::Ref::steal(PyTuple_GetSlice(args, count < given ? count : given, given));
        py::Ref list = rest ? py::Ref::steal(PySequence_List(rest.get())) : py::Ref();
        if (!list) return py::error_already_set();
        MORVEL_TRY(set_param(scope.get(), *varargs, list.get()));
    }
    // Keywords are bound as they come, without a check against the parameter list; only a key that
    // is not a str is refused.
    if (kwargs != nullptr) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                py::raise_not_instance(key, "str");
                return py::error_already_set();
            }
            MORVEL_TRY(set_param(scope.get(), key, value));
        }
    }
    // Starts after the parameters filled by position, and does not run at all when given is at
    // least count. With count 3, given 1 and a keyword for the second parameter, the second is
    // skipped and only the third needs a default.
    for (Py_ssize_t i = given; i < count; ++i) {
        PyObject* entry = PyTuple_GET_ITEM(params.get(), i);
        auto name = entry_name(entry);
        if (!name) return py::error_already_set();
        if (kwargs != nullptr) {
            const int present = PyDict_Contains(kwargs, *name);
            // A failed lookup counts as not present, and its exception must go before more Python
            // code runs; the parameter then needs its default.
            if (present < 0) PyErr_Clear();
            if (present > 0) continue;
        }
        const bool has_default = (PyTuple_Check(entry) || PyList_Check(entry)) && PySequence_Size(entry) >= 2;
        if (!has_default) {
            const char* text = PyUnicode_AsUTF8(*name);
            if (text == nullptr) return py::error_already_set();
            return py::raise(PyExc_TypeError, "Missing required argument: '" + std::string(text) + "'");
        }
        PyObject* node = PyTuple_Check(entry) ? PyTuple_GET_ITEM(entry, 1) : PyList_GET_ITEM(entry, 1);
        // The default is a node that the executor evaluates at each call that needs it, after the
        // given arguments and the earlier defaults were set. A None in its place stands for the
        // value None and is not executed.
        py::Ref value = node == Py_None ? py::Ref::none() : call_method(target.registry, "exec_stmt", node);
        if (!value) return py::error_already_set();
        MORVEL_TRY(set_param(scope.get(), *name, value.get()));
    }
    return {};
}

// The `super` the executor left for a bound method's function, bound once in its frame.
py::PyResult<void> bind_pending_super(PyObject* registry) {
    py::Ref ctx = attribute(registry, "ctx");
    if (!ctx) return py::error_already_set();
    // Set only around a bound method's call: read without making an AttributeError otherwise.
    PyObject* found = nullptr;
    // The result is 1 when found, 0 when absent and -1 on an error. The last two are treated
    // alike: no `super` is bound and the call goes on.
    if (PyObject_GetOptionalAttrString(ctx.get(), "_pending_super", &found) <= 0) {
        PyErr_Clear();
        return {};
    }
    py::Ref pending = py::Ref::steal(found);
    if (pending.get() == Py_None) return {};
    py::Ref scope = attribute(ctx.get(), "locals");
    if (!scope) return py::error_already_set();
    py::Ref super_name = py::Ref::steal(PyUnicode_FromString("super"));
    if (!super_name) return py::error_already_set();
    py::Ref done = call_method(scope.get(), "_set", super_name.get(), pending.get());
    if (!done) return py::error_already_set();
    // Reset before the body runs, so that calls made by the body do not find the same value and
    // bind it in their own frames.
    if (PyObject_SetAttrString(ctx.get(), "_pending_super", Py_None) < 0) return py::error_already_set();
    return {};
}

// A plain call of a tail-call target the loop does not run itself.
py::PyResult<py::Ref> plain_call(PyObject* callable, PyObject* args, PyObject* kwargs) {
    // Reached while the current frame is still pushed, so the called object runs nested inside
    // this call and the frame is popped after it returns.
    py::Ref result = py::Ref::steal(PyObject_Call(callable, args, kwargs));
    if (!result) return py::error_already_set();
    return result;
}

// An instance check rather than an exact type match, so subclasses count too; the check can itself
// raise, which is why the result can be an error.
py::PyResult<bool> is_function_object(PyObject* object, const CallClasses& classes) {
    for (PyObject* cls : {classes.lambda.get(), classes.function.get()}) {
        const int is = PyObject_IsInstance(object, cls);
        if (is < 0) return py::error_already_set();
        if (is) return true;
    }
    return false;
}

}  // namespace

py::PyResult<py::Ref> call_function_object(CallTarget target, PyObject* args, PyObject* kwargs, py::Ref& captured) {
    auto classes = call_classes();
    if (!classes) return py::error_already_set();
    // The loop's current arguments and the target objects they came from, kept alive here.
    py::Ref held_args = py::Ref::borrow(args);
    // An empty Ref stands for no keywords here, and its get() hands bind_parameters the null that
    // it tests for.
    py::Ref held_kwargs = kwargs != nullptr ? py::Ref::borrow(kwargs) : py::Ref();
    py::Ref held_body = py::Ref::borrow(target.body);
    py::Ref held_registry = py::Ref::borrow(target.registry);
    py::Ref held_params = py::Ref::borrow(target.params);
    // Fails for a params object without a length, such as None, before anything is bound. A length
    // of 0 skips binding for that round.
    Py_ssize_t length = PyObject_Length(target.params);
    if (length < 0) return py::error_already_set();
    bool first = true;
    for (;;) {
        if (length != 0) MORVEL_TRY(bind_parameters(target, held_args.get(), held_kwargs.get()));
        // Only the function that was called first takes the pending `super`; targets reached by a
        // tail call do not look for it.
        if (first) MORVEL_TRY(bind_pending_super(target.registry));

        py::Ref value = call_method(target.registry, "exec_stmt", target.body);
        if (!value) {
            // A `return` statement arrives as a ReturnValue exception. Any other exception stays
            // set and leaves the loop as the call's error.
            if (!PyErr_ExceptionMatches(classes->return_value.get())) return py::error_already_set();
            // Taking the exception also clears the error indicator, which has to be done before
            // the attribute read below runs more Python code.
            py::Ref signal = py::Ref::steal(PyErr_GetRaisedException());
            py::Ref returned = attribute(signal.get(), "value");
            if (!returned) return py::error_already_set();
            return returned;
        }
        const int tail = PyObject_IsInstance(value.get(), classes->tail_call.get());
        if (tail < 0) return py::error_already_set();
        if (!tail) return value;

        py::Ref func = attribute(value.get(), "func");
        if (!func) return py::error_already_set();
        py::Ref next_args = attribute(value.get(), "args");
        if (!next_args) return py::error_already_set();
        if (!PyTuple_Check(next_args.get())) {
            py::raise_not_instance(next_args.get(), "tuple");
            return py::error_already_set();
        }
        py::Ref next_kwargs = attribute(value.get(), "kwargs");
        // A tail call without a kwargs attribute, or with one that is not a dict, is run without
        // keywords; the failed read must not leave its exception behind.
        if (!next_kwargs) PyErr_Clear();
        if (next_kwargs && !PyDict_Check(next_kwargs.get())) next_kwargs.reset();

        auto ours = is_function_object(func.get(), *classes);
        if (!ours) return py::error_already_set();
        if (!*ours) return plain_call(func.get(), next_args.get(), next_kwargs.get());

        py::Ref next_scope = attribute(func.get(), "closure_scope");
        if (!next_scope) return py::error_already_set();
        // Compared by identity. A function that tail-calls itself has the same closure_scope
        // object, so the pop and push are skipped and the next round binds its parameters in the
        // frame already there, however many rounds follow.
        if (next_scope.get() != captured.get()) {
            py::Ref next_registry = attribute(func.get(), "registry");
            if (!next_registry) return py::error_already_set();
            py::Ref next_ctx = attribute(next_registry.get(), "ctx");
            if (!next_ctx) return py::error_already_set();
            py::Ref ctx = attribute(target.registry, "ctx");
            if (!ctx) return py::error_already_set();
            // Another context runs its own call protocol.
            if (next_ctx.get() != ctx.get()) return plain_call(func.get(), next_args.get(), next_kwargs.get());
            // The old frame goes before the new one is pushed, so the depth of the scope stack
            // stays the same across the switch. `captured` changes only once the push succeeded.
            py::Ref popped = call_method(ctx.get(), "pop_scope_with_sync", captured.get());
            if (!popped) return py::error_already_set();
            py::Ref pushed = call_method(ctx.get(), "push_scope_with_capture", next_scope.get());
            if (!pushed) return py::error_already_set();
            captured = std::move(next_scope);
        }

        // The held references are replaced one by one, and `target` keeps its old pointers until
        // it is rebuilt below, so nothing may read `target` in between.
        held_body = attribute(func.get(), "body");
        if (!held_body) return py::error_already_set();
        held_registry = attribute(func.get(), "registry");
        if (!held_registry) return py::error_already_set();
        held_params = attribute(func.get(), "params");
        if (!held_params) return py::error_already_set();
        target = CallTarget{held_body.get(), held_registry.get(), held_params.get(), captured.get()};
        held_args = std::move(next_args);
        held_kwargs = std::move(next_kwargs);
        length = PyObject_Length(target.params);
        if (length < 0) return py::error_already_set();
        first = false;
    }
}

py::PyResult<py::Ref> call_function_entry(const CallTarget& target, PyObject* args, PyObject* kwargs) {
    // Keep the called object's fields for the whole call: the body may rebind what holds them.
    py::Ref body = py::Ref::borrow(target.body);
    py::Ref registry = py::Ref::borrow(target.registry);
    py::Ref params = py::Ref::borrow(target.params);
    py::Ref ctx = attribute(target.registry, "ctx");
    if (!ctx) return py::error_already_set();
    // Comes before `captured` and the argument tuple are set up: until the push succeeds there is
    // no frame to pop, so the returns above may leave directly.
    py::Ref pushed = call_method(ctx.get(), "push_scope_with_capture", target.closure_scope);
    if (!pushed) return py::error_already_set();

    py::Ref captured = py::Ref::borrow(target.closure_scope);
    py::Ref empty_args;
    if (args == nullptr) {
        empty_args = py::Ref::steal(PyTuple_New(0));
        args = empty_args.get();
    }
    auto result = [&]() -> py::PyResult<py::Ref> {
        // A failed creation of the empty tuple is reported from inside the lambda, so that this
        // path too goes on to the pop below.
        if (args == nullptr) return py::error_already_set();
        return call_function_object(target, args, kwargs, captured);
    }();
    // The frame is popped whatever happened; a failing pop replaces the call's outcome.
    return close_after(std::move(result), ctx.get(), "pop_scope_with_sync", captured.get());
}

}  // namespace morvel::scope
