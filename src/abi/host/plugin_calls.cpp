// The call wrappers around the plugin callbacks.
#include "abi/host/plugin_calls.h"

#include <fmt/format.h>
#include <vector>

#include "base/utf8.h"
#include "python/gil.h"

namespace morvel::abi {
namespace {

// The plugin gets its own NUL-terminated name; an embedded NUL would cut it short, so it is
// refused before the plugin is asked.
bool copy_name(std::string_view name, std::string& out) {
    if (name.find('\0') != std::string_view::npos) return false;
    out.assign(name);
    return true;
}

// A plugin may keep nothing of the array, but it may write to it; it never sees ours.
std::vector<uint64_t> copy_words(std::span<const Value> args) {
    std::vector<uint64_t> words;
    // A non-null array even when empty: the plugin may test the pointer.
    words.reserve(args.size() == 0 ? 1 : args.size());
    for (Value v : args) words.push_back(v.bits);
    return words;
}

PluginResult empty_result() { return PluginResult{0, 0, 0, {0, 0, 0}, nullptr}; }

}  // namespace

PluginValueResult plugin_result_to_value(const PluginResult& result, const PluginObjectOps& ops) {
    if (result.status == kPluginExitStatus) {
        return morvel::err(PluginError::exit(static_cast<int32_t>(static_cast<uint32_t>(result.value))));
    }
    if (result.status != 0) {
        if (result.message == nullptr) {
            return morvel::err(PluginError::runtime_error(fmt::format("plugin error (code {})", result.status)));
        }
        return morvel::err(PluginError::runtime_error(morvel::decode_utf8_lossy(result.message)));
    }
    if ((result.flags & kPluginResultHandleFlag) != 0) return vm_plugin_object_new(ops, result.value);
    return Value{result.value};
}

PluginValueResult plugin_call_function(PluginCallFunctionFn call_function, std::string_view name,
                                       std::span<const Value> args, const PluginObjectOps& ops) {
    std::string owned_name;
    if (!copy_name(name, owned_name)) {
        return morvel::err(PluginError::runtime_error("plugin function name contains null byte"));
    }
    std::vector<uint64_t> words = copy_words(args);
    PluginResult result = empty_result();
    call_function(&result, owned_name.c_str(), words.data(), words.size());
    return plugin_result_to_value(result, ops);
}

PluginValueResult plugin_call_method(uint64_t handle, PluginCallMethodFn call_method,
                                     std::string_view name, std::span<const Value> args,
                                     const PluginObjectOps& ops) {
    std::string owned_name;
    if (!copy_name(name, owned_name)) return morvel::err(PluginError::runtime_error("method name contains null byte"));
    std::vector<uint64_t> words = copy_words(args);
    PluginResult result = empty_result();
    call_method(&result, handle, owned_name.c_str(), words.data(), words.size());
    return plugin_result_to_value(result, ops);
}

PluginValueResult plugin_get_attr(uint64_t handle, PluginGetAttrFn get_attr, std::string_view name,
                                  const PluginObjectOps& ops) {
    std::string owned_name;
    if (!copy_name(name, owned_name)) return morvel::err(PluginError::runtime_error("attribute name contains null byte"));
    PluginResult result = empty_result();
    get_attr(&result, handle, owned_name.c_str());
    return plugin_result_to_value(result, ops);
}

std::optional<PluginObjectParts> plugin_object_parts(Value word) {
    const PluginObject* object = vm_plugin_object(word);
    if (object == nullptr) return std::nullopt;
    return PluginObjectParts{object->handle, object->ops};
}

PluginValueResult call_plugin_method_nogil(uint64_t handle, PluginCallMethodFn call_method, std::string_view name,
                                           std::span<const Value> args, const PluginObjectOps& ops) {
    // Reference releases made while the GIL is out are queued and run when it comes back.
    morvel::py::GilRelease released;
    return plugin_call_method(handle, call_method, name, args, ops);
}

}  // namespace morvel::abi
