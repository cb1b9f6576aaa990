#include "plugins/common/plugin_results.h"

#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

namespace morvel::plugins {

void answer_value(PluginResult* out, abi::Value value) {
    *out = PluginResult{value.bits, 0, 0, {0, 0, 0}, nullptr};
}

void answer_handle(PluginResult* out, uint64_t handle) {
    *out = PluginResult{handle, 0, abi::kPluginResultHandleFlag, {0, 0, 0}, nullptr};
}

void answer_error(PluginResult* out, const char* message) {
    *out = PluginResult{0, kPluginErrorStatus, 0, {0, 0, 0}, message};
}

void answer_error_text(PluginResult* out, std::string_view message) { answer_error(out, intern_message(message)); }

void answer_exit(PluginResult* out, int32_t code) {
    // Sign-extended, so -1 reads as all ones.
    const auto value = static_cast<uint64_t>(static_cast<int64_t>(code));
    *out = PluginResult{value, abi::kPluginExitStatus, 0, {0, 0, 0}, intern_message(fmt::format("exit({})", code))};
}

const char* intern_message(std::string_view text) {
    static std::mutex lock;
    // Never destroyed: hosts may read a message while the process is ending.
    static auto* messages = new std::set<std::string, std::less<>>();
    std::lock_guard guard(lock);
    auto found = messages->find(text);
    if (found == messages->end()) found = messages->emplace(text).first;
    return found->c_str();
}

}  // namespace morvel::plugins
