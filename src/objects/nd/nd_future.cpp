/*
 * Records the progress of one computation and its links to others; nothing here starts a task. The
 * `set_` methods for running, result and exception write the state without looking at the previous
 * one, and the latter two keep value and exception from being held together. `add_dependency`
 * links two futures in both directions, and `is_ready` follows those links by reading each
 * dependency's `state` through Python. `result` answers from the stored outcome when there is one,
 * and turns to the attached concurrent future only while the state is still pending or running.
 */
#include "objects/nd/nd_future.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace morvel::nd {

namespace {

const char* display_name(NDState state) {
    switch (state) {
    case NDState::Pending: return "PENDING";
    case NDState::Running: return "RUNNING";
    case NDState::Completed: return "COMPLETED";
    case NDState::Failed: return "FAILED";
    }
    // Reached only for a number outside the four enumerators.
    return "?";
}

// ---- NDState ----

py::PyResult<py::Ref> compare_state(NDState state, PyObject* other, int op) {
    return py::compare_enum_variant(state, other, op);
}

// Gives the enumerator's number, so `int()` of COMPLETED is 2.
py::Ref state_int(NDState state) { return py::Ref::steal(PyLong_FromLong(static_cast<long>(state))); }

// ---- NDFuture ----

PyObject* object_of(const NDFuture& future) noexcept {
    // The future lives inside its Python object's memory.
    const auto* storage = reinterpret_cast<const unsigned char*>(&future);
    // Steps back from the embedded value to the start of its object: with a storage offset of 32,
    // a future at address 1032 belongs to the object at 1000. This holds only for a future stored
    // in a py::Instance, not for a local such as the one in `create`. The pointer is borrowed.
    return reinterpret_cast<PyObject*>(const_cast<unsigned char*>(storage) - offsetof(py::Instance<NDFuture>, storage));
}

// Python sees an empty field as None, so a stored None and no value at all look the same from
// outside.
py::Ref or_none(const py::Ref& field) { return field ? field.clone() : py::Ref::none(); }
py::Ref absent_for_none(PyObject* value) { return value == Py_None ? py::Ref() : py::Ref::borrow(value); }

py::PyResult<py::Ref> get_state(const NDFuture& future) { return py::enum_value(future.state); }
py::Ref get_value(const NDFuture& future) { return or_none(future.value); }
// Leaves the state alone: a value assigned to a pending future can be read back as `value`, but
// `result` does not return it.
void set_value(NDFuture& future, PyObject* value) { future.value = absent_for_none(value); }
py::Ref get_exception(const NDFuture& future) { return or_none(future.exception); }
py::Ref get_task(const NDFuture& future) { return or_none(future.task); }
void set_task(NDFuture& future, PyObject* value) { future.task = absent_for_none(value); }
py::Ref get_py_future(const NDFuture& future) { return or_none(future.py_future); }
void set_py_future(NDFuture& future, PyObject* value) { future.py_future = absent_for_none(value); }
// Hands out the list itself, not a copy; `add_dependency` relies on this when it appends to the
// `dependents` of another future.
py::Ref get_dependents(const NDFuture& future) { return future.dependents.clone(); }
py::Ref get_dependencies(const NDFuture& future) { return future.dependencies.clone(); }

void set_running(NDFuture& future) { future.state = NDState::Running; }

// Dropping the exception keeps the two outcomes exclusive when a failed future is completed later.
void set_result(NDFuture& future, PyObject* value) {
    future.state = NDState::Completed;
    future.value = py::Ref::borrow(value);
    future.exception.reset();
}

// Any object is accepted here; `result` checks whether it can be raised.
void set_exception(NDFuture& future, PyObject* exc) {
    future.state = NDState::Failed;
    future.exception = py::Ref::borrow(exc);
    future.value.reset();
}

py::PyResult<void> add_dependency(const NDFuture& future, PyObject* dep) {
    // Membership follows Python's `in`, identity first and then `==`, so the comparison may run
    // the objects' own code and may raise. A dependency already present ends the call with both
    // lists unchanged.
    const int present = PySequence_Contains(future.dependencies.get(), dep);
    if (present < 0) return py::error_already_set();
    if (present == 1) return {};
    if (PyList_Append(future.dependencies.get(), dep) < 0) return py::error_already_set();
    // Read as an attribute, so `dep` may be any object whose `dependents` is a list, not just an
    // NDFuture.
    py::Ref dependents = py::Ref::steal(PyObject_GetAttrString(dep, "dependents"));
    if (!dependents) return py::error_already_set();
    if (!PyList_Check(dependents.get())) return py::raise_not_instance(dependents.get(), "PyList");
    // After a.add_dependency(b), a.dependencies holds b and b.dependents holds a. The two futures
    // then keep each other alive through their lists, a cycle that `traverse` lets the garbage
    // collector find.
    if (PyList_Append(dependents.get(), object_of(future)) < 0) return py::error_already_set();
    return {};
}

// A pending future without dependencies is ready at once. A failed dependency is not a completed
// one, so it keeps the answer false for as long as it stays failed.
py::PyResult<bool> is_ready(const NDFuture& future) {
    if (future.state != NDState::Pending) return false;
    const Py_ssize_t length = PyList_GET_SIZE(future.dependencies.get());
    // Reading `state` can run Python code that changes the list, so the size is read again on each
    // turn. If a list of 3 shrinks to 1 during the first turn, the loop stops at i = 1; items
    // added meanwhile are not visited.
    for (Py_ssize_t i = 0; i < length && i < PyList_GET_SIZE(future.dependencies.get()); ++i) {
        // An owned reference keeps the dependency alive even if the list drops it during the
        // attribute read.
        py::Ref dependency = py::Ref::borrow(PyList_GET_ITEM(future.dependencies.get(), i));
        py::Ref state = py::Ref::steal(PyObject_GetAttrString(dependency.get(), "state"));
        if (!state) return py::error_already_set();
        // The exact type check is what makes the cast to EnumObject below valid.
        if (Py_TYPE(state.get()) != py::existing_type<NDState>()) return py::raise_not_instance(state.get(), "NDState");
        if (reinterpret_cast<py::EnumObject*>(state.get())->variant != static_cast<uint8_t>(NDState::Completed))
            return false;
    }
    return true;
}

bool is_done(const NDFuture& future) {
    return future.state == NDState::Completed || future.state == NDState::Failed;
}

// The timeout is converted before the state is looked at, so an unusable one raises TypeError even
// on a completed future. It has an effect only when the call is passed on to `py_future`.
py::PyResult<py::Ref> result(const NDFuture& future, PyObject* timeout) {
    double seconds = -1.0;
    if (timeout != nullptr) {
        seconds = PyFloat_AsDouble(timeout);
        // -1.0 is both the error mark and a possible argument; only a set exception tells them
        // apart. A real -1.0 goes on and means no limit.
        if (seconds == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return py::raise(PyExc_TypeError, "argument 'timeout': must be real number, not " +
                                                  std::string(Py_TYPE(timeout)->tp_name));
        }
    }
    switch (future.state) {
    case NDState::Completed: return or_none(future.value);
    case NDState::Failed: {
        if (!future.exception) return py::raise(PyExc_RuntimeError, "NDFuture failed");
        PyObject* stored = future.exception.get();
        if (PyExceptionInstance_Check(stored)) {
            // The call takes over a reference, so a new one is passed and the future keeps its
            // own. A later `result` can then raise the same instance again.
            PyErr_SetRaisedException(Py_NewRef(stored));
            return py::error_already_set();
        }
        if (PyExceptionClass_Check(stored)) {
            // For a stored class, Python makes the instance, without arguments.
            PyErr_SetNone(stored);
            return py::error_already_set();
        }
        return py::raise(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    case NDState::Pending:
    case NDState::Running: break;
    }
    // With no concurrent future there is nothing to wait on, so the call fails at once, for
    // example with "NDFuture not completed (state=PENDING)".
    if (!future.py_future) {
        return py::raise(PyExc_RuntimeError,
                         std::string("NDFuture not completed (state=") + display_name(future.state) + ")");
    }
    // A negative or NaN timeout waits without limit.
    py::Ref answer = seconds >= 0.0 ? py::Ref::steal(PyObject_CallMethod(future.py_future.get(), "result", "d", seconds))
                                    : py::Ref::steal(PyObject_CallMethod(future.py_future.get(), "result", nullptr));
    if (!answer) return py::error_already_set();
    // The answer is not stored: state and value stay as they were, and the next call asks
    // `py_future` again.
    return answer;
}

// The repr of a field, or "?" when that raises.
std::string field_repr(const py::Ref& field) {
    py::Ref text = py::Ref::steal(PyObject_Repr(field ? field.get() : Py_None));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    // Covers both a repr that raises and a text that cannot be encoded as UTF-8, such as one with
    // a lone surrogate.
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return utf8;
}

std::string future_repr(const NDFuture& future) {
    switch (future.state) {
    case NDState::Completed: return "NDFuture(COMPLETED, value=" + field_repr(future.value) + ")";
    case NDState::Failed: return "NDFuture(FAILED, exc=" + field_repr(future.exception) + ")";
    default: return std::string("NDFuture(") + display_name(future.state) + ")";
    }
}

// Deleting a writable attribute fails as for the read-only ones, with its own text.
template <auto Get, auto Set>
int set_field(PyObject* self, PyObject* value, void* closure) {
    // Takes the layer's own setter out of a row built at compile time, so ordinary assignments are
    // still handled by it.
    static constexpr setter assign = py::property<Get, Set>("").set;
    // Python calls a setter with null for `del`; stopping here keeps that null from reaching
    // `absent_for_none`.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return assign(self, value, closure);
}

// Builds the layer's usual row and swaps only the setter, so getter, name and doc stay as given.
template <auto Get, auto Set>
constexpr py::Property field(const char* name, const char* doc) {
    py::Property row = py::property<Get, Set>(name, doc);
    row.set = &set_field<Get, Set>;
    return row;
}

}  // namespace

// A list passed in is kept, not copied, so the caller's later changes to it count in `is_ready`.
// Its items are not told about this future: only `add_dependency` fills in their `dependents`.
py::PyResult<NDFuture> NDFuture::create(PyObject* task, PyObject* dependencies) {
    NDFuture future;
    if (task != nullptr) future.task = absent_for_none(task);
    if (dependencies == nullptr || dependencies == Py_None) {
        future.dependencies = py::Ref::steal(PyList_New(0));
        if (!future.dependencies) return py::error_already_set();
    } else {
        if (!PyList_Check(dependencies)) {
            // The plain type error is raised only to get its text, which is then wrapped in a
            // TypeError naming the argument.
            py::raise_not_instance(dependencies, "PyList");
            return py::raise_from_current(PyExc_TypeError, "argument 'dependencies': " + py::take_error_text());
        }
        future.dependencies = py::Ref::borrow(dependencies);
    }
    future.dependents = py::Ref::steal(PyList_New(0));
    if (!future.dependents) return py::error_already_set();
    return future;
}

const py::EnumSpec& python_enum(py::Tag<NDState>) {
    // The numbers must equal the NDState enumerators, because `is_ready` compares an object's
    // variant with the enumerator's value.
    static constexpr py::EnumVariant variants[] = {
        {0, "PENDING"},
        {1, "RUNNING"},
        {2, "COMPLETED"},
        {3, "FAILED"},
    };
    static const py::Slot slots[] = {
        py::slot_compare<&compare_state>(),
        py::slot_unary<Py_nb_int, &state_int>(),
        py::raw_slot(Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)),
    };
    static const py::EnumSpec spec{
        .name = "NDState",
        .module = "morvel._zolt",
        .doc = "NDFuture states.",
        .variants = variants,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<NDFuture>) {
    static constexpr py::Method methods[] = {
        py::method<&set_running>("set_running", "set_running($self)\n--\n\nMark the future as RUNNING."),
        py::method<&set_result>("set_result", "set_result($self, value)\n--\n\nSet the result and mark as COMPLETED."),
        py::method<&set_exception>("set_exception",
                                   "set_exception($self, exc)\n--\n\nSet the exception and mark as FAILED."),
        py::method<&add_dependency>("add_dependency", "add_dependency($self, dep)\n--\n\nAdd a dependency."),
        py::method<&is_ready>("is_ready", "is_ready($self)\n--\n\nCheck whether the future can run now."),
        py::method<&is_done>("is_done",
                             "is_done($self)\n--\n\nCheck whether the future is finished (COMPLETED or FAILED)."),
        py::method<&result>("result",
                            "result($self, timeout=None)\n--\n\nFetch the result (blocks if RUNNING in parallel mode)."),
    };
    // State and exception have getters only, so Python code changes them through the `set_`
    // methods. The three writable fields go through `field` for its handling of `del`.
    static constexpr py::Property properties[] = {
        py::getter<&get_state>("state", "Current state"),
        field<&get_value, &set_value>("value", "Computation result (if COMPLETED)"),
        py::getter<&get_exception>("exception", "Raised exception (if FAILED)"),
        field<&get_task, &set_task>("task", "Task to run (seed + lambda)"),
        field<&get_py_future, &set_py_future>("py_future", "concurrent.futures.Future (parallel mode)"),
        py::getter<&get_dependents>("dependents", "Get dependents list."),
        py::getter<&get_dependencies>("dependencies", "Get dependencies list."),
    };
    static const py::Slot slots[] = {py::slot_repr<&future_repr>()};
    static const py::ClassSpec spec{
        .name = "NDFuture",
        .module = "morvel._zolt",
        .doc = "NDFuture(task=None, dependencies=None)\n--\n\nFuture for ND computations.\n\nTracks state, "
               "result/exception, and dependency graph.\nUses Python lists for dependencies/dependents to avoid Sync "
               "issues.",
        .constructor = py::constructor<&NDFuture::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
        .unsendable = "_zolt::nd::future::NDFuture",
    };
    return spec;
}

}  // namespace morvel::nd
