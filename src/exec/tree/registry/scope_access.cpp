/*
 * Gives the executor its access to a context's locals, by two routes. A native Scope is reached
 * directly: lookups, stores and captures take the instance's borrow before they touch it. For any
 * other object, stores, depth and captures go through Python methods, while lookup_in_scope only
 * reports that it cannot answer. at_module_level and closure_capture start from the context and
 * fetch its locals by an interned name.
 */
#include "exec/tree/registry/scope_access.h"

#include "exec/tree/name.h"
#include "exec/tree/scope.h"
#include "python/borrow.h"
#include "python/type_object.h"

namespace morvel::registry {

namespace {

PyObject* interned_name(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) PyErr_Clear();
    return name;  // kept for the process's life
}

}  // namespace

const ContextNames& context_names() {
    static const ContextNames names{interned_name("locals"), interned_name("globals")};
    return names;
}

py::PyResult<std::pair<bool, py::Ref>> lookup_in_scope(PyObject* locals, PyObject* name) {
    py::Instance<scope::Scope>* instance = py::as_instance<scope::Scope>(locals);
    if (instance == nullptr) return std::pair(false, py::Ref());
    MORVEL_TRY_ASSIGN(scope::Name key, scope::Name::from_object(name));
    // The key is converted before the borrow is taken, so the scope is held only for the lookup
    // itself. A borrow that cannot be acquired fails the call with the Python error set.
    py::SharedBorrow borrow;
    if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
    PyObject* value = scope::scope_lookup(instance->value().symbols(), key);
    // The reference is taken while the borrow is still held, so a later rebinding of the name
    // cannot free the value under the caller.
    return std::pair(true, value != nullptr ? py::Ref::borrow(value) : py::Ref());
}

py::PyResult<void> store_name(PyObject* locals, PyObject* name, PyObject* value) {
    if (py::Instance<scope::Scope>* instance = py::as_instance<scope::Scope>(locals)) {
        MORVEL_TRY_ASSIGN(scope::Name key, scope::Name::from_object(name));
        py::ExclusiveBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
        scope::scope_store(instance->value(), key, scope::StrongRef::borrow(value));
        return {};
    }
    py::Ref set = py::Ref::steal(PyObject_CallMethod(locals, "_set", "OO", name, value));
    if (!set) return py::error_already_set();
    return {};
}

py::PyResult<std::size_t> scope_depth(PyObject* locals) {
    if (py::Instance<scope::Scope>* instance = py::as_instance<scope::Scope>(locals)) return instance->value().depth();
    py::Ref depth = py::Ref::steal(PyObject_CallMethod(locals, "depth", nullptr));
    if (!depth) return py::error_already_set();
    // The value that signals failure is also a possible number, so only PyErr_Occurred tells the
    // two apart.
    const std::size_t value = PyLong_AsSize_t(depth.get());
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) return py::error_already_set();
    return value;
}

py::PyResult<bool> at_module_level(PyObject* ctx) {
    py::Ref locals = py::Ref::steal(PyObject_GetAttr(ctx, context_names().locals));
    if (!locals) return py::error_already_set();
    MORVEL_TRY_ASSIGN(const std::size_t depth, scope_depth(locals.get()));
    return depth == 1;
}

py::PyResult<py::Ref> closure_capture(PyObject* ctx) {
    py::Ref locals = py::Ref::steal(PyObject_GetAttr(ctx, context_names().locals));
    if (!locals) return py::error_already_set();
    if (py::Instance<scope::Scope>* instance = py::as_instance<scope::Scope>(locals.get())) {
        py::SharedBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
        return scope::scope_closure_capture(instance->value());
    }
    // The fallback asks the context, not the locals object fetched above.
    py::Ref captured = py::Ref::steal(PyObject_CallMethod(ctx, "capture_scope", nullptr));
    if (!captured) return py::error_already_set();
    return captured;
}

}  // namespace morvel::registry
