// Strict validation, lossy decoding and character-safe prefixes share one reading of a
// well-formed character.
#include "base/utf8.h"

#include <cstdint>

namespace morvel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a well-formed character starting at `pos`, or 0 when ill-formed. `subpart` gets
// the length of the maximal ill-formed prefix to replace (at least 1) in the latter case.
size_t well_formed_length(std::string_view bytes, size_t pos, size_t& subpart) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(pos);
    subpart = 1;
    if (lead < 0x80) return 1;
    size_t length;
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;       // no overlong forms
        if (lead == 0xED) second_high = 0x9F;      // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;       // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;      // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (pos + i >= bytes.size()) return 0;
        const uint8_t low = i == 1 ? second_low : 0x80;
        const uint8_t high = i == 1 ? second_high : 0xBF;
        const uint8_t next = byte(pos + i);
        if (next < low || next > high) return 0;
        subpart = i + 1;
    }
    return length;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t subpart;
        const size_t length = well_formed_length(bytes, pos, subpart);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            out.append(kReplacement);
            pos += subpart;
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Walk whole characters from the front: a cut decided by looking back from max_bytes
    // could not tell a continuation byte of a character from a stray one.
    size_t end = 0;
    while (end < max_bytes) {
        size_t subpart;
        size_t length = well_formed_length(text, end, subpart);
        if (length == 0) length = subpart;
        if (end + length > max_bytes) break;
        end += length;
    }
    return text.substr(0, end);
}

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<uint8_t>(bytes[pos]) < 0x80) {  // ASCII runs are the common case
            ++pos;
            continue;
        }
        size_t subpart;
        const size_t length = well_formed_length(bytes, pos, subpart);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

}  // namespace morvel
