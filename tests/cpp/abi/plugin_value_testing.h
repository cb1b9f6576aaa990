// Helpers for the plugin value tests: a word that drops itself, and a fake plugin whose
// objects and library record every release.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "abi/block.h"
#include "abi/boxed.h"
#include "abi/value.h"
#include "abi/value_ops.h"

namespace plugin_value_testing {

using morvel::abi::Value;

// Owns one reference of a word for the length of a test.
class Held {
public:
    explicit Held(Value v) : value_(v) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { morvel::abi::vm_drop(value_); }
    Value get() const { return value_; }
    Value release() { return std::exchange(value_, morvel::abi::vm_none()); }

private:
    Value value_;
};

// The strong count of a counted word's block.
inline uint64_t strong(Value v) { return morvel::abi::strong_count(morvel::abi::payload_of<void>(v)); }

// A fake plugin: drop_object records handles in call order; its library records closing.
struct FakePlugin {
    static std::vector<uint64_t>& dropped() {
        static std::vector<uint64_t> handles;
        return handles;
    }
    static int& libraries_closed() {
        static int count = 0;
        return count;
    }
    static void drop_object(uint64_t handle) { dropped().push_back(handle); }
    static void close_library(morvel::abi::PluginLibrary* library) {
        ++libraries_closed();
        delete library;
    }
    static void reset() {
        dropped().clear();
        libraries_closed() = 0;
    }

    // A new library reference (count 1, owned by the returned ref).
    static morvel::abi::PluginLibraryRef open_library() {
        return morvel::abi::PluginLibraryRef::adopt(
            new morvel::abi::PluginLibrary{{1}, nullptr, &FakePlugin::close_library});
    }
    static morvel::abi::PluginObjectOps ops(morvel::abi::PluginLibraryRef library = {}) {
        morvel::abi::PluginObjectOps ops;
        ops.drop_object = &FakePlugin::drop_object;
        ops.library = std::move(library);
        return ops;
    }
    static Value object(uint64_t handle, morvel::abi::PluginLibraryRef library = {}) {
        return morvel::abi::vm_plugin_object_new(ops(std::move(library)), handle);
    }
};

}  // namespace plugin_value_testing
