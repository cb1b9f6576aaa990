#include "base/native_stack.h"

#include <pthread.h>

#include <cstdint>

namespace morvel::base {
namespace {

// The lowest address of this thread's stack, read once per thread (0: unknown).
std::uintptr_t stack_low_end() {
    thread_local std::uintptr_t low_end = [] {
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::uintptr_t{0};
        const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
        pthread_attr_destroy(&attributes);
        return known ? reinterpret_cast<std::uintptr_t>(low) : std::uintptr_t{0};
    }();
    return low_end;
}

}  // namespace

bool native_stack_has_room(std::size_t reserve) {
    const std::uintptr_t low = stack_low_end();
    if (low == 0) return true;
    // The frame address is the real stack even where a sanitizer moves locals elsewhere.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > low && here - low > reserve;
}

}  // namespace morvel::base
