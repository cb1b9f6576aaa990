// Value words and plugin answers for the plugin tests: words made and dropped by a holder, and
// a result read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "abi/heap_values.h"
#include "abi/host/plugin_abi.h"
#include "abi/payloads.h"
#include "abi/value_ops.h"

namespace plugin_test {

using morvel::abi::PluginResult;
using morvel::abi::Value;

// Owns the words it makes and drops them at the end of the test.
class Words {
public:
    ~Words() {
        for (Value v : held_) morvel::abi::vm_drop(v);
    }
    Value keep(Value v) {
        held_.push_back(v);
        return v;
    }
    Value str(std::string_view text) { return keep(morvel::abi::vm_str_from_text(text)); }
    std::vector<uint64_t> bits(std::initializer_list<Value> values) {
        std::vector<uint64_t> out;
        for (Value v : values) out.push_back(v.bits);
        return out;
    }

private:
    std::vector<Value> held_;
};

inline std::string message_of(const PluginResult& result) { return result.message == nullptr ? "" : result.message; }

// The text of a str result, which the caller then owns and this drops.
inline std::string take_str(const PluginResult& result) {
    const Value v{result.value};
    const morvel::abi::StrPayload* text = morvel::abi::vm_str(v);
    EXPECT_NE(text, nullptr);
    std::string out = text == nullptr ? "" : std::string(text->text());
    morvel::abi::vm_drop(v);
    return out;
}

// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvel-plugin-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace plugin_test
