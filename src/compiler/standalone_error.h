// CompileError: the standalone compiler's error value, six variants with a message each. Its text
// is the variant's name, a colon, a space and the message; the compilation entry decides by the
// variant whether the engine compiler takes over or which Python exception is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::compiler {

enum class CompileErrorKind : uint8_t {
    SyntaxError = 0,
    TypeError = 1,
    ValueError = 2,
    IndexError = 3,  // never produced by the standalone compiler; kept for the numbering
    UnsupportedLiteral = 4,
    NotImplemented = 5,
};

std::string_view compile_error_kind_name(CompileErrorKind kind);

struct CompileError {
    CompileErrorKind kind = CompileErrorKind::SyntaxError;
    std::string message;
    // Source byte of the construct that failed to compile, when known.
    std::optional<uint32_t> position = std::nullopt;
};

// "SyntaxError: {}", "UnsupportedLiteral: {}", ...
std::string compile_error_text(const CompileError& error);

}  // namespace morvel::compiler
