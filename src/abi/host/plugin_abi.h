// The binary records shared with native plugin libraries. Plugins are built separately, so
// every size and offset here is fixed and checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/boxed.h"

namespace morvel::abi {

inline constexpr uint32_t kPluginMagic = 0x4D565054;       // the bytes "TPVM" in memory
inline constexpr uint32_t kPluginAbiVersion = 2;
inline constexpr uint32_t kPluginExitStatus = 0x45584954;  // "EXIT" read big-endian
inline constexpr uint8_t kPluginResultHandleFlag = 0x01;
inline constexpr const char kPluginFunctionPrefix[] = "__plugin::";

// Filled in completely by every callback that takes one.
struct PluginResult {
    uint64_t value;       // a value word, a handle (flag bit 0) or an exit code (low 32 bits)
    uint32_t status;      // 0 success, kPluginExitStatus, anything else an error code
    uint8_t flags;
    uint8_t padding[3];
    const char* message;  // the plugin's own text, or null
};

struct PluginAttr {
    const char* name;
    uint64_t value;  // a value word that stays the descriptor's
};

using PluginCallFunctionFn = void (*)(PluginResult* out, const char* name, const uint64_t* args,
                                      uint64_t nargs);

struct PluginDescriptor {
    uint32_t magic;
    uint32_t abi_version;
    const char* module_name;
    const char* version;
    uint32_t num_attrs;
    const PluginAttr* attrs;
    uint32_t num_functions;
    const char* const* functions;
    PluginCallFunctionFn call_function;
    PluginCallMethodFn call_method;
    PluginGetAttrFn get_attr;
    PluginDropObjectFn drop_object;
};

using PluginInitFn = const PluginDescriptor* (*)();
inline constexpr const char kPluginInitSymbol[] = "morvel_plugin_init";

static_assert(sizeof(PluginResult) == 24);
static_assert(offsetof(PluginResult, value) == 0);
static_assert(offsetof(PluginResult, status) == 8);
static_assert(offsetof(PluginResult, flags) == 12);
static_assert(offsetof(PluginResult, message) == 16);

static_assert(sizeof(PluginAttr) == 16);
static_assert(offsetof(PluginAttr, value) == 8);

static_assert(sizeof(PluginDescriptor) == 88);
static_assert(offsetof(PluginDescriptor, abi_version) == 4);
static_assert(offsetof(PluginDescriptor, module_name) == 8);
static_assert(offsetof(PluginDescriptor, version) == 16);
static_assert(offsetof(PluginDescriptor, num_attrs) == 24);
static_assert(offsetof(PluginDescriptor, attrs) == 32);
static_assert(offsetof(PluginDescriptor, num_functions) == 40);
static_assert(offsetof(PluginDescriptor, functions) == 48);
static_assert(offsetof(PluginDescriptor, call_function) == 56);
static_assert(offsetof(PluginDescriptor, call_method) == 64);
static_assert(offsetof(PluginDescriptor, get_attr) == 72);
static_assert(offsetof(PluginDescriptor, drop_object) == 80);

}  // namespace morvel::abi
