/*
 * Escapes text byte by byte and appends the result to whatever the caller's string already holds.
 */
#include "base/debug_quote.h"

#include <cstdio>

namespace morvel {

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    // The unsigned type matters: as a negative char, a UTF-8 byte such as 0xC3 would pass the c <
    // 0x20 test and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace morvel
