// The morvel_io extension module: console and file I/O for programs of the language. The same
// library is a native plugin too (morvel_plugin_init); the two sides share no state.
#include <Python.h>

#include "plugins/common/protocol_tag.h"
#include "plugins/io/io_plugin.h"
#include "plugins/io/python/io_module_functions.h"
#include "python/module.h"

namespace {

constexpr const char* kIoVersion = "0.1.0";

int io_exec(PyObject* module) {
    if (!morvel::py::check_is_module(module)) return -1;
    if (morvel::py::module_add(module, "PROTOCOL", PyUnicode_FromString(morvel::plugins::kProtocolTag)) < 0) return -1;
    if (morvel::py::module_add(module, "VERSION", PyUnicode_FromString(kIoVersion)) < 0) return -1;
    return morvel::plugins::io::add_io_functions(module);
}

morvel::py::ModuleShell io_module{"morvel_io", "", io_exec};

}  // namespace

PyMODINIT_FUNC PyInit_morvel_io() { return io_module.init(); }

extern "C" __attribute__((visibility("default"))) const morvel::abi::PluginDescriptor* morvel_plugin_init() {
    return morvel::plugins::io::io_descriptor();
}
