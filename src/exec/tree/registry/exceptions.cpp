// raise and try. The language's own exceptions are the host package's MorvelRuntimeError;
// Python's built-in exceptions pass through and are caught by their type names. The registry's
// active exception is the one whose handler runs: a bare raise raises it again.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"

#include "objects/types/py_struct_proxy.h"
#include "runtime/exception_kind.h"

#include <string>
#include <vector>

namespace morvel::registry {
namespace {

using exceptions::ExceptionKind;

std::string type_name(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    const char* utf8 = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    return utf8;
}

py::Raised raise_object(PyObject* exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
    return py::error_already_set();
}

// The names `except` clauses match an exception against, most derived first; none when no
// clause may catch it.
std::vector<std::string> mro_names(PyObject* exception) {
    if (py::Ref recorded = py::Ref::steal(PyObject_GetAttrString(exception, "_struct_mro"))) {
        if (PySequence_Check(recorded.get()) && !PyUnicode_Check(recorded.get())) {
            py::Ref items = py::Ref::steal(PySequence_Tuple(recorded.get()));
            std::vector<std::string> names;
            bool all_text = static_cast<bool>(items);
            for (Py_ssize_t i = 0; all_text && i < PyTuple_GET_SIZE(items.get()); ++i) {
                const char* utf8 = PyUnicode_Check(PyTuple_GET_ITEM(items.get(), i))
                                       ? PyUnicode_AsUTF8(PyTuple_GET_ITEM(items.get(), i))
                                       : nullptr;
                if (utf8 == nullptr) all_text = false;
                else names.emplace_back(utf8);
            }
            if (all_text) return names;
        }
    }
    PyErr_Clear();
    std::string name = type_name(exception);
    if (name == "MorvelRuntimeError" || name == "MorvelPatternError" || name == "MorvelArityError") name = "RuntimeError";
    else if (name == "MorvelTypeError") name = "TypeError";
    else if (name == "MorvelNameError") name = "NameError";
    const ExceptionKind kind = exceptions::exception_kind_from_name(name);
    if (kind == ExceptionKind::NotBuiltin) {
        // An error of a kind the language lacks (OverflowError, RecursionError, ...) is a
        // RuntimeError to the program, as on the VM; leaving the program (exit, an interrupt)
        // is no error a clause may catch.
        if (!PyObject_TypeCheck(exception, reinterpret_cast<PyTypeObject*>(PyExc_Exception))) return {};
        return exceptions::exception_mro(ExceptionKind::RuntimeError);
    }
    return exceptions::exception_mro(kind);
}

// Whether the handler's types catch an exception with these names; a malformed handler is an
// error of its own.
py::PyResult<bool> handler_matches(PyObject* types, const std::vector<std::string>& names) {
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(types));
    if (!iterator) return py::error_already_set();
    bool any_type = false;
    for (;;) {
        py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()));
        if (!item) {
            if (!PyErr_Occurred()) break;
            // A failing element is skipped; an iterator that fails forever ends here too.
            PyErr_Clear();
            break;
        }
        if (!PyUnicode_Check(item.get())) continue;
        any_type = true;
        const char* utf8 = PyUnicode_AsUTF8(item.get());
        if (utf8 == nullptr) {
            PyErr_Clear();
            continue;
        }
        for (const std::string& name : names) {
            if (name == utf8) return true;
        }
    }
    return !any_type;
}

// Runs the handler's body with `caught` as the active exception; the previous one comes back
// on every way out.
py::PyResult<py::Ref> run_handler(const Registry& registry, PyObject* caught, PyObject* name, PyObject* body) {
    registry.error_byte = -1;
    forget_error_trail(caught);
    py::Ref kept = std::move(registry.active_exception);
    registry.active_exception = py::Ref::borrow(caught);
    auto ran = [&]() -> py::PyResult<py::Ref> {
        if (name != Py_None) {
            if (!PyUnicode_Check(name)) {
                py::raise_not_instance(name, "str");
                return py::error_already_set();
            }
            py::Ref message = py::Ref::steal(PyObject_Str(caught));
            if (!message) return py::error_already_set();
            py::Ref locals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
            if (!locals) return py::error_already_set();
            py::Ref set = py::Ref::steal(PyObject_CallMethod(locals.get(), "_set", "OO", name, message.get()));
            if (!set) return py::error_already_set();
        }
        return exec_node(registry, body);
    }();
    registry.active_exception = std::move(kept);
    return ran;
}

}  // namespace

Handled eval_raise(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0) {
        if (registry.active_exception) return raise_object(registry.active_exception.get());
        return raise_host_error("morvel.exc", "MorvelRuntimeError", "raise: no active exception to re-raise");
    }
    auto v = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!v) return py::error_already_set();
    PyObject* raised = v->get();
    if (PyExceptionInstance_Check(raised)) return raise_object(raised);
    std::string message;
    if (PyUnicode_Check(raised)) {
        const char* utf8 = PyUnicode_AsUTF8(raised);
        if (utf8 == nullptr) return py::error_already_set();
        message = utf8;
    } else {
        py::Ref text = py::Ref::steal(PyObject_Str(raised));
        const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (utf8 == nullptr) return py::error_already_set();
        message = utf8;
    }
    return raise_host_error("morvel.exc", "MorvelRuntimeError", message);
}

Handled eval_try(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_IndexError, "tuple index out of range");
    PyObject* body = PyTuple_GET_ITEM(args, 0);
    PyObject* handlers = PyTuple_GET_ITEM(args, 1);
    PyObject* finally_block = PyTuple_GET_ITEM(args, 2);
    py::Ref result = py::Ref::none();
    py::Ref pending;  // the exception that goes on after the finally block

    auto ran = exec_node(registry, body);
    if (ran) {
        result = std::move(*ran);
    } else {
        py::Ref caught = py::Ref::steal(PyErr_GetRaisedException());
        const std::vector<std::string> names = is_control_signal(caught.get()) ? std::vector<std::string>() : mro_names(caught.get());
        pending = caught.clone();
        if (!names.empty()) {
            auto outcome = [&]() -> py::PyResult<std::optional<py::Ref>> {
                py::Ref iterator = py::Ref::steal(PyObject_GetIter(handlers));
                if (!iterator) return py::error_already_set();
                while (py::Ref handler = py::Ref::steal(PyIter_Next(iterator.get()))) {
                    if (!PyTuple_Check(handler.get())) {
                        py::raise_not_instance(handler.get(), "tuple");
                        return py::error_already_set();
                    }
                    if (PyTuple_GET_SIZE(handler.get()) < 3) return py::raise(PyExc_IndexError, "tuple index out of range");
                    auto matches = handler_matches(PyTuple_GET_ITEM(handler.get(), 0), names);
                    if (!matches) return py::error_already_set();
                    if (!*matches) continue;
                    auto handled = run_handler(registry, caught.get(), PyTuple_GET_ITEM(handler.get(), 1),
                                               PyTuple_GET_ITEM(handler.get(), 2));
                    if (!handled) return py::error_already_set();
                    return std::optional<py::Ref>(std::move(*handled));
                }
                if (PyErr_Occurred()) return py::error_already_set();
                return std::optional<py::Ref>();
            }();
            if (!outcome) {
                pending = py::Ref::steal(PyErr_GetRaisedException());  // a handler failure
            } else if (*outcome) {
                result = std::move(**outcome);
                pending.reset();
            }
        }
    }
    if (finally_block != Py_None) {
        auto finished = exec_node(registry, finally_block);
        if (!finished) return py::error_already_set();
    }
    if (pending) {
        PyErr_SetRaisedException(pending.release());
        return py::error_already_set();
    }
    return std::optional<py::Ref>(std::move(result));
}

}  // namespace morvel::registry
