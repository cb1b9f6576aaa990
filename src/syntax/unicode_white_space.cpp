// White_Space per the Unicode character database (PropList.txt), which has been stable for
// many versions; utf8proc exposes categories but not this property.
#include "syntax/unicode_white_space.h"

#include <cstddef>

#include <utf8proc.h>

namespace morvel::frontend {

bool is_unicode_white_space(char32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D) return true;
    if (cp >= 0x2000 && cp <= 0x200A) return true;
    switch (cp) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

namespace {

struct Character {
    size_t length;  // bytes; 1 for a byte that begins no well-formed character
    bool white;
};

Character character_at(std::string_view text, size_t pos) {
    utf8proc_int32_t cp;
    const auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                       static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (used <= 0) return {1, false};
    return {static_cast<size_t>(used), is_unicode_white_space(static_cast<char32_t>(cp))};
}

// Offset of the first character at or after `pos` whose whiteness equals `white`.
size_t skip_while(std::string_view text, size_t pos, bool white) {
    while (pos < text.size()) {
        const Character c = character_at(text, pos);
        if (c.white != white) break;
        pos += c.length;
    }
    return pos;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    const size_t begin = skip_while(text, 0, true);
    // Trailing white space is found by walking forward, since UTF-8 is not safely read backwards
    // when ill-formed bytes may be present.
    size_t end = begin;
    size_t pos = begin;
    while (pos < text.size()) {
        const Character c = character_at(text, pos);
        pos += c.length;
        if (!c.white) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_word(std::string_view text) {
    const size_t begin = skip_while(text, 0, true);
    const size_t end = skip_while(text, begin, false);
    return text.substr(begin, end - begin);
}

}  // namespace morvel::frontend
