#include "python/stack_guard.h"

#include <pthread.h>

#include <cstdint>
#include <string>

namespace morvel::py {
namespace {

// What must stay free below the deepest level: enough for Python code a level calls.
constexpr std::uintptr_t kReserve = 256 * 1024;

// The lowest address this thread's stack may safely reach, found once per thread.
std::uintptr_t stack_floor() {
    thread_local std::uintptr_t floor = [] {
        pthread_attr_t attributes;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::uintptr_t{0};
        const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
        pthread_attr_destroy(&attributes);
        if (!known || size <= kReserve) return std::uintptr_t{0};
        return reinterpret_cast<std::uintptr_t>(low) + kReserve;
    }();
    return floor;
}

}  // namespace

bool enter_native_level(const char* where) {
    char here;
    if (reinterpret_cast<std::uintptr_t>(&here) < stack_floor()) {
        PyErr_SetString(PyExc_RecursionError, (std::string("maximum recursion depth exceeded") + where).c_str());
        return false;
    }
    return Py_EnterRecursiveCall(where) == 0;
}

void leave_native_level() { Py_LeaveRecursiveCall(); }

}  // namespace morvel::py
