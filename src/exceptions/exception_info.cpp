// Making exception records and their debug form.
#include "exceptions/exception_info.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace morvel::exceptions {

// Name and MRO both derive from `kind`, so they cannot disagree; only the message is the caller's.
ExceptionInfo make_exception_info(ExceptionKind kind, std::string message) {
    return ExceptionInfo{std::string(exception_kind_name(kind)), std::move(message),
                         exception_mro(kind)};
}

// The kind only selects the MRO; type_name keeps the name exactly as given. An unknown name such
// as "MyError" gets a two-entry MRO, itself and then the Exception kind's name, so bases in
// between are not recorded.
ExceptionInfo make_exception_info_by_name(std::string name, std::string message) {
    ExceptionKind kind = exception_kind_from_name(name);
    std::vector<std::string> mro;
    if (kind == ExceptionKind::NotBuiltin) {
        mro = {name, std::string(exception_kind_name(ExceptionKind::Exception))};
    } else {
        mro = exception_mro(kind);
    }
    // `name` is moved last because the branch above may still copy it into the MRO.
    return ExceptionInfo{std::move(name), std::move(message), std::move(mro)};
}

namespace {

// Quoted with the escapes \0 \t \r \n \" \\ and \u{..} for other control bytes; bytes of
// multi-byte UTF-8 sequences pass through unchanged.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative and pass
    // the `c < 0x20` test.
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

}  // namespace

std::string debug_text(const ExceptionInfo& info) {
    std::string out = "ExceptionInfo { type_name: ";
    append_quoted(out, info.type_name);
    out += ", message: ";
    append_quoted(out, info.message);
    out += ", mro: [";
    for (size_t i = 0; i < info.mro.size(); ++i) {
        if (i > 0) out += ", ";
        append_quoted(out, info.mro[i]);
    }
    out += "] }";
    return out;
}

}  // namespace morvel::exceptions
