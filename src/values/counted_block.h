// The header shared by big-integer and complex blocks: an atomic strong count and a weak count,
// both 1 when a block is made, placed immediately before the payload whose address a word holds.
// When the last strong reference goes the payload is cleared and the implicit weak reference is
// given back; the memory goes when the weak count reaches zero.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace morvel::values {

struct BlockHeader {
    std::atomic<uint64_t> strong{1};
    std::atomic<uint64_t> weak{1};
};
static_assert(sizeof(BlockHeader) == 16);

// A count this high can only come from a runaway caller; continuing would wrap it.
inline constexpr uint64_t kBlockCountLimit = uint64_t{1} << 62;

inline void block_retain(BlockHeader& header) {
    // Taking a reference needs no ordering: the caller already holds one.
    if (header.strong.fetch_add(1, std::memory_order_relaxed) >= kBlockCountLimit) std::abort();
}

// Gives back one strong reference; returns true when it was the last one, after which the caller
// clears the payload and calls block_release_weak.
inline bool block_release_strong(BlockHeader& header) {
    return header.strong.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Returns true when the memory may be freed.
inline bool block_release_weak(BlockHeader& header) {
    return header.weak.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Blocks must sit below 2^47 so that a word can hold their address. x86-64 user space with
// four-level paging always does; anything else is treated as an allocation failure.
inline void check_block_address(const void* payload) {
    auto address = reinterpret_cast<uintptr_t>(payload);
    if ((address & 7) != 0 || address >= (uintptr_t{1} << 47)) std::abort();
}

}  // namespace morvel::values
