// Primitive writers of the compact binary form, appending to a growable byte buffer:
// unsigned LEB128, zigzag signed integers, little-endian doubles, booleans, and
// length-prefixed strings and byte arrays. Writing into memory cannot fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace morvel::ir {

using ByteBuffer = std::vector<uint8_t>;

inline void write_byte(ByteBuffer& out, uint8_t byte) { out.push_back(byte); }

inline void write_bool(ByteBuffer& out, bool value) { out.push_back(value ? 1 : 0); }

inline void write_uleb(ByteBuffer& out, uint64_t value) {
    if (value < 0x80) {  // most lengths, counts and tags
        out.push_back(static_cast<uint8_t>(value));
        return;
    }
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

inline uint64_t zigzag_encode(int64_t n) {
    return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}

inline int64_t zigzag_decode(uint64_t z) {
    return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
}

inline void write_zigzag(ByteBuffer& out, int64_t value) { write_uleb(out, zigzag_encode(value)); }

inline void write_f64(ByteBuffer& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Strings and byte arrays share the form: length, then the raw bytes.
inline void write_string(ByteBuffer& out, std::string_view bytes) {
    write_uleb(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace morvel::ir
