// The rows of unbuilt_constructs.def and their lookups.
#include "ir/unbuilt_constructs.h"

namespace morvel::ir {

namespace {

// Expands the rows of the .def into one constant array and finds a row by syntax kind or by opcode
// with a linear scan. The lookups return a pointer into that array, or null when no row matches.
constexpr UnbuiltConstruct kConstructs[] = {
#define MORVEL_UNBUILT_CONSTRUCT(name, kind, opcode) {name, #kind, IROpCode::opcode},
#define MORVEL_UNBUILT_SYNTAX(name, kind) {name, #kind, std::nullopt},
#define MORVEL_UNBUILT_OPCODE(name, opcode) {name, {}, IROpCode::opcode},
#include "ir/unbuilt_constructs.def"
#undef MORVEL_UNBUILT_CONSTRUCT
#undef MORVEL_UNBUILT_SYNTAX
#undef MORVEL_UNBUILT_OPCODE
    // The table may be empty; this last row keeps the array legal and is never listed.
    {},
};

// With an empty .def the size is 1 - 1 = 0, so neither lookup can reach the blank row.
constexpr std::span<const UnbuiltConstruct> kRows(kConstructs, std::size(kConstructs) - 1);

}  // namespace

std::span<const UnbuiltConstruct> unbuilt_constructs() { return kRows; }

const UnbuiltConstruct* unbuilt_construct_of_kind(std::string_view syntax_kind) {
    if (syntax_kind.empty()) return nullptr;
    for (const UnbuiltConstruct& construct : kRows) {
        if (!construct.syntax_kind.empty() && construct.syntax_kind == syntax_kind) return &construct;
    }
    return nullptr;
}

const UnbuiltConstruct* unbuilt_construct_of_opcode(IROpCode opcode) {
    for (const UnbuiltConstruct& construct : kRows) {
        // An optional without a value equals no opcode, so rows that have only syntax are passed
        // over.
        if (construct.opcode == opcode) return &construct;
    }
    return nullptr;
}

std::string not_supported_text(std::string_view name) {
    std::string text;
    // The fixed text takes 1 + 22 = 23 characters.
    text.reserve(name.size() + 24);
    text += '\'';
    text += name;
    text += "' is not supported yet";
    return text;
}

}  // namespace morvel::ir
