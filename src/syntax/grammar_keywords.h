// The language's vocabulary, derived at run time from the embedded grammar description:
// keywords, operator-like tokens and the words that open a block-bodied construct.
// Built once per process on first use, read-only afterwards; any thread may read it.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace morvel::frontend {

// Sorted ascending by bytes; std::less<> allows lookups by std::string_view.
using OrderedStringSet = std::set<std::string, std::less<>>;

struct GrammarKeywordSets {
    OrderedStringSet keywords;         // literal tokens of at least two letters only
    OrderedStringSet operator_tokens;  // short operator-like literal tokens
    OrderedStringSet block_keywords;   // first words of sequences that contain a block
};

// The process-wide sets of the embedded grammar; built on the first call.
const GrammarKeywordSets& grammar_keywords();

// Derives the sets from a grammar description in the generator's JSON form. A text that is
// not JSON, or whose top level is not an object with a "rules" member, yields three empty sets.
GrammarKeywordSets load_grammar_keywords(std::string_view description);

}  // namespace morvel::frontend
