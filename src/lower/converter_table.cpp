// The dispatch table: the rows of converters.def, and an index from the grammar's symbol
// numbers to rows, built on first use.
#include "lower/converter_table.h"

#include <array>
#include <cstdint>
#include <vector>

#include "syntax/grammar_language.h"

namespace morvel::frontend {
namespace {

using ir::IROpCode;

constexpr ConverterEntry kEntries[] = {
#define MORVEL_CONVERTER(kind, function) {#kind, &function, {}},
#define MORVEL_CONVERTER_OP(kind, function, opcode) {#kind, &function, {IROpCode::opcode, {}}},
#define MORVEL_CONVERTER_SPREAD(kind, function, opcode, builtin) {#kind, &function, {IROpCode::opcode, builtin}},
#include "lower/converters.def"
#undef MORVEL_CONVERTER
#undef MORVEL_CONVERTER_OP
#undef MORVEL_CONVERTER_SPREAD
#define MORVEL_UNBUILT_CONSTRUCT(name, kind, opcode) {#kind, &convert_unbuilt_construct, {}},
#define MORVEL_UNBUILT_SYNTAX(name, kind) {#kind, &convert_unbuilt_construct, {}},
#define MORVEL_UNBUILT_OPCODE(name, opcode)
#include "ir/unbuilt_constructs.def"
#undef MORVEL_UNBUILT_CONSTRUCT
#undef MORVEL_UNBUILT_SYNTAX
#undef MORVEL_UNBUILT_OPCODE
};

constexpr int16_t kNoRow = -1;

class SymbolIndex {
public:
    explicit SymbolIndex(const TSLanguage* language) {
        rows_.assign(ts_language_symbol_count(language), kNoRow);
        for (size_t row = 0; row < std::size(kEntries); ++row) {
            const std::string_view kind = kEntries[row].kind;
            const TSSymbol symbol = ts_language_symbol_for_name(language, kind.data(),
                                                                static_cast<uint32_t>(kind.size()), true);
            // Symbol 0 is the end of input: the kind is not in the grammar.
            if (symbol != 0 && symbol < rows_.size()) rows_[symbol] = static_cast<int16_t>(row);
        }
    }

    const ConverterEntry* find(TSSymbol symbol) const {
        if (symbol >= rows_.size() || rows_[symbol] == kNoRow) return nullptr;
        return &kEntries[rows_[symbol]];
    }

private:
    std::vector<int16_t> rows_;
};

// Trees with syntax errors come from the recovery language, whose symbols are numbered apart.
// Its index is built by the first such tree: a run without a syntax error never reads the
// recovery parser's tables.
const SymbolIndex& symbol_index(const TSLanguage* language) {
    if (language == tree_sitter_morvel()) {
        static const SymbolIndex main_index(tree_sitter_morvel());
        return main_index;
    }
    static const SymbolIndex recovery_index(tree_sitter_morvel_recovery());
    return recovery_index;
}

}  // namespace

const ConverterEntry* find_converter(TSNode node) {
    return symbol_index(ts_node_language(node)).find(ts_node_symbol(node));
}

std::span<const ConverterEntry> converter_entries() { return kEntries; }

}  // namespace morvel::frontend
