// Primitive readers of the compact binary form and the decode-error texts.
#include "ir/binary_reader.h"

#include <cstring>

#include "base/utf8.h"
#include "ir/binary_writer.h"

namespace morvel::ir {

std::string_view decode_error_text(DecodeError error) {
    switch (error) {
    case DecodeError::EndOfInput: return "Hit the end of buffer, expected more data";
    case DecodeError::BadVarint: return "Variable-length integer did not terminate within its maximum length";
    case DecodeError::BadBool: return "Found a bool that wasn't 0 or 1";
    case DecodeError::BadUtf8: return "Tried to parse invalid utf-8";
    case DecodeError::BadTag: return "Deserialization error: invalid variant tag";
    case DecodeError::TooDeep: return "Deserialization error: data nested too deeply";
    case DecodeError::BadOpcode: return "Deserialization error: invalid operator code";
    case DecodeError::BadBroadcastType: return "Deserialization error: invalid broadcast type";
    case DecodeError::BadDictEntry: return "Deserialization error: dict entry must hold exactly two nodes";
    case DecodeError::BadOptionTag: return "Found an option tag that wasn't 0 or 1";
    case DecodeError::DuplicateKeyword: return "Deserialization error: duplicate keyword argument";
    case DecodeError::BadInteger: return "Deserialization error: invalid big integer digits";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
    // warn when a new error lacks its text.
    return "Deserialization error";
}

DecodeResult<uint8_t> ByteReader::read_byte() {
    if (position_ >= bytes_.size()) return err(DecodeError::EndOfInput);
    return bytes_[position_++];
}

DecodeResult<bool> ByteReader::read_bool() {
    MORVEL_TRY_ASSIGN(auto byte, read_byte());
    if (byte > 1) return err(DecodeError::BadBool);
    return byte == 1;
}

// Each byte carries seven bits, lowest group first, and its high bit says that more follow: AC 02
// gives 0x2C | (2 << 7) = 300. Padded forms are accepted, so 80 00 reads as 0.
DecodeResult<uint64_t> ByteReader::read_uleb64() {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        MORVEL_TRY_ASSIGN(auto byte, read_byte());
        // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone. Anything larger
        // would lose bits or ask for an eleventh byte.
        if (i == 9 && byte > 1) return err(DecodeError::BadVarint);
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return err(DecodeError::BadVarint);  // unreachable: a tenth byte of 0 or 1 ends the loop
}

DecodeResult<uint32_t> ByteReader::read_uleb32() {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        MORVEL_TRY_ASSIGN(auto byte, read_byte());
        // Four bytes fill 28 bits, which leaves four for the fifth. The limit of 15 also rules out
        // a continuation bit.
        if (i == 4 && byte > 15) return err(DecodeError::BadVarint);
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return err(DecodeError::BadVarint);
}

DecodeResult<int64_t> ByteReader::read_zigzag() {
    MORVEL_TRY_ASSIGN(auto z, read_uleb64());
    // Small magnitudes of either sign have small codes: 0, 1, 2, 3 decode to 0, -1, 1, -2.
    return zigzag_decode(z);
}

DecodeResult<double> ByteReader::read_f64() {
    MORVEL_TRY_ASSIGN(auto raw, read_raw(8));
    uint64_t bits = 0;
    // Shifting the bytes together lowest first gives the same bits on a host of either byte order;
    // memcpy then turns them into a double unchanged.
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(raw[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

DecodeResult<std::span<const uint8_t>> ByteReader::read_raw(uint64_t count) {
    // Comparing with what remains avoids adding count to position_, which could wrap for a huge
    // count. Past this check count fits in size_t, so the casts lose nothing.
    if (count > remaining()) return err(DecodeError::EndOfInput);
    // The view points into the input and is valid only as long as those bytes are.
    auto view = bytes_.subspan(position_, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return view;
}

DecodeResult<std::string> ByteReader::read_byte_string() {
    MORVEL_TRY_ASSIGN(auto length, read_uleb64());
    MORVEL_TRY_ASSIGN(auto raw, read_raw(length));
    return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

DecodeResult<std::string> ByteReader::read_string() {
    MORVEL_TRY_ASSIGN(auto length, read_uleb64());
    MORVEL_TRY_ASSIGN(auto raw, read_raw(length));
    std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    // The bytes are already consumed here, so after BadUtf8 the reader stands behind the bad
    // string.
    if (!is_valid_utf8(text)) return err(DecodeError::BadUtf8);
    return std::string(text);
}

}  // namespace morvel::ir
