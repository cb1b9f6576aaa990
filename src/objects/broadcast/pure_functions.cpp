// Registration of pure functions met by a broadcast, for the executors that memoize them.
#include "objects/broadcast/broadcast.h"

namespace morvel::broadcast {

void register_pure_function(PyObject* function, PyObject* context) {
    if (function == nullptr || context == nullptr) return;
    // An exception already pending on entry is set aside, because the clear at the end would
    // otherwise drop it.
    PyObject* saved = PyErr_GetRaisedException();
    py::Ref is_pure = py::Ref::steal(PyObject_GetAttrString(function, "is_pure"));
    // Comparing with 1 also turns away -1, a truth test that raised.
    if (is_pure && PyObject_IsTrue(is_pure.get()) == 1) {
        py::Ref name = py::Ref::steal(PyObject_GetAttrString(function, "__name__"));
        py::Ref pure_functions = py::Ref::steal(PyObject_GetAttrString(context, "pure_functions"));
        if (name && PyUnicode_Check(name.get()) && pure_functions)
            py::Ref::steal(PyObject_CallMethod(pure_functions.get(), "add", "O", name.get())).reset();
    }
    // Failures above, such as a missing `is_pure`, are dropped before the saved exception, or
    // none, is put back.
    PyErr_Clear();
    PyErr_SetRaisedException(saved);
}

}  // namespace morvel::broadcast
