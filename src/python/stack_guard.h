// Native recursion that Python's recursion counter does not bound tightly enough: code that
// recurses once per level of a user's data or program (the tree-walking executor, broadcasts
// over nested lists) asks how much of the thread's stack is left and fails with RecursionError
// before it runs out, whatever the size of each level's frames (sanitizers make them large).
#pragma once

#include <Python.h>

namespace morvel::py {

// Enters one level: false with RecursionError set when the stack is nearly used up or Python's
// own recursion limit is reached. Every true is paired with leave_native_level().
bool enter_native_level(const char* where);
void leave_native_level();

// The two calls as a scope.
class [[nodiscard]] NativeLevel {
public:
    explicit NativeLevel(const char* where) : entered_(enter_native_level(where)) {}
    ~NativeLevel() {
        if (entered_) leave_native_level();
    }
    NativeLevel(const NativeLevel&) = delete;
    NativeLevel& operator=(const NativeLevel&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

}  // namespace morvel::py
