// PluginRegistry: what one module loader has loaded of native plugins — the opened libraries
// by canonical path, each exported function's call pointer under its full name, and each
// module's object callbacks. Dropping it gives back every library reference it holds.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "abi/boxed.h"
#include "abi/host/plugin_abi.h"
#include "abi/plugin_library.h"

namespace morvel::abi {

struct PluginRegistry {
    // std::filesystem::path orders by path components.
    std::map<std::filesystem::path, PluginLibraryRef> libraries;
    std::map<std::string, PluginCallFunctionFn, std::less<>> functions;
    std::map<std::string, PluginObjectOps, std::less<>> modules;
};

// The call pointer registered under "__plugin::" + module + "::" + function, or none.
std::optional<PluginCallFunctionFn> plugin_find_attr(const PluginRegistry& registry,
                                                     std::string_view full_name);

// The module's object callbacks with a new library reference, or none.
std::optional<PluginObjectOps> plugin_find_module(const PluginRegistry& registry,
                                                  std::string_view module_name);

}  // namespace morvel::abi
