/*
 * Renders a compile error as text by putting the name of its kind before the message, leaving the
 * position out.
 */
#include "compiler/standalone_error.h"

namespace morvel::compiler {

std::string_view compile_error_kind_name(CompileErrorKind kind) {
    switch (kind) {
    case CompileErrorKind::SyntaxError: return "SyntaxError";
    case CompileErrorKind::TypeError: return "TypeError";
    case CompileErrorKind::ValueError: return "ValueError";
    case CompileErrorKind::IndexError: return "IndexError";
    case CompileErrorKind::UnsupportedLiteral: return "UnsupportedLiteral";
    case CompileErrorKind::NotImplemented: return "NotImplemented";
    }
    // Reached only by a number outside the six kinds, since each of them returns above.
    return "SyntaxError";
}

std::string compile_error_text(const CompileError& error) {
    std::string text(compile_error_kind_name(error.kind));
    text += ": ";
    text += error.message;
    return text;
}

}  // namespace morvel::compiler
