/*
 * Describes the process to a plugin host through a descriptor and runs its one function, exit. The
 * first sys_descriptor call builds the attribute values from process_info and passes each through
 * hold_until_unload; later calls return the same record, so the values are a snapshot.
 * sys_call_function picks the function by name and reports the outcome, an error or an exit code,
 * through out.
 */
#include "plugins/sys/sys_plugin.h"

#include <string_view>
#include <vector>

#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "plugins/common/plugin_results.h"
#include "plugins/common/protocol_tag.h"
#include "plugins/sys/process_info.h"

namespace morvel::plugins::sys {

namespace {

using abi::Value;

Value arguments_list() {
    std::vector<Value> items;
    for (const std::string& argument : process_arguments()) items.push_back(abi::vm_str_from_text(argument));
    return abi::vm_list_from(items);
}

Value environment_dict() {
    const Value dict = abi::vm_dict_new();
    for (const auto& [name, value] : process_environment()) {
        const Value key = abi::vm_str_from_text(name);
        // A str key always hashes and the dict is new, so this cannot fail; a failure would
        // only lose that entry.
        (void)abi::vm_dict_set(dict, key, abi::vm_str_from_text(value));
        abi::vm_drop(key);
    }
    return dict;
}

abi::PluginDescriptor build_sys_descriptor() {
    // Built here, inside the first call, and kept for the rest of the process.
    static const abi::PluginAttr attrs[] = {
        {"PROTOCOL", hold_until_unload(abi::vm_str_from_text(kProtocolTag)).bits},
        {"argv", hold_until_unload(arguments_list()).bits},
        {"environ", hold_until_unload(environment_dict()).bits},
        {"platform", hold_until_unload(abi::vm_str_from_text("linux")).bits},
        {"executable", hold_until_unload(abi::vm_str_from_text(executable_path())).bits},
        {"version", hold_until_unload(abi::vm_str_from_text(kSysVersion)).bits},
        {"cpu_count", hold_until_unload(abi::vm_int_from_i64(available_cpu_count())).bits},
    };
    static const char* const functions[] = {"exit"};
    // The descriptor only points at attrs and functions, so both are static to outlive this call.
    // The counts 7 and 1 beside them must match the array lengths.
    return abi::PluginDescriptor{
        abi::kPluginMagic, abi::kPluginAbiVersion, "sys", "0.1.0", 7, attrs, 1, functions,
        &sys_call_function, nullptr, nullptr, nullptr,
    };
}

}  // namespace

const abi::PluginDescriptor* sys_descriptor() {
    static const abi::PluginDescriptor descriptor = build_sys_descriptor();
    return &descriptor;
}

void sys_call_function(PluginResult* out, const char* name, const uint64_t* args, uint64_t nargs) {
    // The null test must come first, since a string_view cannot be built from null.
    if (name == nullptr || std::string_view(name) != "exit") return answer_error(out, "unknown function");
    // No argument, or a first one that is not an Int, leaves the code at 0; further arguments are
    // ignored.
    int32_t code = 0;
    if (nargs > 0) {
        const Value first{args[0]};
        // The low 32 bits of the 47-bit number, read as signed.
        if (!abi::is_double(first) && abi::has_tag(first, abi::Tag::Int)) {
            // For example, 4294967295 becomes -1 and 4294967299 becomes 3.
            code = static_cast<int32_t>(static_cast<uint32_t>(abi::small_int_value(first)));
        }
    }
    answer_exit(out, code);
}

}  // namespace morvel::plugins::sys
