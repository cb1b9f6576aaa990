// Block memory and the process-ending failures of the value code.
#include "abi/block.h"

#include <cstdio>
#include <cstdlib>

namespace morvel::abi {

void fatal_value_error(const char* reason) {
    std::fprintf(stderr, "morvel: fatal error in the plugin value code: %s\n", reason);
    std::abort();
}

void* checked_malloc(size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) fatal_value_error("out of memory");
    return memory;
}

void* allocate_block_memory(size_t payload_size) {
    // malloc aligns to 16, so the payload after the 16-byte header is 16-aligned as well.
    auto* base = static_cast<char*>(checked_malloc(kBlockHeaderSize + payload_size));
    new (base) BlockHeader{{1}, {1}};
    return base + kBlockHeaderSize;
}

void free_block_memory(void* payload) {
    BlockHeader& header = block_header(payload);
    if (header.weak.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    header.~BlockHeader();
    std::free(&header);
}

Value counted_word(Tag tag, const void* payload) {
    auto address = reinterpret_cast<uintptr_t>(payload);
    // A kernel with five-level paging could hand out addresses above 2^47.
    if ((address & ~layout::kAddressMask) != 0) fatal_value_error("block address outside the word");
    return Value{layout::tag_bits(tag) | address};
}

}  // namespace morvel::abi
