// The error of a syntax-tree conversion: one message text, the whole error as users see it.
// The first error met ends the conversion; nothing partial is returned with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morvel::frontend {

enum class ConvertErrorKind : uint8_t {
#define MORVEL_CONVERT_ERROR(name, text) name,
#include "lower/convert_errors.def"
#undef MORVEL_CONVERT_ERROR
};

// The message template of a kind, with its "{}" placeholders.
std::string_view convert_error_template(ConvertErrorKind kind);

struct ConvertError {
    ConvertErrorKind kind;
    std::string message;
};

// Fills the kind's placeholders in order with `args`; placeholders without an argument stay.
ConvertError convert_error(ConvertErrorKind kind, std::initializer_list<std::string_view> args = {});

}  // namespace morvel::frontend
