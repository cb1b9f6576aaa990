// Primitive readers of the compact binary form over a byte slice, with the decode errors
// shared by every decoder of the form (IR trees, frozen values, worker replies, trace
// records). Every length is checked against the remaining input before anything is
// allocated, so hostile lengths cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace morvel::ir {

enum class DecodeError : uint8_t {
    EndOfInput,
    BadVarint,
    BadBool,
    BadUtf8,
    BadTag,
    TooDeep,
    BadOpcode,
    BadBroadcastType,
    BadDictEntry,
    BadOptionTag,
    DuplicateKeyword,
    BadInteger,
};

std::string_view decode_error_text(DecodeError error);

template <class T>
using DecodeResult = Result<T, DecodeError>;

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }

    DecodeResult<uint8_t> read_byte();
    // 0 or 1, else BadBool.
    DecodeResult<bool> read_bool();
    // Unsigned LEB128 of at most 10 bytes (the tenth must be 0 or 1).
    DecodeResult<uint64_t> read_uleb64();
    // Unsigned LEB128 of at most 5 bytes (the fifth must be at most 15): variant tags.
    DecodeResult<uint32_t> read_uleb32();
    DecodeResult<int64_t> read_zigzag();
    DecodeResult<double> read_f64();
    // `count` raw bytes, viewed in place.
    DecodeResult<std::span<const uint8_t>> read_raw(uint64_t count);
    // A length-prefixed byte array, copied.
    DecodeResult<std::string> read_byte_string();
    // A length-prefixed string that must be valid UTF-8.
    DecodeResult<std::string> read_string();

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

// Capacity to reserve before reading `count` elements: none when the input cannot hold them
// (every element takes at least one byte), and never more than `cap`.
inline size_t bounded_reservation(uint64_t count, size_t remaining, size_t cap) {
    if (count > remaining) return 0;
    return count < cap ? static_cast<size_t>(count) : cap;
}

// Reservations of one whole decode share a budget of one element per input byte. An honest
// input never runs it dry (its element counts add up to at most its length), while nested
// sequences that each claim many elements cannot multiply memory beyond the input's size.
class ReservationBudget {
public:
    explicit ReservationBudget(size_t input_bytes) : left_(input_bytes) {}

    size_t take(uint64_t count, size_t remaining, size_t cap) {
        size_t n = bounded_reservation(count, remaining, cap);
        if (n > left_) n = left_;
        left_ -= n;
        return n;
    }

    size_t left() const { return left_; }

private:
    size_t left_;
};

}  // namespace morvel::ir
