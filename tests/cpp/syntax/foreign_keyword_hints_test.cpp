// The fixed hints for words of other languages: exact texts, exact-match lookup.
#include <gtest/gtest.h>

#include <string>

#include "syntax/foreign_keyword_hints.h"

namespace {

using morvel::frontend::foreign_keyword_hint;

TEST(ForeignKeywordHints, EveryRowHasItsText) {
    const struct {
        const char* word;
        const char* hint;
    } rows[] = {
        {"class", "Did you mean 'struct'?"},
        {"switch", "Did you mean 'match'?"},
        {"def", "Morvel uses `(args) => { }` for function definitions"},
        {"function", "Morvel uses `(args) => { }` for function definitions"},
        {"func", "Morvel uses `(args) => { }` for function definitions"},
        {"elseif", "Did you mean 'elif'?"},
        {"let", "Morvel uses `name = value` for variable binding (no `let` keyword)"},
        {"var", "Morvel uses `name = value` for variable binding (no `var` keyword)"},
        {"const", "Morvel uses `name = value` for variable binding (no `const` keyword)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(foreign_keyword_hint(row.word), std::string(row.hint));
    }
}

TEST(ForeignKeywordHints, OnlyExactWordsMatch) {
    // "elif" is a keyword here, so it is no foreign word: a row would offer it back to itself.
    const char* others[] = {"Class", "LET", "Def", "lets", "le", "classes", "", "struct", "match",
                            "None", "null", "undefined", "True", "False", "let ", "elif"};
    for (const char* word : others) {
        SCOPED_TRACE(word);
        EXPECT_EQ(foreign_keyword_hint(word), std::nullopt);
    }
}

}  // namespace
