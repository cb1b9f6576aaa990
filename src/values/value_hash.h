// Content hashes of words, for hashes that identify code (constant pools, JIT keys): computed
// from the value's kind and content (digits, parts, symbol text), never from a block address or
// a table handle, so equal programs hash equally across runs and processes. Words that only a
// table can describe (Python objects, structs) have no content hash.
#pragma once

#include "values/value.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvel::values {

inline constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325;
inline constexpr uint64_t kFnv1aPrime = 0x100000001b3;

inline uint64_t fnv1a_append(uint64_t state, const void* data, std::size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) state = (state ^ bytes[i]) * kFnv1aPrime;
    return state;
}

// Folds the word's content into a 64-bit FNV-1a state. A small int and a big integer of the
// same value hash alike; 1 and 1.0 do not (the kind takes part). A symbol hashes by its text in
// the thread's current SymbolTable, by its index when no table resolves it. Absent for Python
// objects and structs.
std::optional<uint64_t> value_content_hash(Value v, uint64_t state = kFnv1aOffsetBasis);

}  // namespace morvel::values
