// Complex numbers: shared, immutable counted blocks (tag 8) holding the real part, then the
// imaginary part.
#pragma once

#include "values/counted_block.h"
#include "values/value.h"

#include <cstddef>

namespace morvel::values {

struct ComplexParts {
    double real;
    double imag;
};

struct ComplexBlock {
    BlockHeader header;
    ComplexParts parts;
};
static_assert(offsetof(ComplexBlock, parts) == sizeof(BlockHeader));

Value complex_new(double real, double imag);

// Precondition for the three below: v.is_complex().
inline ComplexBlock* complex_block(Value v) {
    return reinterpret_cast<ComplexBlock*>(static_cast<char*>(v.block_payload()) - sizeof(BlockHeader));
}
inline ComplexParts complex_parts(Value v) { return complex_block(v)->parts; }
void complex_retain(Value v);
void complex_release(Value v);

// Blocks made and not yet freed in this process.
std::size_t live_complex_blocks();

}  // namespace morvel::values
