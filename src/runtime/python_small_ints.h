// CPython's own int objects for -5..256, the ones every PyLong_FromLong of such a value returns,
// read from a table here so that a small int word gets its Python form without a call. The
// table holds one reference of each, taken when it is filled and never given back, so an entry
// lives as long as the process (CPython's are immortal anyway). The caller holds the GIL.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace morvel::vm {

inline constexpr int64_t kSmallIntLow = -5;
inline constexpr int64_t kSmallIntHigh = 256;
inline constexpr size_t kSmallIntCount = static_cast<size_t>(kSmallIntHigh - kSmallIntLow + 1);

namespace detail {
extern PyObject* g_small_ints[kSmallIntCount];
// Fills the table; false when CPython could not give an entry (its exception is cleared).
bool fill_small_ints();
}  // namespace detail

// CPython's cached int object for `value` (borrowed), or null outside -5..256.
inline PyObject* small_int_object(int64_t value) {
    // Unsigned, so that no value overflows: everything outside wraps to a large position.
    const uint64_t at = static_cast<uint64_t>(value) - static_cast<uint64_t>(kSmallIntLow);
    if (at >= kSmallIntCount) return nullptr;
    PyObject* cached = detail::g_small_ints[at];
    if (cached == nullptr) [[unlikely]] {
        if (!detail::fill_small_ints()) return nullptr;
        cached = detail::g_small_ints[at];
    }
    return cached;
}

}  // namespace morvel::vm
