// Byte moves of the f-string paths, sized for their usual parts: a few digits, a separator, a
// short word. A call to memcpy or to_chars costs more than such a part's bytes, so parts up to
// 16 bytes are moved with two overlapping fixed-size copies (which the compiler makes plain
// loads and stores), and decimal digits are written straight into the str that holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvel::vm::ops {

// Copies n bytes from `from` to `to` (not overlapping); reads and writes only those n bytes.
inline void copy_text_bytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(to, from, n);
            return;
        }
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

inline uint64_t decimal_magnitude(int64_t n) {
    return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// The number of characters of n in decimal, with the sign.
inline size_t decimal_length(int64_t n) {
    uint64_t magnitude = decimal_magnitude(n);
    size_t length = n < 0 ? 1 : 0;
    while (magnitude >= 10000) {
        magnitude /= 10000;
        length += 4;
    }
    return length + (magnitude >= 1000 ? 4 : magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1);
}

// "00" to "99": two digits per division.
inline constexpr struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitPairs{};

// Writes n in decimal into the decimal_length(n) bytes at `to`.
inline void write_decimal(uint8_t* to, size_t length, int64_t n) {
    uint64_t magnitude = decimal_magnitude(n);
    uint8_t* at = to + length;
    while (magnitude >= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs.text + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) {
        at -= 2;
        std::memcpy(at, kDigitPairs.text + 2 * magnitude, 2);
    } else {
        *--at = static_cast<uint8_t>('0' + magnitude);
    }
    if (n < 0) *--at = '-';
}

}  // namespace morvel::vm::ops
