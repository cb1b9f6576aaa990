/*
 * Reads an attribute by unwrapping the object to its plugin word, calling the plugin's own getter
 * and passing the answer through a Python object into an engine value. An empty optional tells the
 * caller to try elsewhere; an error means the plugin object was found but the read failed.
 */
#include "host/plugin_object_attribute.h"

#include "abi/host/plugin_calls.h"
#include "host/plugin_value_conversion.h"
#include "host/py_native_plugin_object.h"
#include "python/gil.h"
#include "runtime/python_values.h"

#include <string>

namespace morvel::hosts {

Result<std::optional<values::Value>, vm::VMError> plugin_object_attribute(PyObject* object, std::string_view name) {
    const std::optional<morvel::abi::Value> word = native_plugin_object_word(object);
    if (!word) return std::optional<values::Value>();
    auto parts = morvel::abi::plugin_object_parts(*word);
    if (!parts) return err(vm::VMError::runtime_error("invalid plugin object"));
    if (parts->ops.get_attr == nullptr) {
        return err(vm::VMError::runtime_error("plugin object has no attribute '" + std::string(name) + "'"));
    }
    // The lambda's scope ends the GIL release, so the lock is held again before the conversions
    // below touch Python objects.
    auto read = [&] {
        py::GilRelease released;
        return morvel::abi::plugin_get_attr(parts->handle, parts->ops.get_attr, name, parts->ops);
    }();
    if (!read) return err(vm::VMError::runtime_error(read.error().display()));
    auto converted = morvel_vm_value_to_py(read.value());
    if (!converted) return err(vm::py_err_to_vm_error());
    auto value = vm::value_from_python(converted->get());
    if (!value) return err(std::move(value).error());
    return std::optional<values::Value>(*value);
}

}  // namespace morvel::hosts
