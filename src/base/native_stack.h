// How much of the running thread's native stack is left. Code that recurses once per level of
// outside data (nested IR, nested lists) checks it before each level, so a deep input fails
// with an error value instead of overrunning the stack, whatever each level's frames cost
// (sanitizer builds make them several times larger).
#pragma once

#include <cstddef>

namespace morvel::base {

// What a level leaves free below itself by default: room for whatever a level calls.
inline constexpr std::size_t kNativeStackReserve = 256 * 1024;

// True while the caller's frame is at least `reserve` bytes above the end of the thread's stack;
// true as well when the stack's bounds cannot be read.
bool native_stack_has_room(std::size_t reserve = kNativeStackReserve);

}  // namespace morvel::base
