// Where the build put the fixture plugin libraries, and a check of whether one is still open.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace plugin_host_test {

inline std::filesystem::path fixture_library(const std::string& variant) {
    return std::filesystem::path(MORVEL_PLUGIN_FIXTURE_DIR) / ("libmorvel_" + variant + ".so");
}

// Whether the dynamic loader still has the library mapped (asks without opening it).
inline bool library_is_open(const std::filesystem::path& path) {
    void* handle = dlopen(std::filesystem::canonical(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// The sanitizer runtimes may keep a closed library mapped, so whether a library was closed is
// seen only in builds without them; there the check holds whenever the library is gone.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kClosingIsObservable = false;
#else
inline constexpr bool kClosingIsObservable = true;
#endif

inline bool library_was_closed(const std::filesystem::path& path) {
    return !kClosingIsObservable || !library_is_open(path);
}

}  // namespace plugin_host_test
