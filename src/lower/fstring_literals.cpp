// Formatted strings: text pieces and replacement fields, in source order. A replacement is
// Tuple [expression, Int conversion (0 none, 1 s, 2 r, 3 a), String format or None]; a field
// written with "=" is preceded by its own source text as a text part.
#include <optional>
#include <string>

#include "lower/converter_table.h"
#include "lower/string_escapes.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

bool is_text_piece(std::string_view kind) {
    return kind == "fstring_text_double" || kind == "fstring_text_single" || kind == "fstring_text_long_double" ||
           kind == "fstring_text_long_single" || kind == "escape_sequence";
}

int64_t conversion_code(std::string_view text) {
    if (text == "s") return 1;
    if (text == "r") return 2;
    if (text == "a") return 3;
    return 0;
}

// Appends the parts of one interpolation (nothing when it holds no expression).
Result<void, ConvertError> add_interpolation(Converter& cv, TSNode interpolation, std::vector<IR>& parts) {
    std::optional<TSNode> expression;
    std::optional<std::string_view> format;
    bool debug = false;
    int64_t conversion = 0;
    for (TSNode child : cv.named_children(interpolation)) {
        const std::string_view kind = Converter::kind(child);
        if (kind == "format_spec") {
            format = cv.text(child);
        } else if (kind == "fstring_debug") {
            debug = true;
        } else if (kind == "fstring_conversion") {
            conversion = conversion_code(cv.text(child));
        } else if (!expression) {
            expression = child;
        }
    }
    if (!expression) return {};
    MORVEL_TRY_ASSIGN(IR value, cv.convert(*expression));
    if (debug) {
        std::string label(cv.slice(Converter::start_byte(interpolation) + 1, Converter::end_byte(*expression)));
        label += '=';
        parts.push_back(IR::make_string(std::move(label)));
    }
    parts.push_back(IR::make_tuple(ir::node_list(std::move(value), IR::make_int(conversion),
                                                 format ? IR::make_string(std::string(*format)) : IR::none())));
    return {};
}

void strip_repeated_suffix(std::string_view& text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
}

}  // namespace

ConvertResult convert_fstring(Converter& cv, TSNode node, const KindArgs&) {
    std::vector<IR> parts;
    const NodeList children = cv.named_children(node);
    for (TSNode child : children) {
        const std::string_view kind = Converter::kind(child);
        if (is_text_piece(kind)) {
            parts.push_back(IR::make_string(unescape_string(cv.text(child))));
        } else if (kind == "interpolation") {
            MORVEL_TRY(add_interpolation(cv, child, parts));
        }
    }
    // Text after the last child that is not a closing quote (only trees the grammar did not
    // make hold any).
    if (!children.empty() && Converter::end_byte(children.back()) < Converter::end_byte(node)) {
        std::string_view rest = cv.slice(Converter::end_byte(children.back()), Converter::end_byte(node));
        strip_repeated_suffix(rest, "\"\"\"");
        strip_repeated_suffix(rest, "'''");
        strip_repeated_suffix(rest, "\"");
        strip_repeated_suffix(rest, "'");
        if (!rest.empty()) parts.push_back(IR::make_string(unescape_string(rest)));
    }
    if (parts.empty()) return IR::make_string("");
    if (parts.size() == 1 && parts[0].is(ir::IRKind::String)) return std::move(parts[0]);
    return Converter::make_op_unplaced(IROpCode::Fstring, std::move(parts));
}

}  // namespace morvel::frontend
