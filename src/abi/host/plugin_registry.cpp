// Lookups in a plugin registry.
#include "abi/host/plugin_registry.h"

namespace morvel::abi {

std::optional<PluginCallFunctionFn> plugin_find_attr(const PluginRegistry& registry,
                                                     std::string_view full_name) {
    auto found = registry.functions.find(full_name);
    if (found == registry.functions.end()) return std::nullopt;
    return found->second;
}

std::optional<PluginObjectOps> plugin_find_module(const PluginRegistry& registry,
                                                  std::string_view module_name) {
    auto found = registry.modules.find(module_name);
    if (found == registry.modules.end()) return std::nullopt;
    return found->second;  // the copy takes its own library reference
}

}  // namespace morvel::abi
