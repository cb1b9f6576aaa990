// The depth limit shared by every ND recursion handle and the dispatch loop's inline handle
// calls, its failure text, and the per-thread flag that remembers that a handle refused a call
// at that limit (read by the VMFunction call path, cleared by the declaration objects).
#pragma once

#include <cstdint>

namespace morvel::nd {

inline constexpr uint64_t ND_MAX_RECURSION_DEPTH = 200;
inline constexpr const char* kNdDepthExceededMessage = "maximum ND recursion depth exceeded";

// This thread's flag.
bool nd_depth_exceeded() noexcept;
void set_nd_depth_exceeded() noexcept;
void clear_nd_depth_exceeded() noexcept;

}  // namespace morvel::nd
