#include "plugins/common/plugin_results.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "abi/value_ops.h"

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

namespace {

// A library's static objects go when it is unloaded: what it made for its descriptor goes then
// too, so loading and unloading a plugin again and again leaves nothing behind.
struct HeldWords {
    std::mutex lock;
    std::vector<abi::Value> words;
    ~HeldWords() {
        for (abi::Value word : words) abi::vm_drop(word);
    }
};

struct Messages {
    std::mutex lock;
    std::set<std::string, std::less<>> texts;
};

}  // namespace

abi::Value hold_until_unload(abi::Value value) {
    static HeldWords held;
    std::lock_guard guard(held.lock);
    held.words.push_back(value);
    return value;
}

const char* intern_message(std::string_view text) {
    static Messages messages;
    std::lock_guard guard(messages.lock);
    auto found = messages.texts.find(text);
    if (found == messages.texts.end()) found = messages.texts.emplace(text).first;
    return found->c_str();
}

}  // namespace morvel::plugins
