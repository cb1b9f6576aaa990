// The format-spec mini-language of Python's format(), parsed into its fields so that the VM can
// format ints, floats and strs itself. Only well-formed specs the VM formats exactly as Python
// does are accepted; anything else (locale 'n', 'c', the 'z' flag, non-ASCII fill, errors Python
// reports itself, widths beyond the VM's buffers) is left to Python's format().
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::vm::ops {

struct FormatSpec {
    char fill = ' ';
    char align = '\0';  // '<', '>', '=', '^', or '\0' for the type's default
    char sign = '\0';   // '-', '+', ' ', or '\0' when not given
    bool alternate = false;
    bool zero_flag = false;
    char grouping = '\0';  // ',', '_' or '\0'
    int32_t width = -1;
    int32_t precision = -1;
    char type = '\0';
    bool fill_given = false;
};

// The widest field and the most digits after the point the VM formats itself.
inline constexpr int32_t kMaxFastWidth = 256;
inline constexpr int32_t kMaxFastPrecision = 64;

// The spec's fields, or none when the spec is outside what the VM formats itself.
std::optional<FormatSpec> parse_format_spec(std::string_view spec);

}  // namespace morvel::vm::ops
