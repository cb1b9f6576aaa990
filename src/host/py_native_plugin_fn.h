// NativePluginFn: the Python class of a module-level function of a loaded native plugin. It
// holds the plugin's call pointer and one reference to the plugin library, so the library
// stays loaded while the function lives; calling it releases the GIL around the plugin.
#pragma once

#include <string>
#include <string_view>

#include "abi/boxed.h"
#include "abi/host/plugin_abi.h"
#include "python/binding.h"

namespace morvel::hosts {

class NativePluginFn {
public:
    NativePluginFn(std::string name, morvel::abi::PluginCallFunctionFn call_function,
                   morvel::abi::PluginObjectOps ops)
        : name_(std::move(name)), call_function_(call_function), ops_(std::move(ops)) {}

    const std::string& name() const { return name_; }
    morvel::abi::PluginCallFunctionFn call_function() const { return call_function_; }
    const morvel::abi::PluginObjectOps& ops() const { return ops_; }
    std::string repr() const { return "<native plugin fn '" + name_ + "'>"; }

private:
    std::string name_;  // the function's own name, without the module part
    morvel::abi::PluginCallFunctionFn call_function_;
    morvel::abi::PluginObjectOps ops_;
};

const py::ClassSpec& python_class(py::Tag<NativePluginFn>);

// The class, created on first use; null with an exception set when it cannot be made.
PyTypeObject* native_plugin_fn_type_object();

// A function object for the full name "__plugin::" + module + "::" + function: it is named by
// the text after the last "::".
py::PyResult<py::Ref> make_native_plugin_fn(std::string_view full_name,
                                            morvel::abi::PluginCallFunctionFn call_function,
                                            morvel::abi::PluginObjectOps ops);

}  // namespace morvel::hosts
