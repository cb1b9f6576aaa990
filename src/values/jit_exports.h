// The C functions that JIT-compiled code finds by name through a symbol lookup. Nothing in the
// engine calls them; they are exported with default visibility and the platform's C calling
// convention.
#pragma once

#include <cstdint>

extern "C" {

// The sign-extended payload of an int word; -1 for the all-ones word (a failed guard's result);
// 0 for any other word.
__attribute__((visibility("default"))) int64_t morvel_unbox_int(uint64_t word);

// The double of a float word; 0.0 for any boxed word.
__attribute__((visibility("default"))) double morvel_unbox_float(uint64_t word);
}
