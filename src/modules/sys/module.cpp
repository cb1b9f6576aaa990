// The morvel_sys extension module: process information and exit for programs of the language.
// The same library is a native plugin too (morvel_plugin_init).
#include <Python.h>

#include "plugins/common/protocol_tag.h"
#include "plugins/sys/python/sys_module_attributes.h"
#include "plugins/sys/sys_plugin.h"
#include "python/module.h"

namespace {

int sys_exec(PyObject* module) {
    if (!morvel::py::check_is_module(module)) return -1;
    if (morvel::py::module_add(module, "PROTOCOL", PyUnicode_FromString(morvel::plugins::kProtocolTag)) < 0) return -1;
    return morvel::plugins::sys::add_sys_attributes(module);
}

morvel::py::ModuleShell sys_module{"morvel_sys", "", sys_exec};

}  // namespace

PyMODINIT_FUNC PyInit_morvel_sys() { return sys_module.init(); }

extern "C" __attribute__((visibility("default"))) const morvel::abi::PluginDescriptor* morvel_plugin_init() {
    return morvel::plugins::sys::sys_descriptor();
}
