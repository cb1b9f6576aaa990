// Calling into a loaded native plugin: module functions, methods and attributes of plugin
// objects, and the mapping of every PluginResult to a value word or an error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "abi/boxed.h"
#include "abi/host/plugin_abi.h"
#include "abi/plugin_error.h"
#include "abi/value.h"
#include "base/result.h"

namespace morvel::abi {

using PluginValueResult = morvel::Result<Value, PluginError>;

// The argument words are lent to the plugin: the caller keeps and later releases them. A
// success value is one reference that the caller now owns.
PluginValueResult plugin_call_function(PluginCallFunctionFn call_function, std::string_view name,
                                       std::span<const Value> args, const PluginObjectOps& ops);
PluginValueResult plugin_call_method(uint64_t handle, PluginCallMethodFn call_method,
                                     std::string_view name, std::span<const Value> args,
                                     const PluginObjectOps& ops);
PluginValueResult plugin_get_attr(uint64_t handle, PluginGetAttrFn get_attr, std::string_view name,
                                  const PluginObjectOps& ops);

// Exit requests, errors (message copied at once), handles made plugin objects sharing `ops`,
// or the plain value word.
PluginValueResult plugin_result_to_value(const PluginResult& result, const PluginObjectOps& ops);

struct PluginObjectParts {
    uint64_t handle;
    PluginObjectOps ops;  // with its own library reference
};

// The handle and callbacks of a plugin-object word; none for every other word.
std::optional<PluginObjectParts> plugin_object_parts(Value word);

// plugin_call_method with the GIL released around the plugin; the caller holds the GIL.
PluginValueResult call_plugin_method_nogil(uint64_t handle, PluginCallMethodFn call_method, std::string_view name,
                                           std::span<const Value> args, const PluginObjectOps& ops);

}  // namespace morvel::abi
