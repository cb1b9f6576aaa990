// Attribute reads on native plugin objects, asked of the plugin directly by the hosts before
// Python's attribute protocol.
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <optional>
#include <string_view>

namespace morvel::hosts {

// None when `object` (borrowed) is no native plugin object; otherwise the attribute the plugin
// delivers (owned by the caller), or "invalid plugin object", "plugin object has no attribute
// '{}'" or the plugin's error text as RuntimeError. The GIL is released while the plugin runs.
Result<std::optional<values::Value>, vm::VMError> plugin_object_attribute(PyObject* object, std::string_view name);

}  // namespace morvel::hosts
