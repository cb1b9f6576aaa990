#include "host/closure_scope_python.h"

#include "exec/tree/closure_scope_conversion.h"
#include "host/globals_scope.h"
#include "runtime/python_values.h"

namespace morvel::hosts {

namespace {

py::PyResult<py::Ref> globals_to_py(vm::ClosureScope& outer) {
    auto* scope = dynamic_cast<GlobalsScope*>(&outer);
    if (scope == nullptr) return py::Ref();
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (const vm::NameMap::Entry& entry : scope->globals()->entries().entries()) {
        auto value = vm::value_to_python(entry.value);
        if (!value.ok()) return py::raise(PyExc_RuntimeError, vm::vm_error_display(value.error()));
        if (PyDict_SetItemString(dict.get(), entry.name.c_str(), value.value().get()) < 0)
            return py::error_already_set();
    }
    return dict;
}

}  // namespace

py::PyResult<py::Ref> vm_closure_to_py(const vm::ClosureRef& closure) {
    auto* native = dynamic_cast<vm::NativeClosureScope*>(closure.get());
    if (native == nullptr) return py::Ref::none();
    return scope::closure_scope_to_py(*native, &globals_to_py);
}

}  // namespace morvel::hosts
