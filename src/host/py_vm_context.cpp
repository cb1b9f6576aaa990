/*
 * Builds the context object from the locals and globals Python passes in, and lets Python set its
 * registry later.
 */
#include "host/py_vm_context.h"

namespace morvel::hosts {

namespace {

// Assigning releases the reference to the earlier registry, if one was set.
void set_registry(PyVMContext& context, PyObject* registry) { context.registry = py::Ref::borrow(registry); }

}  // namespace

py::PyResult<PyVMContext> PyVMContext::create(PyObject* locals, PyObject* globals) {
    // The registry starts as an empty Ref, not None, until set_registry is called.
    return PyVMContext{py::Ref::borrow(locals), py::Ref::borrow(globals), {}};
}

const py::ClassSpec& python_class(py::Tag<PyVMContext>) {
    static constexpr py::Method methods[] = {
        py::method<&set_registry>("set_registry",
                                  "set_registry($self, registry)\n--\n\nSet the registry for function calls."),
    };
    static const py::ClassSpec spec{
        .name = "PyVMContext",
        .module = "morvel._zolt",
        .doc = "PyVMContext(locals, globals)\n--\n\nPython context wrapper for VM callbacks.",
        .constructor = py::constructor<&PyVMContext::create>(),
        .methods = methods,
    };
    return spec;
}

}  // namespace morvel::hosts
