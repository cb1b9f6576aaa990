// The constants True, False and None, string literals and byte-string literals. Delimiters
// are removed by count only; which quote closes a literal is the grammar's business.
#include <string>

#include "lower/converter_table.h"
#include "lower/string_escapes.h"

namespace morvel::frontend {

using ir::IR;

namespace {

bool starts_triple_quoted(std::string_view text) {
    return text.starts_with("\"\"\"") || text.starts_with("'''");
}

}  // namespace

// The text decides, not the kind: `true` and `false` nodes share this converter.
ConvertResult convert_bool_literal(Converter& cv, TSNode node, const KindArgs&) {
    const std::string_view text = cv.text(node);
    if (text == "False") return IR::make_bool(false);
    if (text == "True") return IR::make_bool(true);
    return err(convert_error(ConvertErrorKind::InvalidBoolLiteral, {text}));
}

ConvertResult convert_none_literal(Converter&, TSNode, const KindArgs&) { return IR::none(); }

ConvertResult convert_string(Converter& cv, TSNode node, const KindArgs&) {
    const std::string_view text = cv.text(node);
    if (text.size() < 2) return err(convert_error(ConvertErrorKind::StringTooShort));
    std::string_view body;
    if (text.size() >= 3 && starts_triple_quoted(text)) {
        if (text.size() < 6) return err(convert_error(ConvertErrorKind::TripleQuotedStringTooShort));
        body = text.substr(3, text.size() - 6);
    } else {
        body = text.substr(1, text.size() - 2);
    }
    return IR::make_string(unescape_string(body));
}

// The prefix letter and the quotes alone are 3 bytes (b"") or 7 (b""""""): both are the
// empty byte string, so only shorter texts are refused.
ConvertResult convert_bstring(Converter& cv, TSNode node, const KindArgs&) {
    const std::string_view text = cv.text(node);
    if (text.size() < 3) return err(convert_error(ConvertErrorKind::ByteStringTooShort));
    std::string_view body;
    if (starts_triple_quoted(text.substr(1))) {
        if (text.size() < 7) return err(convert_error(ConvertErrorKind::TripleQuotedByteStringTooShort));
        body = text.substr(4, text.size() - 7);
    } else {
        body = text.substr(2, text.size() - 3);
    }
    return IR::make_bytes(unescape_bytes(body));
}

}  // namespace morvel::frontend
