// The counted record of one opened native-plugin library, and a reference to it. The record is
// made by the plugin host, which also supplies its close function: whichever copy of the value
// code lets go of the last reference, the closing runs the host's code.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace morvel::abi {

struct PluginLibrary {
    std::atomic<uint64_t> references;  // starts at 1, owned by whoever made the record
    void* loader_handle;               // the dynamic loader's handle
    void (*close)(PluginLibrary* library);  // closes the library and frees the record
};

// One counted reference to a PluginLibrary, or none.
class PluginLibraryRef {
public:
    PluginLibraryRef() = default;
    // Takes over one reference that the caller owns.
    static PluginLibraryRef adopt(PluginLibrary* library) { return PluginLibraryRef(library); }

    PluginLibraryRef(const PluginLibraryRef& other) : library_(other.library_) { retain(); }
    PluginLibraryRef(PluginLibraryRef&& other) noexcept : library_(other.library_) {
        other.library_ = nullptr;
    }
    PluginLibraryRef& operator=(PluginLibraryRef other) noexcept {
        std::swap(library_, other.library_);
        return *this;
    }
    ~PluginLibraryRef() { reset(); }

    // Gives the reference back; closes the library when it was the last.
    void reset();

    PluginLibrary* get() const { return library_; }
    explicit operator bool() const { return library_ != nullptr; }

private:
    explicit PluginLibraryRef(PluginLibrary* library) : library_(library) {}
    void retain() {
        if (library_ != nullptr) library_->references.fetch_add(1, std::memory_order_relaxed);
    }

    PluginLibrary* library_ = nullptr;
};

}  // namespace morvel::abi
