// Collection literals and f-strings, the evaluation stack, and attribute, item and slice
// access. Elements are evaluated strictly left to right; the first failure ends the builder.
#include "exec/tree/registry/operations.h"

#include <string>
#include <vector>

namespace morvel::registry {
namespace {

// Marks a finished value as handled. An empty optional would instead send the operation to the
// fallback.
Handled literal_value(py::Ref result) { return std::optional<py::Ref>(std::move(result)); }

// Evaluates the first `count` nodes into owned references. Callers must know that the tuple has at
// least `count` items, because PyTuple_GET_ITEM does no bounds check. On failure the vector
// releases the values made so far and the Python error stays set.
py::PyResult<std::vector<py::Ref>> evaluate(const Registry& registry, PyObject* args, Py_ssize_t count) {
    std::vector<py::Ref> values;
    values.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        auto v = exec_node(registry, PyTuple_GET_ITEM(args, i));
        if (!v) return py::error_already_set();
        values.push_back(std::move(*v));
    }
    return values;
}

// Looks the function up afresh on each call and caches nothing, so the result is whatever
// `builtins` holds under that name at that moment.
py::PyResult<py::Ref> builtin(const char* name) {
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return py::error_already_set();
    py::Ref function = py::Ref::steal(PyObject_GetAttrString(builtins.get(), name));
    if (!function) return py::error_already_set();
    return function;
}

// False means that a Python error is already set, so callers return error_already_set at once.
bool name_is_text(PyObject* name) {
    if (PyUnicode_Check(name)) return true;
    py::raise_not_instance(name, "str");
    return false;
}

}  // namespace

Handled eval_list_literal(const Registry& r, PyObject* args) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        auto v = exec_node(r, PyTuple_GET_ITEM(args, i));
        // The short circuit keeps `v` from being read when the evaluation failed. PyList_Append
        // takes its own reference, so the one in `v` is dropped at the end of each pass.
        if (!v || PyList_Append(list.get(), v->get()) < 0) return py::error_already_set();
    }
    return literal_value(std::move(list));
}

// The elements are evaluated into a vector before the tuple exists, so no program code runs while
// its slots are still null.
Handled eval_tuple_literal(const Registry& r, PyObject* args) {
    auto values = evaluate(r, args, PyTuple_GET_SIZE(args));
    if (!values) return py::error_already_set();
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(values->size())));
    if (!tuple) return py::error_already_set();
    // PyTuple_SET_ITEM steals the reference, hence the release(); without it the vector's
    // destructor would drop references that now belong to the tuple.
    for (std::size_t i = 0; i < values->size(); ++i)
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), (*values)[i].release());
    return literal_value(std::move(tuple));
}

// Equal elements collapse and the first one stays: 1 followed by 1.0 gives {1}. An unhashable
// element fails in PySet_Add, and the elements after it are not evaluated.
Handled eval_set_literal(const Registry& r, PyObject* args) {
    py::Ref set = py::Ref::steal(PySet_New(nullptr));
    if (!set) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        auto v = exec_node(r, PyTuple_GET_ITEM(args, i));
        if (!v || PySet_Add(set.get(), v->get()) < 0) return py::error_already_set();
    }
    return literal_value(std::move(set));
}

// Each entry is a pair of key node and value node. A repeated key keeps its first position but
// takes the last value.
Handled eval_dict_literal(const Registry& r, PyObject* args) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* entry = PyTuple_GET_ITEM(args, i);
        // An entry that is not a two-item tuple is passed over without evaluating anything in it.
        if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) continue;
        auto key = exec_node(r, PyTuple_GET_ITEM(entry, 0));
        if (!key) return py::error_already_set();
        auto v = exec_node(r, PyTuple_GET_ITEM(entry, 1));
        // The key is hashed only here, so an unhashable key fails after the value's side effects
        // have already happened.
        if (!v || PyDict_SetItem(dict.get(), key->get(), v->get()) < 0) return py::error_already_set();
    }
    return literal_value(std::move(dict));
}

// A part is either literal text or a tuple of expression node, conversion code and format spec.
// The text gathers as UTF-8 and becomes a str at the end. With the parts "n=" and (node giving 5,
// 2, ">3"), repr makes "5", format pads it to "  5", and the result is "n=  5".
Handled eval_fstring(const Registry& r, PyObject* args) {
    auto format = builtin("format");
    if (!format) return py::error_already_set();
    std::string text;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* part = PyTuple_GET_ITEM(args, i);
        if (PyUnicode_Check(part)) {
            Py_ssize_t length = 0;
            // Taking the length explicitly keeps text after an embedded NUL character. A lone
            // surrogate has no UTF-8 form and fails here.
            const char* utf8 = PyUnicode_AsUTF8AndSize(part, &length);
            if (utf8 == nullptr) return py::error_already_set();
            text.append(utf8, static_cast<std::size_t>(length));
            continue;
        }
        if (!PyTuple_Check(part)) continue;
        if (PyTuple_GET_SIZE(part) < 3) return py::raise(PyExc_IndexError, "tuple index out of range");
        PyObject* expression = PyTuple_GET_ITEM(part, 0);
        const long code = PyLong_AsLong(PyTuple_GET_ITEM(part, 1));
        // -1 is also a legal number, so only a pending error tells a failed conversion from a real
        // -1.
        if (code == -1 && PyErr_Occurred()) return py::error_already_set();
        PyObject* spec = PyTuple_GET_ITEM(part, 2);
        auto v = exec_node(r, expression);
        if (!v) return py::error_already_set();
        py::Ref shown = std::move(*v);
        // Codes 1, 2 and 3 apply str, repr and ascii before formatting; with any other code the
        // value itself is formatted. For the value ab, code 2 hands format the four characters
        // 'ab', quotes included.
        if (code >= 1 && code <= 3) {
            auto convert = builtin(code == 1 ? "str" : code == 2 ? "repr" : "ascii");
            if (!convert) return py::error_already_set();
            shown = py::Ref::steal(PyObject_CallOneArg(convert->get(), shown.get()));
            if (!shown) return py::error_already_set();
        }
        // The spec is used as stored, not evaluated as a node, so it has to be a str or None
        // already.
        py::Ref spec_text = spec == Py_None ? py::Ref::steal(PyUnicode_FromString("")) : py::Ref::borrow(spec);
        if (!spec_text) return py::error_already_set();
        if (!PyUnicode_Check(spec_text.get())) {
            py::raise_not_instance(spec_text.get(), "str");
            return py::error_already_set();
        }
        PyObject* pair[] = {shown.get(), spec_text.get()};
        py::Ref formatted = py::Ref::steal(PyObject_Vectorcall(format->get(), pair, 2, nullptr));
        if (!formatted) return py::error_already_set();
        if (!PyUnicode_Check(formatted.get())) {
            py::raise_not_instance(formatted.get(), "str");
            return py::error_already_set();
        }
        Py_ssize_t length = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(formatted.get(), &length);
        if (utf8 == nullptr) return py::error_already_set();
        text.append(utf8, static_cast<std::size_t>(length));
    }
    py::Ref result = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!result) return py::error_already_set();
    return literal_value(std::move(result));
}

// The value is evaluated before the stack is touched, so pushes and pops inside the expression
// take effect first. Without an argument the operation goes to the fallback.
Handled eval_push(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0) return std::optional<py::Ref>();
    auto v = exec_node(r, PyTuple_GET_ITEM(args, 0));
    if (!v) return py::error_already_set();
    r.stack.push_back(std::move(*v));
    return literal_value(py::Ref::none());
}

// Unlike eval_push, this also yields the value: the stack and the result each own a reference to
// the same object.
Handled eval_push_peek(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0) return std::optional<py::Ref>();
    auto v = exec_node(r, PyTuple_GET_ITEM(args, 0));
    if (!v) return py::error_already_set();
    r.stack.push_back(v->clone());
    return literal_value(std::move(*v));
}

Handled eval_pop(const Registry& r, PyObject*) {
    if (r.stack.empty()) return py::raise(PyExc_IndexError, "Stack is empty");
    // The reference is moved out before pop_back destroys the slot, so the object passes to the
    // caller alive.
    py::Ref top = std::move(r.stack.back());
    r.stack.pop_back();
    return literal_value(std::move(top));
}

// The attribute name is a node too, evaluated after the object, and has to come out as a str.
// Arguments past the second are ignored.
Handled eval_getattr(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "getattr requires 2 arguments: parent, ident");
    auto values = evaluate(r, args, 2);
    if (!values) return py::error_already_set();
    if (!name_is_text((*values)[1].get())) return py::error_already_set();
    py::Ref got = py::Ref::steal(PyObject_GetAttr((*values)[0].get(), (*values)[1].get()));
    if (!got) return py::error_already_set();
    return literal_value(std::move(got));
}

// PyObject_GetItem covers sequences and mappings alike, so the object's own type decides what the
// index means and which error a missing one gives.
Handled eval_getitem(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "getitem requires 2 arguments: obj, index");
    auto values = evaluate(r, args, 2);
    if (!values) return py::error_already_set();
    py::Ref got = py::Ref::steal(PyObject_GetItem((*values)[0].get(), (*values)[1].get()));
    if (!got) return py::error_already_set();
    return literal_value(std::move(got));
}

// All three operands are evaluated and the name is checked before the object is changed. The
// result is the assigned value, so an assignment can stand inside a larger expression.
Handled eval_setattr(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_TypeError, "setattr requires 3 arguments: obj, attr, value");
    auto values = evaluate(r, args, 3);
    if (!values) return py::error_already_set();
    if (!name_is_text((*values)[1].get())) return py::error_already_set();
    if (PyObject_SetAttr((*values)[0].get(), (*values)[1].get(), (*values)[2].get()) < 0) return py::error_already_set();
    return literal_value(std::move((*values)[2]));
}

Handled eval_setitem(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_TypeError, "setitem requires 3 arguments: obj, index, value");
    auto values = evaluate(r, args, 3);
    if (!values) return py::error_already_set();
    if (PyObject_SetItem((*values)[0].get(), (*values)[1].get(), (*values)[2].get()) < 0) return py::error_already_set();
    // The vector has owned the value during the store, so it can be handed on even if the target
    // kept no reference to it.
    return literal_value(std::move((*values)[2]));
}

// The bounds are not checked here: nodes giving 1, None and 2 make slice(1, None, 2), and a bound
// of an unsuitable type shows up only where the slice is used.
Handled eval_slice(const Registry& r, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_TypeError, "slice requires 3 arguments: start, stop, step");
    auto values = evaluate(r, args, 3);
    if (!values) return py::error_already_set();
    auto slice = builtin("slice");
    if (!slice) return py::error_already_set();
    PyObject* parts[] = {(*values)[0].get(), (*values)[1].get(), (*values)[2].get()};
    py::Ref made = py::Ref::steal(PyObject_Vectorcall(slice->get(), parts, 3, nullptr));
    if (!made) return py::error_already_set();
    return literal_value(std::move(made));
}

}  // namespace morvel::registry
