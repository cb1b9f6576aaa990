// The keyword sets derived from the embedded grammar description, checked against the exact
// sets of the language and against the tokens of the generated language record.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "syntax/grammar_keywords.h"
#include "syntax/grammar_language.h"

namespace {

using morvel::frontend::grammar_keywords;
using morvel::frontend::GrammarKeywordSets;
using morvel::frontend::load_grammar_keywords;
using morvel::frontend::OrderedStringSet;

// The tests compare keyword sets by copying them into vectors, so the order of iteration counts as
// well as the content. The first group checks the shared record from `grammar_keywords()` against
// written-out lists, against the token table of the generated language in both directions, and
// under a race of threads for its first use. The second group feeds small made-up descriptions to
// `load_grammar_keywords`, which pin down the rules that sort a literal into keywords, operators
// or block keywords.
std::vector<std::string> as_vector(const OrderedStringSet& set) { return {set.begin(), set.end()}; }

TEST(GrammarKeywords, KeywordsOfTheLanguage) {
    // The list is in byte order, where capitals come before small letters, so "False" precedes
    // "abs". A new keyword has to be put in its sorted place, and the count of 35 in the
    // concurrency test has to follow.
    const std::vector<std::string> expected = {
        "False", "None", "True", "abs", "and", "break", "continue", "dict", "elif", "else", "enum", "except",
        "extends", "finally", "for", "if", "implements", "in", "is", "list", "match", "not", "op", "or",
        "pragma", "raise", "return", "set", "struct", "trait", "try", "tuple", "union", "while", "with",
    };
    EXPECT_EQ(as_vector(grammar_keywords().keywords), expected);
}

TEST(GrammarKeywords, OperatorTokensOfTheLanguage) {
    const std::vector<std::string> expected = {
        "!", "!=", "%", "&", "*", "**", "+", "-", ".[", "/", "//", "<", "<<", "<=",
        "=", "==", "=>", ">", ">=", ">>", "@", "^", "|", "~", "~>", "~[]", "~~",
    };
    EXPECT_EQ(as_vector(grammar_keywords().operator_tokens), expected);
}

TEST(GrammarKeywords, BlockKeywordsOfTheLanguage) {
    // Each of these words is in the keyword list as well: block keywords are a subset, not a
    // separate class.
    const std::vector<std::string> expected = {
        "elif", "else", "enum", "except", "finally", "for", "if",
        "match", "struct", "trait", "try", "union", "while", "with",
    };
    EXPECT_EQ(as_vector(grammar_keywords().block_keywords), expected);
}

TEST(GrammarKeywords, EdgesOfTheRules) {
    const GrammarKeywordSets& sets = grammar_keywords();
    // Neither of these counts as an operator, because literals with a question mark or a backslash
    // are left out; the made-up descriptions below check the same rule with "?." and a lone
    // backslash.
    EXPECT_FALSE(sets.operator_tokens.contains("??"));
    EXPECT_FALSE(sets.operator_tokens.contains("\\"));
    EXPECT_TRUE(sets.operator_tokens.contains("~[]"));
    EXPECT_TRUE(sets.operator_tokens.contains(".["));
    // The underscore is in neither set: it is too short for a keyword, and it is not taken as an
    // operator although it is no letter.
    EXPECT_FALSE(sets.keywords.contains("_"));
    EXPECT_FALSE(sets.operator_tokens.contains("_"));
    for (const char* short_word : {"op", "in", "is"}) EXPECT_TRUE(sets.keywords.contains(short_word)) << short_word;
    for (const char* word : {"return", "break", "continue", "raise", "not"}) {
        EXPECT_TRUE(sets.keywords.contains(word)) << word;
        EXPECT_FALSE(sets.block_keywords.contains(word)) << word;
    }
    // The conversion letters of formatted strings are a pattern, not literal tokens.
    for (const char* letter : {"r", "s", "a"}) EXPECT_FALSE(sets.keywords.contains(letter));
    EXPECT_TRUE(sets.keywords.contains(std::string_view("while")));  // lookup by view
}

// Literals that make up a whole rule become named tokens of that rule's kind.
const std::map<std::string, std::string, std::less<>> kNamedLiteralTokens = {
    {"break", "break_stmt"}, {"continue", "continue_stmt"}, {"None", "none"}, {"True", "true"},
    {"False", "false"},      {"~[]", "nd_empty_topos"},     {"_", "pattern_wildcard"},
};

// Finds the token for a literal, or 0 if there is none. A literal that is a whole rule has to be
// looked up under the rule's name as a named symbol: "break" becomes `break_stmt`, while "while"
// is looked up as it stands as an anonymous one.
TSSymbol token_symbol(const TSLanguage* lang, const std::string& text) {
    const auto named = kNamedLiteralTokens.find(text);
    const std::string& name = named == kNamedLiteralTokens.end() ? text : named->second;
    const bool is_named = named != kNamedLiteralTokens.end();
    const TSSymbol symbol =
        ts_language_symbol_for_name(lang, name.data(), static_cast<uint32_t>(name.size()), is_named);
    // Symbol 0 is the end of input, so it can never be the token of a literal and can stand for
    // "not found".
    return symbol < ts_language_symbol_count(lang) && symbol != 0 ? symbol : 0;
}

TEST(GrammarKeywords, AgreeWithTheGeneratedTokens) {
    const TSLanguage* lang = tree_sitter_morvel();
    const GrammarKeywordSets& sets = grammar_keywords();
    // This is the `token_count` that the language record test expects, and a change to the
    // grammar's tokens moves both.
    constexpr TSSymbol kTokenCount = 107;  // symbols below this are tokens
    for (const auto* set : {&sets.keywords, &sets.operator_tokens}) {
        for (const std::string& token : *set) {
            const TSSymbol symbol = token_symbol(lang, token);
            // Both checks are needed, because a failed lookup gives 0 and would pass the upper
            // bound alone.
            EXPECT_NE(symbol, 0) << token << " is not a token of the language";
            EXPECT_LT(symbol, kTokenCount) << token;
        }
    }
    // Conversely, every anonymous token of two or more letters is a keyword.
    for (TSSymbol symbol = 1; symbol < kTokenCount; ++symbol) {
        // Named tokens are skipped here, which leaves out literals such as "break" and "None"; the
        // loop over `kNamedLiteralTokens` below covers them.
        if (ts_language_symbol_type(lang, symbol) != TSSymbolTypeAnonymous) continue;
        const std::string_view name = ts_language_symbol_name(lang, symbol);
        // The letter test takes ASCII only and needs two characters, so operators and
        // single-letter tokens are not expected among the keywords.
        bool letters = name.size() >= 2;
        for (char c : name) letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        if (letters) {
            EXPECT_TRUE(sets.keywords.contains(name)) << name;
        }
    }
    for (const auto& [literal, kind] : kNamedLiteralTokens) {
        // These two literals are not words, so they have no place in the keyword set.
        if (literal != "_" && literal != "~[]") {
            EXPECT_TRUE(sets.keywords.contains(literal)) << literal;
        }
    }
}

TEST(GrammarKeywords, ConcurrentFirstUseBuildsOneRecord) {
    // Each test runs in its own process, so these threads race for the very first build.
    std::atomic<bool> go{false};
    // The vector has its full size before any thread starts, so each thread writes only its own
    // slot and no lock is needed.
    std::vector<const GrammarKeywordSets*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value, since the loop variable changes while the threads are
        // already running.
        threads.emplace_back([&go, &seen, i] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            seen[i] = &grammar_keywords();
        });
    }
    // The release store pairs with the acquire load in the threads and lets the waiting ones go
    // together, which makes overlapping first calls likely.
    go.store(true, std::memory_order_release);
    // Joining comes before any read of `seen`, as it makes the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (const auto* p : seen) {
        // Equal addresses show that the threads were all given one record, not equal copies.
        ASSERT_EQ(p, seen[0]);
        EXPECT_EQ(p->keywords.size(), 35u);
        EXPECT_EQ(p->operator_tokens.size(), 27u);
        EXPECT_EQ(p->block_keywords.size(), 14u);
    }
    EXPECT_EQ(&grammar_keywords(), seen[0]);
}

// One made-up description with the three sets it must yield. An empty list means that the set must
// be empty, not that it goes unchecked.
struct DescriptionCase {
    const char* label;
    std::string description;
    std::vector<std::string> keywords;
    std::vector<std::string> operators;
    std::vector<std::string> blocks;
};

// Wraps the body as the single rule "r". The body may also be a plain array of nodes, which lets
// one case hold several literals.
std::string rules(const std::string& body) { return R"({"name": "t", "rules": {"r": )" + body + "}}"; }
// The value is pasted into the JSON text unescaped, so callers write JSON escapes themselves:
// `"\\\\"` in C++ is two backslashes in the JSON and one in the decoded literal.
std::string str(const std::string& value) { return R"({"type": "STRING", "value": ")" + value + "\"}"; }
std::string seq(const std::string& members) { return R"({"type": "SEQ", "members": [)" + members + "]}"; }

TEST(GrammarKeywords, DerivedFromAnyDescription) {
    const std::string block = R"({"type": "SYMBOL", "name": "block"})";
    // The cases mark the borders between the sets. "xy" is a keyword, "x1" falls to the operators
    // because of its digit, and a lone "x" is in neither. Three arrows take nine bytes but count
    // as three characters and pass as an operator, while four do not. A word opens a block only as
    // the first member of a sequence that holds a `block` symbol or a "{", directly or through
    // fields.
    const DescriptionCase cases[] = {
        {"not JSON", "{", {}, {}, {}},
        {"trailing text after the value", rules(str("kw")) + " x", {}, {}, {}},
        {"trailing whitespace is fine", rules(str("kw")) + " \t\r\n", {"kw"}, {}, {}},
        {"top level not an object", "[" + str("kw") + "]", {}, {}, {}},
        {"no rules member", R"({"extras": [)" + str("kw") + "]}", {}, {}, {}},
        {"tokens outside the rules are ignored", R"({"extras": [)" + str("out") + R"(], "rules": {"r": )" +
                                                   str("in") + "}}",
         {"in"}, {}, {}},
        {"keywords need two letters only", rules("[" + str("x") + "," + str("xy") + "," + str("x1") + "]"), {"xy"},
         {"x1"}, {}},
        {"letters of any script count", rules("[" + str("gr\\u00f6\\u00dfe") + "," + str("\\u00e9") + "]"),
         {"gr\xC3\xB6\xC3\x9F" "e"}, {}, {}},
        {"operators are counted in characters, not bytes",
         rules("[" + str("\\u2192\\u2192\\u2192") + "," + str("\\u2192\\u2192\\u2192\\u2192") + "]"), {},
         {"\xE2\x86\x92\xE2\x86\x92\xE2\x86\x92"}, {}},
        {"backslashes, question marks and delimiters are no operators",
         rules("[" + str("\\\\") + "," + str("?.") + "," + str("(") + "," + str("\\\"\\\"\\\"") + "," + str("'''") +
               "," + str("_") + "," + str("::") + "]"),
         {}, {"::"}, {}},
        {"an empty string is nothing", rules(str("")), {}, {}, {}},
        {"a sequence opening a block", rules(seq(str("loop") + "," + block)), {"loop"}, {}, {"loop"}},
        {"a brace opens a block", rules(seq(str("obj") + "," + str("{"))), {"obj"}, {}, {"obj"}},
        {"the block may sit in nested fields",
         rules(seq(str("go") + R"(, {"type": "FIELD", "name": "a", "content": )" +
                   R"({"type": "FIELD", "name": "b", "content": )" + block + "}}")),
         {"go"}, {}, {"go"}},
        {"under a precedence wrapper",
         rules(R"({"type": "PREC_RIGHT", "value": 0, "content": )" + seq(str("cond") + "," + block) + "}"), {"cond"},
         {}, {"cond"}},
        {"a block inside a repetition does not count",
         rules(seq(str("rep") + R"(, {"type": "REPEAT", "content": )" + block + "}")), {"rep"}, {}, {}},
        {"the first member must be the word", rules(seq(block + "," + str("late"))), {"late"}, {}, {}},
        {"the first word needs two letters", rules(seq(str("x") + "," + block)), {}, {}, {}},
        {"a choice is no sequence", rules(R"({"type": "CHOICE", "members": [)" + str("ch") + "," + block + "]}"),
         {"ch"}, {}, {}},
        {"strings that are not tokens do not count", rules(R"({"type": "SYMBOL", "name": "word"})"), {}, {}, {}},
        {"a value that is not a string", rules(R"({"type": "STRING", "value": 12})"), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // There is no error result to check: a description that cannot be used shows up as three
        // empty sets.
        const GrammarKeywordSets sets = load_grammar_keywords(c.description);
        EXPECT_EQ(as_vector(sets.keywords), c.keywords);
        EXPECT_EQ(as_vector(sets.operator_tokens), c.operators);
        EXPECT_EQ(as_vector(sets.block_keywords), c.blocks);
    }
}

TEST(GrammarKeywords, DeeplyNestedDescription) {
    // The literal sits under 200000 arrays with no rule object around it, so both the parsing and
    // the search for literals must cope with the depth without a stack frame per level.
    constexpr size_t kDepth = 200000;
    const std::string description =
        R"({"rules": )" + std::string(kDepth, '[') + str("deep") + std::string(kDepth, ']') + "}";
    EXPECT_EQ(as_vector(load_grammar_keywords(description).keywords), std::vector<std::string>{"deep"});
    // Unclosed: not JSON, so nothing.
    EXPECT_TRUE(load_grammar_keywords(R"({"rules": )" + std::string(kDepth, '[')).keywords.empty());
}

}  // namespace
