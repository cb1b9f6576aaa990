// The answers both plugins give through the plugin interface: every callback fills a whole
// PluginResult, and every message it carries stays valid for the rest of the process.
#pragma once

#include <cstdint>
#include <string_view>

#include "abi/host/plugin_abi.h"
#include "abi/value.h"

namespace morvel::plugins {

using abi::PluginResult;

// The error status the plugins use for every failure.
inline constexpr uint32_t kPluginErrorStatus = 1;

void answer_value(PluginResult* out, abi::Value value);
// An object handle of the answering plugin (flags bit 0).
void answer_handle(PluginResult* out, uint64_t handle);
// `message` must be a text that lives for the whole process (a literal).
void answer_error(PluginResult* out, const char* message);
// A formatted message, kept in the process-wide message set.
void answer_error_text(PluginResult* out, std::string_view message);
void answer_exit(PluginResult* out, int32_t code);

// Holds one reference of `value` (a descriptor's attribute value) until the library is unloaded
// or the process ends, and returns the word.
abi::Value hold_until_unload(abi::Value value);

// A stable NUL-terminated copy of `text`, valid until the library is unloaded. Equal texts
// share one copy, so a loop that keeps failing the same way does not keep allocating.
const char* intern_message(std::string_view text);

}  // namespace morvel::plugins
