// Shared counted blocks: a 16-byte header (atomic strong and weak counts, both 1 when made)
// immediately before the payload whose address a word holds. Blocks and their buffers come
// from the C allocator, because the engine and every plugin free what the other made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "abi/value.h"

namespace morvel::abi {

struct BlockHeader {
    std::atomic<uint64_t> strong;
    std::atomic<uint64_t> weak;
};
static_assert(sizeof(BlockHeader) == 16);

inline constexpr size_t kBlockHeaderSize = sizeof(BlockHeader);

// Ends the process with a short reason: out of memory, a count overflow, an address the word
// cannot hold. None of these has an error result.
[[noreturn]] void fatal_value_error(const char* reason);

// malloc that ends the process instead of returning null; never returns null for size 0.
void* checked_malloc(size_t size);

inline BlockHeader& block_header(const void* payload) {
    return *reinterpret_cast<BlockHeader*>(
        const_cast<char*>(static_cast<const char*>(payload)) - kBlockHeaderSize);
}

// Memory for header and payload; the header is set up, the payload left raw.
void* allocate_block_memory(size_t payload_size);
// Gives back the weak reference every block is made with and frees the memory at zero.
void free_block_memory(void* payload);

template <class Payload, class... Args>
Payload* new_block(Args&&... args) {
    static_assert(alignof(Payload) <= kBlockHeaderSize);
    void* memory = allocate_block_memory(sizeof(Payload));
    return new (memory) Payload(std::forward<Args>(args)...);
}

inline void retain_block(const void* payload) {
    uint64_t before = block_header(payload).strong.fetch_add(1, std::memory_order_relaxed);
    if (before > uint64_t{INT64_MAX}) fatal_value_error("reference count overflow");
}

// True when this was the last strong reference; the caller then releases the payload and calls
// free_block_memory.
inline bool release_block(const void* payload) {
    if (block_header(payload).strong.fetch_sub(1, std::memory_order_release) != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

inline uint64_t strong_count(const void* payload) {
    return block_header(payload).strong.load(std::memory_order_relaxed);
}

// The word for a block of a counted kind. Ends the process if the address does not fit.
Value counted_word(Tag tag, const void* payload);

}  // namespace morvel::abi
