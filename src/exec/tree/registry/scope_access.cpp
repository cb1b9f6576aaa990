#include "exec/tree/registry/scope_access.h"

#include "exec/tree/name.h"
#include "exec/tree/scope.h"
#include "python/borrow.h"
#include "python/type_object.h"

namespace morvel::registry {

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

py::PyResult<bool> at_module_level(PyObject* ctx) {
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(ctx, "locals"));
    if (!locals) return py::error_already_set();
    if (py::Instance<scope::Scope>* instance = py::as_instance<scope::Scope>(locals.get()))
        return instance->value().depth() == 1;
    py::Ref depth = py::Ref::steal(PyObject_CallMethod(locals.get(), "depth", nullptr));
    if (!depth) return py::error_already_set();
    const long value = PyLong_AsLong(depth.get());
    if (value == -1 && PyErr_Occurred()) return py::error_already_set();
    return value == 1;
}

py::PyResult<py::Ref> closure_capture(PyObject* ctx) {
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(ctx, "locals"));
    if (!locals) return py::error_already_set();
    if (py::Instance<scope::Scope>* instance = py::as_instance<scope::Scope>(locals.get())) {
        py::SharedBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
        return scope::scope_closure_capture(instance->value());
    }
    py::Ref captured = py::Ref::steal(PyObject_CallMethod(ctx, "capture_scope", nullptr));
    if (!captured) return py::error_already_set();
    return captured;
}

}  // namespace morvel::registry
