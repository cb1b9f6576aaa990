// The external newline scanner, driven directly through a lexer over a string, and the same
// rules seen through whole parses for the texts a corpus file cannot hold (CR, long blank runs).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>
// The lexer interface the scanner is called with.
#include "../../../grammar/src/tree_sitter/parser.h"

#include "grammar_test_support.h"

extern "C" {
// The names have C linkage, so the linker does not check these hand-written signatures. They must
// match the scanner's definitions exactly, or a wrong call goes unnoticed until run time.
void* tree_sitter_morvel_external_scanner_create(void);
void tree_sitter_morvel_external_scanner_destroy(void*);
bool tree_sitter_morvel_external_scanner_scan(void*, TSLexer*, const bool*);
unsigned tree_sitter_morvel_external_scanner_serialize(void*, char*);
void tree_sitter_morvel_external_scanner_deserialize(void*, const char*, unsigned);
}

namespace newline_scanner_test {

// The scanner reports its token by this position in the external list, not by the grammar's symbol
// number, so it is what result_symbol is compared with.
constexpr TSSymbol kNewlineIndex = 0;  // index of `_newline` among the external tokens

// A lexer over a string that records what the scanner did with it.
struct StringLexer {
    TSLexer lexer;  // first member, so the scanner's TSLexer* converts back
    std::string_view text;
    size_t pos = 0;
    size_t token_start = 0;
    // Stays empty until mark_end is called, so a scan that produces without marking leaves an
    // empty token and fails the table's text comparison.
    std::optional<size_t> token_end;
    bool consumed = false;
    bool skipped_after_consuming = false;

    // Fills in each callback, then loads the first lookahead, which the scanner reads before it
    // advances. The starting result_symbol 0xFFFF is no valid external index, so a scanner that
    // returns true without setting a symbol is caught in scan().
    explicit StringLexer(std::string_view source) : lexer{}, text(source) {
        lexer.advance = &advance;
        lexer.mark_end = &mark_end;
        lexer.get_column = &get_column;
        lexer.is_at_included_range_start = &at_range_start;
        lexer.eof = &eof;
        lexer.log = &log;
        lexer.result_symbol = 0xFFFF;
        update();
    }

    // One byte is one lookahead, with no UTF-8 decoding. The cast keeps bytes from 0x80 up
    // positive. Past the end the lookahead is 0, as it is for a NUL byte, and only eof() tells the
    // two apart.
    void update() { lexer.lookahead = pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0; }

    static StringLexer& self(TSLexer* l) { return *reinterpret_cast<StringLexer*>(l); }
    static const StringLexer& self(const TSLexer* l) { return *reinterpret_cast<const StringLexer*>(l); }

    // Does nothing at the end of the text, so pos never exceeds its size. A skipped byte moves the
    // token's start behind it: for "  \t\nx" three skips give token_start 3, then consuming the
    // line feed and marking gives token_end 4, and the token is "\n".
    static void advance(TSLexer* l, bool skip) {
        StringLexer& s = self(l);
        if (s.pos >= s.text.size()) return;
        if (skip) {
            // A skip after a consumed byte would move the token's start past text already taken,
            // so it is recorded for the test to reject.
            if (s.consumed) s.skipped_after_consuming = true;
            s.token_start = s.pos + 1;
        } else {
            s.consumed = true;
        }
        ++s.pos;
        s.update();
    }
    // The last call wins. Bytes consumed after it are look-ahead and stay outside the token.
    static void mark_end(TSLexer* l) { self(l).token_end = self(l).pos; }
    // Column and range start are constants, so the cases here cover only scanning that does not
    // depend on either.
    static uint32_t get_column(TSLexer*) { return 0; }
    static bool at_range_start(const TSLexer*) { return false; }
    static bool eof(const TSLexer* l) { return self(l).pos >= self(l).text.size(); }
    static void log(const TSLexer*, const char*, ...) {}
};

struct ScanResult {
    bool produced;
    std::string token;  // the text between the token's start and its marked end
    bool skipped_after_consuming;
};

// Makes a single scan call from the start of the text. newline_valid stands for the parser's
// statement that a separator is acceptable at this point. The token text is filled in only when
// the scanner produced something and marked an end.
ScanResult scan(std::string_view text, bool newline_valid = true) {
    StringLexer lexer(text);
    const bool valid[1] = {newline_valid};
    void* state = tree_sitter_morvel_external_scanner_create();
    const bool produced = tree_sitter_morvel_external_scanner_scan(state, &lexer.lexer, valid);
    tree_sitter_morvel_external_scanner_destroy(state);
    ScanResult result{produced, {}, lexer.skipped_after_consuming};
    if (produced) {
        EXPECT_EQ(lexer.lexer.result_symbol, kNewlineIndex);
        if (lexer.token_end) {
            result.token = std::string(text.substr(lexer.token_start, *lexer.token_end - lexer.token_start));
        }
    }
    return result;
}

struct ScanCase {
    const char* label;
    std::string text;
    bool produced;
    std::string token;  // expected token text when produced
};

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(NewlineScanner, SeparatorOrContinuation) {
    // False means the line break continues the statement. The cases pin the limits: one empty line
    // before a dot or clause word still continues, two do not; 50 blanks before a dot continue, 51
    // do not. Blanks inside the empty line also end the statement, and then the token is just the
    // first "\n". A clause word counts only as a whole word, so "else{" continues while "else_"
    // and "finally1" separate.
    const ScanCase cases[] = {
        {"line feed", "\nx", true, "\n"},
        {"blanks before the line break are skipped", "  \t\nx", true, "\n"},
        {"carriage return and line feed are one token", "\r\nx", true, "\r\n"},
        {"two line feeds are one token", "\n\nx", true, "\n\n"},
        {"a third line feed is not part of the token", "\n\n\nx", true, "\n\n"},
        {"carriage return alone", "\rx", true, "\r"},
        {"two carriage returns are two tokens", "\r\rx", true, "\r"},
        {"line feed at the end of the text", "\n", true, "\n"},
        {"no line break", "x", false, ""},
        {"blanks without a line break", "  x", false, ""},
        {"empty text", "", false, ""},
        {"dot on the next line", "\n.b", false, ""},
        {"dot after blanks and tabs", "\n\t \t.b", false, ""},
        {"dot after 50 blanks", "\n" + blanks(50) + ".b", false, ""},
        {"dot after 51 blanks", "\n" + blanks(51) + ".b", true, "\n"},
        {"dot after an empty line", "\n\n.b", false, ""},
        {"dot after two empty lines", "\n\n\n.b", true, "\n\n"},
        {"dot after an empty line with blanks", "\n  \n.b", true, "\n"},
        {"else", "\nelse {", false, ""},
        {"else followed directly by a brace", "\nelse{", false, ""},
        {"elif", "\nelif x", false, ""},
        {"except", "\nexcept {", false, ""},
        {"finally at the end of the text", "\nfinally", false, ""},
        {"indented else", "\n    else", false, ""},
        {"else after an empty line", "\n\nelse", false, ""},
        {"else after two empty lines", "\n\n\nelse", true, "\n\n"},
        {"else after a comment line", "\n# c\nelse", true, "\n"},
        {"word that begins with else", "\nelsewhere", true, "\n"},
        {"else with an underscore", "\nelse_", true, "\n"},
        {"finally with a digit", "\nfinally1", true, "\n"},
        {"eight word characters", "\nfinallyX", true, "\n"},
        {"prefix of a clause word", "\nels", true, "\n"},
        {"other word", "\nreturn", true, "\n"},
        {"upper-case clause word", "\nElse", true, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScanResult result = scan(c.text);
        EXPECT_EQ(result.produced, c.produced);
        if (c.produced) {
            EXPECT_EQ(result.token, c.token);
        }
        // Checked for the cases without a token too, since look-ahead also runs before the scanner
        // declines.
        EXPECT_FALSE(result.skipped_after_consuming) << "look-ahead must not skip";
    }
}

TEST(NewlineScanner, ProducesNothingWhereTheParserTakesNoSeparator) {
    // The same text yields "\n" in the table above, so the valid flag alone makes the difference.
    EXPECT_FALSE(scan("\nx", false).produced);
    EXPECT_FALSE(scan("\r\n", false).produced);
}

TEST(NewlineScanner, KeepsNoState) {
    // The state pointer is null, so the other entry points have to accept null as their first
    // argument.
    EXPECT_EQ(tree_sitter_morvel_external_scanner_create(), nullptr);
    char buffer[TREE_SITTER_SERIALIZATION_BUFFER_SIZE] = {};
    EXPECT_EQ(tree_sitter_morvel_external_scanner_serialize(nullptr, buffer), 0u);
    tree_sitter_morvel_external_scanner_deserialize(nullptr, buffer, 0);
    // A null buffer with length 0 is how the runtime resets a scanner when there is no earlier
    // external token.
    tree_sitter_morvel_external_scanner_deserialize(nullptr, nullptr, 0);
    tree_sitter_morvel_external_scanner_destroy(nullptr);
}

struct ParseCase {
    const char* label;
    std::string source;
    const char* expected;
};

// The separator does not show in these trees. Two statement nodes mean that the line break
// separated; a single chained or if_expr node means that it was taken as a continuation.
constexpr const char* kTwoNames = "(source_file (statement (identifier)) (statement (identifier)))";
constexpr const char* kMemberChain =
    "(source_file (statement (chained (identifier) (getattr attribute: (identifier)))))";
constexpr const char* kIfElse =
    "(source_file (statement (if_expr condition: (identifier) consequence: (block (statement (identifier))) "
    "(else_clause body: (block (statement (identifier)))))))";

TEST(NewlineScanner, SeparatesStatementsInWholeParses) {
    // Here the real lexer and parse tables decide when the scanner is asked. A trailing line break
    // must add no node, so "a\r\nb\r\n" expects the same tree as "a\r\nb".
    const ParseCase cases[] = {
        {"carriage return and line feed", "a\r\nb", kTwoNames},
        {"carriage return alone", "a\rb", kTwoNames},
        {"blanks before the line break", "a  \t\nb", kTwoNames},
        {"dot after carriage return and line feed", "a\r\n.b", kMemberChain},
        {"dot after tabs", "a\n\t\t.b", kMemberChain},
        {"dot after 50 blanks", "a\n" + blanks(50) + ".b", kMemberChain},
        {"else after carriage return and line feed", "if a { b }\r\nelse { c }", kIfElse},
        {"trailing carriage return and line feed", "a\r\nb\r\n", kTwoNames},
        {"text ending in a comment without a line break", "a\nb # c",
         "(source_file (statement (identifier)) (statement (identifier)) (comment))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto tree = grammar_test::parse(c.source);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(grammar_test::node_string(ts_tree_root_node(tree.get())), c.expected);
    }
}

// With one blank fewer the same text parses as kMemberChain in the test above.
TEST(NewlineScanner, FiftyOneBlanksBeforeADotEndTheStatement) {
    // The dot then starts a statement, which no rule allows.
    const auto tree = grammar_test::parse("a\n" + blanks(51) + ".b");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get())));
}

}  // namespace newline_scanner_test
