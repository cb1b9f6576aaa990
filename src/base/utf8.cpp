// Strict UTF-8 validation with an ASCII fast path.
#include "base/utf8.h"

#include <cstdint>

namespace morvel {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        uint8_t b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        size_t length;
        uint32_t lowest;  // smallest code point this length may encode (rejects overlong forms)
        uint32_t cp;
        if ((b & 0xE0) == 0xC0) {
            length = 2, lowest = 0x80, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, lowest = 0x800, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, lowest = 0x10000, cp = b & 0x07;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < length) return false;
        for (size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

}  // namespace morvel
