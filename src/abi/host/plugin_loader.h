// Opening and checking a native plugin library: every check of its descriptor runs before
// anything of it is used or the registry changes, and a library failing one is closed again.
#pragma once

#include <string_view>

#include "abi/boxed.h"
#include "abi/host/plugin_registry.h"
#include "abi/plugin_error.h"
#include "base/result.h"

namespace morvel::abi {

// Loads the library at `path` under `import_name` into `registry` and returns its module:
// the plugin's attributes in order, each exported function as the str word of its full name.
// Failures are RuntimeErrors and leave the registry as it was.
morvel::Result<ModuleObject, PluginError> load_native_plugin(PluginRegistry& registry,
                                                         std::string_view path,
                                                         std::string_view import_name);

// The close function of every PluginLibrary the host makes: closes the library, frees the record.
void drop_plugin_library(PluginLibrary* library);

}  // namespace morvel::abi
