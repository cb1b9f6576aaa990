/*
 * Creates the binding's PanicException class on demand and raises errors with it. The class
 * pointer sits in a process-wide OnceCell, and raise_panic fetches it through
 * panic_exception_type() on each call, so no separate setup step is needed.
 */
#include "python/panic.h"

#include <optional>

#include "python/once_cell.h"

namespace morvel::py {
namespace {

OnceCell<PyObject*>& panic_cell() {
    static OnceCell<PyObject*> cell;
    return cell;
}

}  // namespace

// Uses a built-in exception on purpose of order: raise_panic would itself go through panic_cell(),
// while RuntimeError needs no cell.
void raise_recursive_once_init() {
    PyErr_SetString(PyExc_RuntimeError, "a once-initialised cell was used during its own initialisation");
}

PyObject* panic_exception_type() {
    PyObject* const* type = panic_cell().get_or_try_init([]() -> std::optional<PyObject*> {
        PyObject* created = PyErr_NewExceptionWithDoc(
            "morvel.PanicException",
            "An internal fault of the engine's Python binding (not meant to be caught).",
            PyExc_BaseException, nullptr);
        // The null from Python arrives with its exception set; the empty optional makes
        // get_or_try_init report failure.
        if (created == nullptr) return std::nullopt;
        return created;
    });
    return type != nullptr ? *type : nullptr;
}

Raised raise_panic(const std::string& message) {
    PyObject* type = panic_exception_type();
    // Without the type, the exception left by its failed creation is what the caller sees instead
    // of the message.
    if (type != nullptr) PyErr_SetString(type, message.c_str());
    return {};
}

}  // namespace morvel::py
