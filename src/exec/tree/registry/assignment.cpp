// Assignment: the value is distributed over the targets (nested lists, one starred target)
// before anything is bound, each name is bound with the scope's assignment rule and mirrored
// into the globals at module level, and a lambda assigned to a name is tied into its own
// closure and its siblings' so named lambdas can call themselves and each other.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"
#include "exec/tree/registry/scope_access.h"

#include "exec/tree/function_objects.h"
#include "python/borrow.h"
#include "python/type_object.h"

#include <string>
#include <utility>
#include <vector>

namespace morvel::registry {
namespace {

using Bindings = std::vector<std::pair<py::Ref, py::Ref>>;

// Checks that a target's name really is a str and returns a reference of its own, so the name
// outlives the attribute object it was read from.
py::PyResult<py::Ref> text_of(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        py::raise_not_instance(object, "str");
        return py::error_already_set();
    }
    return py::Ref::borrow(object);
}

// Copies `tp_name`, which can carry the module, as in "collections.OrderedDict"; it is the
// fallback when the short name can't be had.
std::string type_name_of(PyObject* object) { return Py_TYPE(object)->tp_name; }

// The short type name Python shows ("int", "list"), not the dotted one.
std::string short_type_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    // The UTF-8 pointer belongs to `name`, so `name` must stay alive until the return has copied
    // the text into a std::string.
    const char* utf8 = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (utf8 == nullptr) {
        // The name is wanted for another error's message, so a failure here is dropped instead of
        // replacing the error being built.
        PyErr_Clear();
        return type_name_of(object);
    }
    return utf8;
}

// Finds the first starred target of a tuple pattern. It is written as a pair of strs, "*" and the
// name: in (a, ("*", "b"), c) the result is index 1 and "b". No star gives nullopt, which is not
// an error. `targets` must already be known to be a tuple.
std::optional<std::pair<Py_ssize_t, py::Ref>> find_starred_target(PyObject* targets) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(targets); ++i) {
        PyObject* element = PyTuple_GET_ITEM(targets, i);
        if (!PyTuple_Check(element) || PyTuple_GET_SIZE(element) != 2) continue;
        PyObject* star = PyTuple_GET_ITEM(element, 0);
        PyObject* name = PyTuple_GET_ITEM(element, 1);
        // A nested pattern of two Ref nodes is also a pair, but its elements are not strs, so it
        // is not mistaken for a star.
        if (!PyUnicode_Check(star) || !PyUnicode_Check(name)) continue;
        if (PyUnicode_CompareWithASCIIString(star, "*") == 0) return std::pair(i, py::Ref::borrow(name));
    }
    return std::nullopt;
}

}  // namespace

// Walks pattern and value together and appends (name, value) pairs from left to right without
// touching a scope; `eval_set_locals` and the for loop store them afterwards, each by its own
// rule. On failure `bindings` may already hold some pairs, so callers must drop it. A name that
// occurs twice gives two pairs, and storing them in order lets the last one win.
py::PyResult<void> unpack_targets(PyObject* target, PyObject* value, Bindings& bindings) {
    const bool is_ref = type_named(target, "Ref");
    // The two node types keep the name under different attributes: `ident` on a Ref, `value` on an
    // Lvalue.
    if (is_ref || type_named(target, "Lvalue")) {
        py::Ref name = py::Ref::steal(PyObject_GetAttrString(target, is_ref ? "ident" : "value"));
        if (!name) return py::error_already_set();
        auto text = text_of(name.get());
        if (!text) return py::error_already_set();
        bindings.emplace_back(std::move(*text), py::Ref::borrow(value));
        return {};
    }
    // A one-element tuple is transparent and the value is not iterated: the pattern (x,) with [1,
    // 2] binds x to the whole list. This must come before the general tuple case, which would
    // demand exactly one item.
    if (PyTuple_Check(target) && PyTuple_GET_SIZE(target) == 1) return unpack_targets(PyTuple_GET_ITEM(target, 0), value, bindings);
    if (PyTuple_Check(target)) {
        const Py_ssize_t m = PyTuple_GET_SIZE(target);
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(value));
        if (!iterator) {
            // Whatever error `PyObject_GetIter` set is replaced by the language's own, for example
            // "Cannot unpack non-iterable int". Errors raised later, while the items are being
            // read, pass through unchanged.
            PyErr_Clear();
            return raise_host_error("morvel.exc", "MorvelTypeError", "Cannot unpack non-iterable " + short_type_name(value));
        }
        // The iterator is drained into a list first because the count decides between the cases
        // below, and the items after a star are indexed from the end. An iterator that can be read
        // once is used up here.
        py::Ref items = py::Ref::steal(PySequence_List(iterator.get()));
        if (!items) return py::error_already_set();
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        if (auto star = find_starred_target(target)) {
            const Py_ssize_t s = star->first;
            // The star may take nothing, so only the other m - 1 targets need a value: a, *b, c
            // accepts two items and refuses one.
            if (n < m - 1)
                return raise_host_error("morvel.exc", "MorvelRuntimeError", "Not enough values to unpack: expected at least " +
                                                            std::to_string(m - 1) + ", got " + std::to_string(n));
            for (Py_ssize_t i = 0; i < s; ++i)
                MORVEL_TRY(unpack_targets(PyTuple_GET_ITEM(target, i), PyList_GET_ITEM(items.get(), i), bindings));
            const Py_ssize_t after = m - 1 - s;
            // Takes what lies between the fixed targets. For a, *b, c and [1, 2, 3, 4]: m = 3, s =
            // 1, n = 4, after = 1, so the slice 1 to 3 gives b = [2, 3]. With two items the slice
            // 1 to 1 is an empty list. The result is a list whatever type the value had.
            py::Ref middle = py::Ref::steal(PyList_GetSlice(items.get(), s, n - after));
            if (!middle) return py::error_already_set();
            bindings.emplace_back(std::move(star->second), std::move(middle));
            // The targets behind the star are matched from the end: in the same example k = 0
            // pairs target 2 with item 4 - 1 + 0 = 3, so c = 4.
            for (Py_ssize_t k = 0; k < after; ++k)
                MORVEL_TRY(unpack_targets(PyTuple_GET_ITEM(target, s + 1 + k), PyList_GET_ITEM(items.get(), n - after + k),
                                          bindings));
            return {};
        }
        if (n != m)
            return raise_host_error("morvel.exc", "MorvelRuntimeError",
                              "Cannot unpack " + std::to_string(n) + " values into " + std::to_string(m) + " variables");
        for (Py_ssize_t i = 0; i < m; ++i)
            MORVEL_TRY(unpack_targets(PyTuple_GET_ITEM(target, i), PyList_GET_ITEM(items.get(), i), bindings));
        return {};
    }
    if (PyUnicode_Check(target)) {
        bindings.emplace_back(py::Ref::borrow(target), py::Ref::borrow(value));
        return {};
    }
    return py::raise(PyExc_TypeError, "Cannot unpack pattern of type " + short_type_name(target));
}

namespace {

// Returns the name when the pattern is one Ref or Lvalue, bare or in a one-element tuple. Other
// patterns, a bare str among them, give an empty Ref, which is success with no name; callers must
// test the result and the Ref separately.
py::PyResult<py::Ref> single_target_name(PyObject* names) {
    const bool is_ref = type_named(names, "Ref");
    if (is_ref || type_named(names, "Lvalue")) {
        py::Ref name = py::Ref::steal(PyObject_GetAttrString(names, is_ref ? "ident" : "value"));
        if (!name) return py::error_already_set();
        return text_of(name.get());
    }
    if (PyTuple_Check(names) && PyTuple_GET_SIZE(names) == 1 && !PyTuple_Check(PyTuple_GET_ITEM(names, 0)))
        return single_target_name(PyTuple_GET_ITEM(names, 0));
    return py::Ref();
}

// The pointer leads into the Python instance and owns nothing, so the object must be kept alive
// while it is used. Null stands for both a null object and another type.
scope::Lambda* as_lambda(PyObject* object) {
    if (object == nullptr || !PyObject_TypeCheck(object, py::type_object<scope::Lambda>())) return nullptr;
    return &py::instance_of<scope::Lambda>(object)->value();
}

// Writes into the dict the lambda already holds, which is why a const lambda suffices. Storing a
// lambda in its own closure makes a reference cycle. A missing closure is reported as None not
// being a dict.
py::PyResult<void> store_in_closure(const scope::Lambda& lambda, PyObject* name, PyObject* value) {
    if (!lambda.closure_scope || !PyDict_Check(lambda.closure_scope.get())) {
        py::raise_not_instance(lambda.closure_scope ? lambda.closure_scope.get() : Py_None, "dict");
        return py::error_already_set();
    }
    if (PyDict_SetItem(lambda.closure_scope.get(), name, value) < 0) return py::error_already_set();
    return {};
}

// Ties a freshly named lambda to itself and, below module level, to the lambdas named earlier in
// the same frame. If f and then g are assigned, naming g stores g in f's closure, so f can call g
// although g did not exist when f was made.
py::PyResult<void> bind_let_rec(const Registry& registry, PyObject* names, PyObject* value_node, PyObject* value,
                                PyObject* locals, bool module_level) {
    if (!type_named(value_node, "Op")) return {};
    py::Ref ident = py::Ref::steal(PyObject_GetAttrString(value_node, "ident"));
    if (!ident) return py::error_already_set();
    const long number = PyLong_AsLong(ident.get());
    if (number == -1 && PyErr_Occurred()) return py::error_already_set();
    // Only a lambda written directly on the right-hand side counts. For h = f the node is not a
    // lambda operation, so f keeps the frame token and closure it has.
    if (number != registry.opcode(Operation::OP_LAMBDA)) return {};
    auto name = single_target_name(names);
    if (!name) return py::error_already_set();
    scope::Lambda* lambda = as_lambda(value);
    if (!*name || lambda == nullptr) return {};
    py::Ref token_object = py::Ref::steal(PyObject_CallMethod(locals, "current_frame_token", nullptr));
    if (!token_object) return py::error_already_set();
    const unsigned long long token = PyLong_AsUnsignedLongLong(token_object.get());
    if (PyErr_Occurred()) return py::error_already_set();
    py::Ref frame_names = py::Ref::steal(PyObject_CallMethod(locals, "current_frame_names", nullptr));
    if (!frame_names) return py::error_already_set();
    // The names are copied before the loop, since the calls to `get` below run on the same scope.
    py::Ref listed = py::Ref::steal(PySequence_List(frame_names.get()));
    if (!listed) return py::error_already_set();

    py::BorrowFlag& flag = py::instance_of<scope::Lambda>(value)->header.borrow;
    // The token is written under the instance's exclusive borrow. It is given back at once, before
    // the dict store, which can run Python code that may want the same lambda.
    if (!flag.try_take_exclusive()) return py::raise(PyExc_RuntimeError, "Already borrowed");
    lambda->frame_token = token;
    flag.give_back_exclusive();
    MORVEL_TRY(store_in_closure(*lambda, name->get(), value));
    // Functions read module names when they run: tying module-level siblings together would
    // pin the ones bound now over later rebindings.
    if (module_level) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.get()); ++i) {
        PyObject* other_name = PyList_GET_ITEM(listed.get(), i);
        if (!PyUnicode_Check(other_name)) {
            py::raise_not_instance(other_name, "str");
            return py::error_already_set();
        }
        if (PyUnicode_Compare(other_name, name->get()) == 0) continue;
        py::Ref other = py::Ref::steal(PyObject_CallMethod(locals, "get", "O", other_name));
        if (!other) return py::error_already_set();
        scope::Lambda* sibling = as_lambda(other.get());
        // A lambda bound here but named in another frame, such as one passed as an argument,
        // carries a different token and its closure is left alone.
        if (sibling == nullptr || sibling->frame_token != token) continue;
        MORVEL_TRY(store_in_closure(*sibling, name->get(), value));
    }
    return {};
}

}  // namespace

// The value is evaluated first, then unpacked completely, then stored, so a pattern that does not
// fit binds no name. The assigned value is also the result of the expression.
Handled eval_set_locals(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "set_locals requires at least 2 arguments: names, value");
    PyObject* names = PyTuple_GET_ITEM(args, 0);
    PyObject* value_node = PyTuple_GET_ITEM(args, 1);
    const bool unwrap_single = PyTuple_GET_SIZE(args) > 2 && PyTuple_GET_ITEM(args, 2) == Py_True;
    auto evaluated = exec_node(registry, value_node);
    if (!evaluated) return py::error_already_set();
    py::Ref value = std::move(*evaluated);
    // With the flag set, a single target takes the only item of a one-item value: x with [5] gets
    // 5, while [5, 6] stays a list. A nested pattern of two or more targets is excluded, because
    // `unpack_targets` needs the sequence itself. A value that can't be listed is kept as it is.
    if (unwrap_single && PyTuple_Check(names) && PyTuple_GET_SIZE(names) == 1) {
        PyObject* only = PyTuple_GET_ITEM(names, 0);
        if (!(PyTuple_Check(only) && PyTuple_GET_SIZE(only) >= 2)) {
            py::Ref items = py::Ref::steal(PySequence_List(value.get()));
            if (!items) PyErr_Clear();
            else if (PyList_GET_SIZE(items.get()) == 1) value = py::Ref::borrow(PyList_GET_ITEM(items.get(), 0));
        }
    }
    py::Ref locals = py::Ref::steal(PyObject_GetAttr(registry.ctx.get(), context_names().locals));
    if (!locals) return py::error_already_set();
    py::Ref globals = py::Ref::steal(PyObject_GetAttr(registry.ctx.get(), context_names().globals));
    if (!globals) return py::error_already_set();
    MORVEL_TRY_ASSIGN(const std::size_t depth, scope_depth(locals.get()));

    Bindings bindings;
    MORVEL_TRY(unpack_targets(names, value.get(), bindings));
    for (auto& [name, item] : bindings) {
        MORVEL_TRY(store_name(locals.get(), name.get(), item.get()));
        // At depth 1 each name goes to the globals as well. Deeper down only a name the globals
        // already have is mirrored: in a function, assigning an existing global x updates both,
        // and a new y stays local.
        bool mirror = depth == 1;
        if (!mirror) {
            const int present = PySequence_Contains(globals.get(), name.get());
            if (present < 0) return py::error_already_set();
            mirror = present != 0;
        }
        if (mirror && PyObject_SetItem(globals.get(), name.get(), item.get()) < 0) return py::error_already_set();
    }
    // Must follow the stores, because it reads the names and token of the frame they went into.
    MORVEL_TRY(bind_let_rec(registry, names, value_node, value.get(), locals.get(), depth == 1));
    return std::optional<py::Ref>(std::move(value));
}

}  // namespace morvel::registry
