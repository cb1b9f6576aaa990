/*
 * Makes a native plugin's module-level functions callable from Python. make_native_plugin_fn wraps
 * a call pointer and the plugin's ops in an instance; calling it converts the positional
 * arguments, runs the plugin without the GIL, then converts the result or raises RuntimeError.
 */
#include "host/py_native_plugin_fn.h"

#include "abi/host/plugin_calls.h"
#include "host/plugin_value_conversion.h"
#include "host/py_native_plugin_object.h"
#include "python/gil.h"

namespace morvel::hosts {
namespace {

py::PyResult<py::Ref> call(const NativePluginFn& fn, py::VarArgs args) {
    // Declared outside the lambda so that the converted words last through the plugin call.
    PluginCallArguments arguments;
    MORVEL_TRY(arguments.convert(args.tuple));
    // Our own name and library reference: nothing of the function object is read without the GIL.
    const std::string name = fn.name();
    const morvel::abi::PluginObjectOps ops = fn.ops();
    // The lambda bounds the GIL release: the lock is taken again when it returns, before the error
    // or the result is turned into a Python object.
    morvel::abi::PluginValueResult called = [&] {
        py::GilRelease released;
        return morvel::abi::plugin_call_function(fn.call_function(), name, arguments.words(), ops);
    }();
    if (!called) return py::raise(PyExc_RuntimeError, called.error().display());
    return morvel_vm_value_to_py(called.value());
}

}  // namespace

const py::ClassSpec& python_class(py::Tag<NativePluginFn>) {
    static constexpr py::Slot slots[] = {
        py::slot_repr<&NativePluginFn::repr>(),
        py::slot_call<&call>("__call__($self, *args)"),
    };
    static const py::ClassSpec spec{
        .name = "NativePluginFn",
        .module = "morvel._zolt",
        .doc = "A bound module-level plugin function (e.g. `http.get`).\n\n"
               "It holds the raw call pointer; the shared library stays loaded as long as the owning "
               "loader keeps the plugin registry, and as long as this function holds its reference.",
        .slots = slots,
    };
    return spec;
}

PyTypeObject* native_plugin_fn_type_object() { return py::type_object<NativePluginFn>(); }

py::PyResult<py::Ref> make_native_plugin_fn(std::string_view full_name,
                                            morvel::abi::PluginCallFunctionFn call_function,
                                            morvel::abi::PluginObjectOps ops) {
    // For "__plugin::http::get" the last separator is at index 14, so the name starts at 16 and is
    // "get". A name without a separator is used whole.
    const size_t separator = full_name.rfind("::");
    const std::string_view name = separator == std::string_view::npos ? full_name : full_name.substr(separator + 2);
    py::Ref made = py::make_instance<NativePluginFn>(std::string(name), call_function, std::move(ops));
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::hosts
