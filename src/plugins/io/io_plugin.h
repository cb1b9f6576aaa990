// The io plugin's side of the native plugin interface: its descriptor and the four callbacks
// through which a host calls the console functions and the methods of open files.
#pragma once

#include <cstdint>

#include "abi/host/plugin_abi.h"

namespace morvel::plugins::io {

// Built once per process on the first call; every call returns the same record.
const abi::PluginDescriptor* io_descriptor();

void io_call_function(abi::PluginResult* out, const char* name, const uint64_t* args, uint64_t nargs);
void io_call_method(abi::PluginResult* out, uint64_t handle, const char* name, const uint64_t* args,
                    uint64_t nargs);
void io_get_attr(abi::PluginResult* out, uint64_t handle, const char* name);
void io_drop_object(uint64_t handle);

}  // namespace morvel::plugins::io
