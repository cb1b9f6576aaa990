// The _bindingtest module: samples of the binding layer, built for the tests only.
#include "samples.h"

namespace {

int bindingtest_exec(PyObject* module) {
    if (bindingtest::add_class_samples(module) < 0) return -1;
    if (bindingtest::add_container_samples(module) < 0) return -1;
    if (bindingtest::add_conversion_samples(module) < 0) return -1;
    if (bindingtest::add_thread_samples(module) < 0) return -1;
    if (bindingtest::add_failure_samples(module) < 0) return -1;
    return 0;
}

morvel::py::ModuleShell bindingtest_module{"_bindingtest", "Samples of the binding layer (tests only).",
                                           bindingtest_exec};

}  // namespace

PyMODINIT_FUNC PyInit__bindingtest() { return bindingtest_module.init(); }
