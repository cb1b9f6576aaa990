/*
 * Makes and frees the blocks behind complex words. The word returned by complex_new stands for the
 * block's first strong count; releasing the last one gives back the weak count, and the block is
 * deleted when that reaches zero.
 */
#include "values/complex_block.h"

#include <atomic>
#include <new>

namespace morvel::values {
namespace {
std::atomic<std::size_t> g_live_complex_blocks{0};
}  // namespace

Value complex_new(double real, double imag) {
    // The empty braces keep the header's own initialisers, so both counts begin at 1.
    auto* block = new (std::nothrow) ComplexBlock{{}, {real, imag}};
    if (block == nullptr) std::abort();
    check_block_address(&block->parts);
    g_live_complex_blocks.fetch_add(1, std::memory_order_relaxed);
    return Value::from_block(Tag::Complex, &block->parts);
}

void complex_retain(Value v) { block_retain(complex_block(v)->header); }

void complex_release(Value v) {
    ComplexBlock* block = complex_block(v);
    if (!block_release_strong(block->header)) return;
    // The payload holds no resources; the weak count still decides when the memory goes.
    if (block_release_weak(block->header)) {
        delete block;
        g_live_complex_blocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::size_t live_complex_blocks() { return g_live_complex_blocks.load(std::memory_order_relaxed); }

}  // namespace morvel::values
