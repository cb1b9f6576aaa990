// The payloads of the counted kinds other than boxed objects, as the word's address sees them.
// Field order is part of the shared layout: the engine and every plugin read these directly.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "abi/borrow.h"
#include "abi/key_table.h"
#include "abi/value.h"

namespace morvel::abi {

// Tag 6: one GNU MP integer.
using BigIntPayload = __mpz_struct;

// Tag 8: an owned UTF-8 text.
struct StrPayload {
    size_t capacity;
    char* data;
    size_t length;
    std::string_view text() const { return {data, length}; }
};

// Tag 9.
struct ListPayload {
    BorrowCounter borrow;
    size_t capacity;
    Value* items;
    size_t length;
};

// Tag 10.
struct DictPayload {
    BorrowCounter borrow;
    DictTable table;
};

// Tag 11: immutable.
struct TuplePayload {
    Value* items;
    size_t length;
    std::span<const Value> view() const { return {items, length}; }
};

// Tag 12.
struct SetPayload {
    BorrowCounter borrow;
    SetTable table;
};

// Tag 13: immutable.
struct BytesPayload {
    uint8_t* data;
    size_t length;
    std::span<const uint8_t> view() const { return {data, length}; }
};

}  // namespace morvel::abi
