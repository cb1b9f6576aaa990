// The sys plugin's side of the native plugin interface: a descriptor whose attributes describe
// the process at the first call, and the one function "exit", which asks the host to end.
#pragma once

#include <cstdint>

#include "abi/host/plugin_abi.h"

namespace morvel::plugins::sys {

inline constexpr const char* kSysVersion = "0.1.1";

// Built once per process on the first call (attribute values included); the same record after.
const abi::PluginDescriptor* sys_descriptor();

void sys_call_function(abi::PluginResult* out, const char* name, const uint64_t* args, uint64_t nargs);

}  // namespace morvel::plugins::sys
