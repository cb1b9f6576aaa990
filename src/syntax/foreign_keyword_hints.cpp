// The foreign_keyword_hints table.
#include "syntax/foreign_keyword_hints.h"

#include <array>
#include <cstdint>

#include "base/suggest.h"

namespace morvel::frontend {

namespace {

enum class HintForm : uint8_t {
    DidYouMean,          // "Did you mean '{}'?" with the row's word
    FunctionDefinition,  // the fixed remark on lambdas
    VariableBinding,     // the remark on plain assignment, naming the offending word
};

struct ForeignKeywordRow {
    std::string_view word;
    HintForm form;
    std::string_view suggested;  // DidYouMean rows only
};

// "elif" has no row although other languages spell it so too: it is a keyword here, and a hint
// never offers the word that was written (the keyword's own hint explains it instead).
constexpr std::array<ForeignKeywordRow, 9> foreign_keyword_hints = {{
    {"class", HintForm::DidYouMean, "struct"},
    {"switch", HintForm::DidYouMean, "match"},
    {"def", HintForm::FunctionDefinition, {}},
    {"function", HintForm::FunctionDefinition, {}},
    {"func", HintForm::FunctionDefinition, {}},
    {"elseif", HintForm::DidYouMean, "elif"},
    {"let", HintForm::VariableBinding, {}},
    {"var", HintForm::VariableBinding, {}},
    {"const", HintForm::VariableBinding, {}},
}};

}  // namespace

std::optional<std::string> foreign_keyword_hint(std::string_view word) {
    for (const ForeignKeywordRow& row : foreign_keyword_hints) {
        if (row.word != word) continue;
        switch (row.form) {
            case HintForm::DidYouMean:
            {
                const std::string names[] = {std::string(row.suggested)};
                return suggest::format_did_you_mean(names);
            }
            case HintForm::FunctionDefinition:
                return std::string("Morvel uses `(args) => { }` for function definitions");
            case HintForm::VariableBinding:
                return "Morvel uses `name = value` for variable binding (no `" + std::string(word) +
                       "` keyword)";
        }
    }
    return std::nullopt;
}

}  // namespace morvel::frontend
