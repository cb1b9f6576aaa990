/*
 * Checks whether a byte string is well-formed UTF-8, in one forward pass that stops at the first
 * bad sequence; empty input is valid.
 */
#include "frontend/utf8_validity.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvel::frontend {

namespace {

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        // Source text is mostly ASCII: skip it eight bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // The mask picks the top bit of each byte, so zero means eight ASCII bytes in whatever
            // byte order; otherwise the code below advances by one character and the test is tried
            // again.
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::ptrdiff_t length = 0;
        unsigned char second_min = 0x80;
        unsigned char second_max = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through to the refusal, as do
        // stray continuation bytes and F5 to FF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) second_min = 0xA0;  // overlong below U+0800
            if (lead == 0xED) second_max = 0x9F;  // surrogates U+D800..U+DFFF
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) second_min = 0x90;  // overlong below U+10000
            if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        // Must precede the reads of p[1] and beyond: E2 82 at the end leaves 2 bytes where 3 are
        // needed.
        if (end - p < length) return false;
        if (p[1] < second_min || p[1] > second_max) return false;
        for (std::ptrdiff_t i = 2; i < length; ++i) {
            if (!is_continuation(p[i])) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace morvel::frontend
