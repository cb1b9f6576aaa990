/*
 * Holds a function with its positional and keyword arguments and offers them to Python as a class
 * with readable fields, a repr and pickling state. Construction turns absent parts into None,
 * while clearing for the garbage collector empties the fields, so the readers map an empty field
 * back to None. Nothing here makes the call; the object only carries what it needs.
 */
#include "exec/tree/tail_call.h"

#include "python/binding.h"

#include <string>

namespace morvel::scope {
namespace {

// Null and None both become a reference to None, so a newly created TailCall has no empty field.
py::Ref tail_call_none_for_absent(PyObject* object) {
    return object != nullptr && object != Py_None ? py::Ref::borrow(object) : py::Ref::none();
}

py::Ref tail_call_get_func(const TailCall& call) { return call.func ? call.func.clone() : py::Ref::none(); }
py::Ref tail_call_get_args(const TailCall& call) { return call.args ? call.args.clone() : py::Ref::none(); }
py::Ref tail_call_get_kwargs(const TailCall& call) { return call.kwargs ? call.kwargs.clone() : py::Ref::none(); }

py::PyResult<std::string> tail_call_repr(const TailCall& call) {
    py::Ref text = py::Ref::steal(PyObject_Repr(call.func ? call.func.get() : Py_None));
    if (!text) return py::error_already_set();
    // The buffer belongs to `text`, which therefore has to live until the string is built. The
    // conversion fails for a repr with lone surrogates, which have no UTF-8 form.
    const char* utf8 = PyUnicode_AsUTF8(text.get());
    if (utf8 == nullptr) return py::error_already_set();
    return "<TailCall " + std::string(utf8) + ">";
}

py::PyResult<py::Ref> tail_call_get_state(const TailCall& call) {
    py::Ref state = py::Ref::steal(PyDict_New());
    if (!state) return py::error_already_set();
    // The two arrays are parallel, and tail_call_set_state reads the same three keys.
    const char* keys[] = {"func", "args", "kwargs"};
    const py::Ref* fields[] = {&call.func, &call.args, &call.kwargs};
    for (int i = 0; i < 3; ++i) {
        PyObject* value = *fields[i] ? fields[i]->get() : Py_None;
        if (PyDict_SetItemString(state.get(), keys[i], value) < 0) return py::error_already_set();
    }
    return state;
}

py::PyResult<void> tail_call_set_state(TailCall& call, py::Dict state) {
    const char* keys[] = {"func", "args", "kwargs"};
    py::Ref* fields[] = {&call.func, &call.args, &call.kwargs};
    for (int i = 0; i < 3; ++i) {
        PyObject* value = PyDict_GetItemString(state.object, keys[i]);  // borrowed
        // A stored None is accepted but an absent key is not, so a state carries all three keys
        // even for a call without arguments.
        if (value == nullptr) return py::raise(PyExc_KeyError, keys[i]);
        *fields[i] = py::Ref::borrow(value);
    }
    return {};
}

}  // namespace

TailCall TailCall::create(PyObject* func, PyObject* args, PyObject* kwargs) {
    return TailCall{tail_call_none_for_absent(func), tail_call_none_for_absent(args),
                    tail_call_none_for_absent(kwargs)};
}

int TailCall::traverse(visitproc visit, void* arg) const {
    // Py_VISIT skips null and returns from this method at once when `visit` gives a nonzero
    // result. A further reference field would have to be added both here and in clear_references.
    Py_VISIT(func.get());
    Py_VISIT(args.get());
    Py_VISIT(kwargs.get());
    return 0;
}

// Breaks cycles that run through the fields, such as an args container that holds this TailCall.
void TailCall::clear_references() {
    func.reset();
    args.reset();
    kwargs.reset();
}

const py::ClassSpec& python_class(py::Tag<TailCall>) {
    // The text before the "--" line is in the form CPython reads as a signature, so that layout
    // has to be kept.
    static constexpr py::Method methods[] = {
        py::method<&tail_call_get_state>("__getstate__", "__getstate__($self)\n--\n\n"),
        py::method<&tail_call_set_state>("__setstate__", "__setstate__($self, state)\n--\n\n"),
    };
    static constexpr py::Property properties[] = {
        py::getter<&tail_call_get_func>("func"),
        py::getter<&tail_call_get_args>("args"),
        py::getter<&tail_call_get_kwargs>("kwargs"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&tail_call_repr>()};
    // Built on the first call and shared by later ones; the tables above are static too, so they
    // last as long as the spec that refers to them.
    static const py::ClassSpec spec{
        .name = "TailCall",
        .module = "morvel._zolt",
        .doc = "TailCall(func=None, args=None, kwargs=None)\n--\n\nSignal value to trigger a tail-call jump.\n\n"
               "Returned instead of calling, it makes the trampoline loop rebind the parameters in the\n"
               "current scope and jump to the function body: constant stack space for tail recursion.",
        .constructor = py::constructor<&TailCall::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::scope
