// Blocks, if, for and while, and the non-local exits. A block or loop that assigns names gets a
// frame of the context's scope for itself; an if branch never does. return, break and continue
// travel as the host package's signal exceptions, which loops and the call loop catch by name.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"
#include "exec/tree/registry/scope_access.h"

#include "exec/tree/closing_call.h"
#include "exec/tree/function_objects.h"
#include "python/type_object.h"

#include <vector>

namespace morvel::registry {

// Evaluates statement nodes by running their children through `exec_node` and handing back the
// last value or a pending Python exception. The handlers share the scope held by `registry.ctx`: a
// look at the node types decides whether a frame is needed, and `in_frame` pairs its push with the
// pop. Jumps are raised through `raise_signal`, and loops sort them from real errors with
// `take_loop_signal`. For loops unpack their targets with the same `unpack_targets` as assignment.
// `make_registry_lambda` captures the closure that assignment later extends.
py::PyResult<void> unpack_targets(PyObject* target, PyObject* value, std::vector<std::pair<py::Ref, py::Ref>>& bindings);

namespace {

Handled value(py::Ref result) { return std::optional<py::Ref>(std::move(result)); }

// The operation of an Op-named node, or none (nothing escapes).
std::optional<Operation> operation_of_node(const Registry& registry, PyObject* node) {
    if (!type_named(node, "Op")) return std::nullopt;
    py::Ref ident = py::Ref::steal(PyObject_GetAttrString(node, "ident"));
    const long number = ident ? PyLong_AsLong(ident.get()) : -1;
    // This look at the node only decides about a frame, so a node that can't be read counts as not
    // binding and its error is cleared. A missing `ident` arrives here too, with its
    // AttributeError pending.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    // These operations count as assigning names. An if node is not among them, so a block whose
    // only assignment sits in an if branch gets no frame.
    for (Operation operation : {Operation::SET_LOCALS, Operation::OP_FOR, Operation::OP_WHILE, Operation::OP_BLOCK}) {
        if (number == registry.opcode(operation)) return operation;
    }
    return std::nullopt;
}

// Looks at the direct statements only. A nested block counts as binding whatever it contains,
// since OP_BLOCK is in the list above. `statements` must be a tuple.
bool block_binds(const Registry& registry, PyObject* statements) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(statements); ++i) {
        if (operation_of_node(registry, PyTuple_GET_ITEM(statements, i))) return true;
    }
    return false;
}

// Answers for a single node, such as a loop body. Unlike `block_binds`, it looks inside a block:
// one holding only a call gives false, one holding x = 1 gives true.
bool node_binds(const Registry& registry, PyObject* node) {
    auto operation = operation_of_node(registry, node);
    if (!operation) return false;
    if (*operation != Operation::OP_BLOCK) return true;
    py::Ref args = py::Ref::steal(PyObject_GetAttrString(node, "args"));
    if (!args || !PyTuple_Check(args.get())) {
        PyErr_Clear();
        return false;
    }
    return block_binds(registry, args.get());
}

// The value of a block is that of its last statement, and None for an empty one. It stops at the
// first failure, which includes a break, continue or return signal.
py::PyResult<py::Ref> run_statements(const Registry& registry, PyObject* statements) {
    py::Ref last = py::Ref::none();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(statements); ++i) {
        auto v = exec_node(registry, PyTuple_GET_ITEM(statements, i));
        if (!v) return py::error_already_set();
        last = std::move(*v);
    }
    return last;
}

py::PyResult<void> call_context(const Registry& registry, const char* method) {
    py::Ref done = py::Ref::steal(PyObject_CallMethod(registry.ctx.get(), method, nullptr));
    if (!done) return py::error_already_set();
    return {};
}

// Runs `body` in a frame of its own when asked; the frame is popped whatever happened, and a
// failing pop replaces the outcome.
template <class Body>
py::PyResult<py::Ref> in_frame(const Registry& registry, bool needs_frame, Body&& body) {
    // If the push fails, the body does not run and there is no pop, so the frames stay balanced.
    if (needs_frame) MORVEL_TRY(call_context(registry, "push_scope"));
    py::PyResult<py::Ref> outcome = body();
    if (!needs_frame) return outcome;
    return scope::close_after(std::move(outcome), registry.ctx.get(), "pop_scope");
}

// `None` here means that the pending exception is no loop signal, not that there is no exception.
enum class Signal { None, Break, Continue };

// Which loop signal the pending exception is, by its type's name; other errors stay pending.
Signal take_loop_signal() {
    // Needs a pending exception. Taking it clears the error state and gives this function a
    // reference, which it must either hand back with `PyErr_SetRaisedException` or release; a
    // recognised signal is therefore gone afterwards and the loop can go on.
    PyObject* raised = PyErr_GetRaisedException();
    Signal signal = Signal::None;
    if (type_named(raised, "BreakLoop")) signal = Signal::Break;
    else if (type_named(raised, "ContinueLoop")) signal = Signal::Continue;
    if (signal == Signal::None) PyErr_SetRaisedException(raised);
    else Py_DECREF(raised);
    return signal;
}

// Gets the name of a simple loop target as a checked str; an object that is neither a Ref nor an
// Lvalue has to be the str itself.
py::PyResult<py::Ref> target_name(PyObject* target) {
    const bool is_ref = type_named(target, "Ref");
    py::Ref name = is_ref || type_named(target, "Lvalue")
                       ? py::Ref::steal(PyObject_GetAttrString(target, is_ref ? "ident" : "value"))
                       : py::Ref::borrow(target);
    if (!name) return py::error_already_set();
    if (!PyUnicode_Check(name.get())) {
        py::raise_not_instance(name.get(), "str");
        return py::error_already_set();
    }
    return name;
}

// `declare`: the loop variables are the loop frame's own, shadowing any module name.
py::PyResult<py::Ref> run_for_body(const Registry& registry, PyObject* target, PyObject* iterable, PyObject* block,
                                   bool declare) {
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(iterable));
    if (!iterator) return py::error_already_set();
    const bool simple = type_named(target, "Ref") || type_named(target, "Lvalue");
    // Stays None when the iterable is empty; otherwise it holds the value of the last body that
    // ran to its end.
    py::Ref result = py::Ref::none();
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        // Read again in each round, so the bindings go to the scope the context holds at that
        // moment.
        py::Ref locals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
        if (!locals) return py::error_already_set();
        // The whole item is unpacked before the first name is set, so an item that does not fit
        // the pattern changes no loop variable in its round.
        std::vector<std::pair<py::Ref, py::Ref>> bindings;
        if (simple) {
            auto name = target_name(target);
            if (!name) return py::error_already_set();
            bindings.emplace_back(std::move(*name), item.clone());
        } else {
            MORVEL_TRY(unpack_targets(target, item.get(), bindings));
        }
        for (auto& [name, bound] : bindings) {
            // `set` makes the variable the loop frame's own. `_set` updates a binding that already
            // exists further out, which is why `eval_for` has to put the old value back in that
            // case.
            py::Ref set = py::Ref::steal(
                PyObject_CallMethod(locals.get(), declare ? "set" : "_set", "OO", name.get(), bound.get()));
            if (!set) return py::error_already_set();
        }
        auto ran = exec_node(registry, block);
        if (ran) {
            result = std::move(*ran);
            continue;
        }
        // Break ends the loop with the value of the last complete round, and continue falls
        // through to the next item without changing it. If each round gives ten times its item, a
        // loop over 1, 2, 3 that breaks or continues at 3 yields 20.
        const Signal signal = take_loop_signal();
        if (signal == Signal::Break) return result;
        if (signal == Signal::None) return py::error_already_set();
    }
    // `PyIter_Next` returns null both at the end and on an error; only the pending exception tells
    // them apart.
    if (PyErr_Occurred()) return py::error_already_set();
    return result;
}

// Looks up the signal class by name in the host package and raises an instance of it. A null
// `argument` means a call without arguments, so None as a return value still has to be passed as
// an object.
py::Raised raise_signal(const char* name, PyObject* argument) {
    py::Ref nodes = py::Ref::steal(PyImport_ImportModule("morvel.nodes"));
    if (!nodes) return py::error_already_set();
    py::Ref cls = py::Ref::steal(PyObject_GetAttrString(nodes.get(), name));
    if (!cls) return py::error_already_set();
    py::Ref signal = py::Ref::steal(argument != nullptr ? PyObject_CallOneArg(cls.get(), argument)
                                                        : PyObject_CallNoArgs(cls.get()));
    if (!signal) return py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(signal.get())), signal.get());
    return py::error_already_set();
}

}  // namespace

// Runs a block's statements in the surrounding frame, so names assigned in an if branch stay
// visible after it. Sending the block through `exec_node` instead would leave the choice of a
// frame to the block's own handler.
py::PyResult<py::Ref> run_block_inline(const Registry& registry, PyObject* block) {
    // Comparing an optional with a value is false when it is empty, so nodes that are not blocks
    // fall to the `exec_node` call below.
    if (operation_of_node(registry, block) == Operation::OP_BLOCK) {
        py::Ref args = py::Ref::steal(PyObject_GetAttrString(block, "args"));
        if (!args) return py::error_already_set();
        if (!PyTuple_Check(args.get())) {
            py::raise_not_instance(args.get(), "tuple");
            return py::error_already_set();
        }
        return run_statements(registry, args.get());
    }
    return exec_node(registry, block);
}

Handled eval_block(const Registry& registry, PyObject* args) {
    // A block at module level binds module names, as the module's own statements do.
    MORVEL_TRY_ASSIGN(const bool module_level, at_module_level(registry.ctx.get()));
    const bool needs_frame = !module_level && block_binds(registry, args);
    auto outcome = in_frame(registry, needs_frame, [&] { return run_statements(registry, args); });
    if (!outcome) return py::error_already_set();
    return value(std::move(*outcome));
}

// Tries the (condition, block) pairs in order and runs the first whose condition is true; later
// conditions are not evaluated. Without a match the optional second argument is the else block,
// and without that the result is None.
Handled eval_if(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0) return py::raise(PyExc_TypeError, "if requires at least 1 argument: branches");
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(PyTuple_GET_ITEM(args, 0)));
    if (!iterator) return py::error_already_set();
    while (py::Ref branch = py::Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyTuple_Check(branch.get())) {
            py::raise_not_instance(branch.get(), "tuple");
            return py::error_already_set();
        }
        if (PyTuple_GET_SIZE(branch.get()) < 2)
            return py::raise(PyExc_TypeError, "Each branch must be a (condition, block) tuple");
        auto truth = eval_truthy(registry, PyTuple_GET_ITEM(branch.get(), 0));
        if (!truth) return py::error_already_set();
        if (*truth) {
            auto ran = run_block_inline(registry, PyTuple_GET_ITEM(branch.get(), 1));
            if (!ran) return py::error_already_set();
            return value(std::move(*ran));
        }
    }
    // The loop also ends when the iterator fails. Without this check the else block would run with
    // an exception pending.
    if (PyErr_Occurred()) return py::error_already_set();
    if (PyTuple_GET_SIZE(args) >= 2 && PyTuple_GET_ITEM(args, 1) != Py_None) {
        auto ran = run_block_inline(registry, PyTuple_GET_ITEM(args, 1));
        if (!ran) return py::error_already_set();
        return value(std::move(*ran));
    }
    return value(py::Ref::none());
}

Handled eval_for(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_TypeError, "for requires 3 arguments: identifier, iterable, block");
    PyObject* target = PyTuple_GET_ITEM(args, 0);
    PyObject* block = PyTuple_GET_ITEM(args, 2);
    // Evaluated before a frame is pushed or the loop variable is set, so in a loop over x whose
    // variable is also x the iterable is the outer x.
    auto iterable = exec_node(registry, PyTuple_GET_ITEM(args, 1));
    if (!iterable) return py::error_already_set();
    // At module level the loop variable gets a frame of its own even so: it is a local of the
    // loop (a module name of the same name comes back after it), which functions made in the
    // body keep, not a module name they read later.
    MORVEL_TRY_ASSIGN(const bool module_level, at_module_level(registry.ctx.get()));
    const bool simple = type_named(target, "Ref") || type_named(target, "Lvalue");
    // A pattern target gets a frame inside a function too, but there its names are still set with
    // `_set`; only at module level are they declared in the loop's frame.
    if (module_level || !simple) {
        auto outcome = in_frame(registry, true,
                                [&] { return run_for_body(registry, target, iterable->get(), block, module_level); });
        if (!outcome) return py::error_already_set();
        return value(std::move(*outcome));
    }
    // A body that assigns names gets a frame for the loop; either way a variable of the
    // function's named like the loop's gets its value back after the loop.
    const bool needs_frame = node_binds(registry, block);
    auto name = target_name(target);
    if (!name) return py::error_already_set();
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
    if (!locals) return py::error_already_set();
    // Remembers the value the name had before the loop. A failed lookup means it was unbound: the
    // error is cleared, and the empty `old` records that for the restore step.
    py::Ref old = py::Ref::steal(PyObject_GetItem(locals.get(), name->get()));
    if (!old) PyErr_Clear();
    auto outcome = in_frame(registry, needs_frame,
                            [&] { return run_for_body(registry, target, iterable->get(), block, false); });
    // The exception has to be set aside first, because the calls below must not run with an error
    // pending. A return signal raised in the body passes this way as well, so the variable is also
    // restored when the loop is left by return.
    PyObject* pending = outcome ? nullptr : PyErr_GetRaisedException();
    // The loop variable gets back the value it had; a scope refuses to unbind it, so one that
    // was unbound keeps the last item.
    py::Ref after = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
    bool restored = static_cast<bool>(after);
    // With i = 7 before a loop over 0 and 1, i is 7 again afterwards. This runs after the loop's
    // frame has been popped, so the value lands in the function's binding and not in one about to
    // vanish.
    if (after && old) restored = PyObject_SetItem(after.get(), name->get(), old.get()) == 0;
    // Tried only for a name that was unbound before the loop; the failure is expected and must not
    // leak into the result.
    if (after && !old && PyObject_DelItem(after.get(), name->get()) < 0) PyErr_Clear();
    if (!restored) {
        // An error while restoring takes the place of the loop's own, whose reference is still
        // held here and must be released.
        Py_XDECREF(pending);
        return py::error_already_set();
    }
    if (pending != nullptr) {
        // This takes over the reference held in `pending`, so there is no release on this path.
        PyErr_SetRaisedException(pending);
        return py::error_already_set();
    }
    return value(std::move(*outcome));
}

// Pushes no frame itself; condition and body are evaluated against the scope the context has at
// the time.
Handled eval_while(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "while requires 2 arguments: condition, block");
    py::Ref result = py::Ref::none();
    for (;;) {
        auto truth = eval_truthy(registry, PyTuple_GET_ITEM(args, 0));
        if (!truth) return py::error_already_set();
        // Ends with the value of the last completed round, or None if the condition was false at
        // the start.
        if (!*truth) return value(std::move(result));
        auto ran = exec_node(registry, PyTuple_GET_ITEM(args, 1));
        if (ran) {
            result = std::move(*ran);
            continue;
        }
        const Signal signal = take_loop_signal();
        if (signal == Signal::Break) return value(std::move(result));
        // A continue signal reaches the end of the round and goes on to test the condition again;
        // other exceptions leave the loop still pending.
        if (signal == Signal::None) return py::error_already_set();
    }
}

Handled eval_return(const Registry& registry, PyObject* args) {
    py::Ref returned = py::Ref::none();
    if (PyTuple_GET_SIZE(args) > 0) {
        auto v = exec_node(registry, PyTuple_GET_ITEM(args, 0));
        if (!v) return py::error_already_set();
        returned = std::move(*v);
    }
    // A tail call is passed back as an ordinary result and not wrapped in a ReturnValue signal.
    if (type_named(returned.get(), "TailCall")) return value(std::move(returned));
    return raise_signal("ReturnValue", returned.get());
}

// These succeed by failing: the result is a pending exception that unwinds the statements up to
// the nearest loop. The class names must match the ones `take_loop_signal` compares with.
Handled eval_break(const Registry&, PyObject*) { return raise_signal("BreakLoop", nullptr); }
Handled eval_continue(const Registry&, PyObject*) { return raise_signal("ContinueLoop", nullptr); }

// The closure is captured when the lambda is made, which is before an assignment can bind its
// name; `bind_let_rec` adds that name later.
py::PyResult<py::Ref> make_registry_lambda(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "lambda requires 2 arguments: params, body");
    MORVEL_TRY_ASSIGN(py::Ref captured, closure_capture(registry.ctx.get()));
    // The node stores parameters first and body second, while `make_lambda` is given the body
    // first.
    auto made = scope::make_lambda(PyTuple_GET_ITEM(args, 1), registry_object(registry), PyTuple_GET_ITEM(args, 0),
                                   std::move(captured));
    if (!made) return py::error_already_set();
    py::Ref object = py::make_instance<scope::Lambda>(std::move(*made));
    if (!object) return py::error_already_set();
    return object;
}

}  // namespace morvel::registry
