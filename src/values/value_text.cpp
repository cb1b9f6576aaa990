#include "values/value_text.h"

#include "values/bigint.h"

#include <charconv>
#include <cmath>

namespace morvel::values {

void append_plain_double(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    // The longest fixed form is the smallest subnormal: "0." then 323 zeros and a digit.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    (void)ec;  // the buffer always suffices
    out.append(buffer, end);
}

void append_debug_text(std::string& out, Value v) {
    auto append_indexed = [&](const char* prefix) {
        out += prefix;
        out += std::to_string(v.index());
    };
    if (v.is_int()) {
        out += std::to_string(v.as_int());
    } else if (v.is_bool()) {
        out += v.as_bool() ? "true" : "false";
    } else if (v.is_nil()) {
        out += "nil";
    } else if (v.is_double()) {
        append_plain_double(out, v.as_double());
    } else if (v.is_symbol()) {
        append_indexed("sym#");
    } else if (v.is_py_object()) {
        append_indexed("pyobj#");
    } else if (v.is_struct()) {
        append_indexed("struct#");
    } else if (v.is_bigint()) {
        out += integer_to_text(v, 10).value();
        out += 'n';
    } else if (v.is_canary()) {
        out += "INVALID(canary)";
    } else if (v.is_function()) {
        append_indexed("vmfunc#");
    } else {
        char hex[16];
        auto [end, ec] = std::to_chars(hex, hex + sizeof hex, v.bits, 16);
        (void)ec;
        out += "??" "?(0x";  // split: "??(" would read as a trigraph
        out.append(hex, end);
        out += ')';
    }
}

std::string debug_text(Value v) {
    std::string out;
    append_debug_text(out, v);
    return out;
}

}  // namespace morvel::values
