// The two languages of the grammar: the main one, whose pass-through rules are inlined, and the
// recovery one, the same rules without inlining, which parses texts with syntax errors. A text
// without errors must give the same tree, token for token, with either; parse_text picks the
// recovery language exactly when the main one finds an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>
// The record's layout, for the figures the runtime API does not expose.
#include "../../../grammar/src/tree_sitter/parser.h"

#include "grammar_test_support.h"
#include "syntax/grammar_language.h"
#include "syntax/tree_sitter_handles.h"

extern "C" {
// Declared for its address alone: a test below checks that the recovery language points to its own
// scan function.
bool tree_sitter_morvel_recovery_external_scanner_scan(void*, TSLexer*, const bool*);
}

namespace {

using morvel::frontend::OwnedParser;
using morvel::frontend::OwnedTree;

OwnedParser parser_for(const TSLanguage* language) {
    OwnedParser parser(ts_parser_new());
    // Fails when the runtime does not support the language's ABI version. Callers see this as a
    // null parser.
    if (!ts_parser_set_language(parser.get(), language)) return nullptr;
    return parser;
}

// Passing no old tree makes this a full parse, and the explicit length means that the view needs
// no terminator. A tree does not depend on the parser that made it, so it may be returned after
// the parser is gone.
OwnedTree parse_with(const TSLanguage* language, std::string_view text) {
    OwnedParser parser = parser_for(language);
    if (!parser) return nullptr;
    return OwnedTree(ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
}

// Every node the API shows (named and anonymous, extras included) with its field and byte range,
// one line per node, children indented under their parent.
void dump(TSTreeCursor& cursor, int depth, std::string& out) {
    // Expects the cursor on the node to print and leaves it there on return, which the sibling
    // loop of the calling level relies on. Recursion goes as deep as the tree.
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    out.append(static_cast<size_t>(depth), ' ');
    if (const char* field = ts_tree_cursor_current_field_name(&cursor)) out.append(field).append(": ");
    // Quotes keep an anonymous token apart from a named node with the same name.
    out.append(ts_node_is_named(node) ? ts_node_type(node) : "\"" + std::string(ts_node_type(node)) + "\"");
    out.append(" " + std::to_string(ts_node_start_byte(node)) + "-" + std::to_string(ts_node_end_byte(node)));
    // Missing nodes are inserted by error recovery and have no width, so the byte range alone
    // would not reveal them.
    if (ts_node_is_missing(node)) out.append(" missing");
    out.push_back('\n');
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do dump(cursor, depth + 1, out);
        while (ts_tree_cursor_goto_next_sibling(&cursor));
        // The loop ends on the last child, so the cursor has to climb back before the caller asks
        // for the next sibling.
        ts_tree_cursor_goto_parent(&cursor);
    }
}

std::string dump(const TSTree* tree) {
    std::string out;
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
    dump(cursor, 0, out);
    ts_tree_cursor_delete(&cursor);
    return out;
}

// Texts where inlining could change a tree: operators whose precedence meets a prefix operator,
// lambdas against groups and calls, unpacking, broadcasts and the ND operators inside them.
const char* const kTrickyTexts[] = {
    "f = (a, b = 1, *rest) => { a + b }\ng = () => { 0 }\nh = (*xs) => { xs }",
    "(a, (b, *c)), d = xs\na, b = divmod(x, 7)\nfor (k, v) in pairs { k }",
    "y = ((a + b) * (c - d)) ** -e ** 2\nz = -x ** 2 - -3 + ~b\nw = a ** -b ** c",
    "r = report(items, limit=3, sort=True, key=(x) => { x.value * 2 })\ns = g((a), (b) => { b }, c=(d))",
    "t = tuple(1, *xs)\nd = {\"k\": xs[1:3], **extra}\ne = dict((1, 2), k=3, **m)\nq = [1, [2], (3)]",
    "a = xs.[- 1].[abs].[if > 0].[~> f]\nb = xs.[(w) => { w }].[if not].[-]\nc = xs.[1:2].[+ ys]",
    "p = xs.[~> a + y].[~> a or y].[~~ (v) => { v } or y].[~~ (v) => { v }]\nq = ~> a or y",
    "p = ~> f(x) + 1 ** ~~ (v) => { v }\nq = xs.[~> o.m * 2].[~~ g(1)].[~> (a)]\nr = -~> a ** 2",
    "ok = not a < b <= c and d not in e or f is not None ?? g\nm = a | b ^ c & d << 2 >> 1 // 3 % 4",
    "o.a.b(1).c[2](3).d = 5\nx = o\n  .m()\n  .n\nreturn x; break; continue",
    "v = if a { 1 } elif b { 2 } else { 3 }\nw = match p { (1, *r) => { r } -1 | 0 => { s } _ => { f\"{x!r:>4} {y=}\" } }",
};

TEST(RecoveryLanguage, FiguresOfTheRulesWithoutInlining) {
    // These numbers describe the generated tables. Regenerating the parser after a grammar change
    // can shift them, and then they have to be updated together with it.
    const TSLanguage* lang = tree_sitter_morvel_recovery();
    ASSERT_NE(lang, nullptr);
    EXPECT_NE(lang, tree_sitter_morvel());
    EXPECT_STREQ(ts_language_name(lang), "morvel_recovery");
    EXPECT_EQ(lang->abi_version, 15u);
    EXPECT_EQ(lang->symbol_count, 301u);
    EXPECT_EQ(lang->token_count, 107u);
    EXPECT_EQ(lang->state_count, 933u);
    EXPECT_EQ(lang->large_state_count, 131u);
    EXPECT_EQ(lang->production_id_count, 32u);
    EXPECT_EQ(lang->field_count, 22u);
    EXPECT_EQ(lang->external_token_count, 1u);
    // External index 0 maps to symbol 106, the last of the 107 tokens, which are numbered 0 to
    // 106.
    EXPECT_EQ(lang->external_scanner.symbol_map[0], 106u);
    EXPECT_EQ(lang->external_scanner.scan, &tree_sitter_morvel_recovery_external_scanner_scan);
}

TEST(RecoveryLanguage, SameNodeKindsAndFieldIdsAsTheMainLanguage) {
    const TSLanguage* main = tree_sitter_morvel();
    const TSLanguage* recovery = tree_sitter_morvel_recovery();
    // Symbol 0 is the end of input in both languages, so the loop starts at 1.
    for (TSSymbol symbol = 1; symbol < ts_language_symbol_count(main); ++symbol) {
        const TSSymbolType type = ts_language_symbol_type(main, symbol);
        // Auxiliary symbols never appear as nodes in a tree, so the two languages may differ in
        // them.
        if (type == TSSymbolTypeAuxiliary) continue;
        const std::string name = ts_language_symbol_name(main, symbol);
        // Looked up by name because the symbol numbers of the two languages need not agree. The
        // last argument keeps named kinds apart from tokens with the same text, and 0 means not
        // found.
        const TSSymbol other = ts_language_symbol_for_name(recovery, name.data(), static_cast<uint32_t>(name.size()),
                                                           type == TSSymbolTypeRegular);
        EXPECT_NE(other, 0) << name;
    }
    // Fields are compared by id, unlike symbols: a field id taken from one language must mean the
    // same field in the other. Ids start at 1, so the loop includes the count itself.
    ASSERT_EQ(ts_language_field_count(main), ts_language_field_count(recovery));
    for (TSFieldId id = 1; id <= ts_language_field_count(main); ++id) {
        EXPECT_STREQ(ts_language_field_name_for_id(main, id), ts_language_field_name_for_id(recovery, id));
    }
}

TEST(RecoveryLanguage, TrickyTextsGiveTheSameTreeWithBothLanguages) {
    for (const char* text : kTrickyTexts) {
        SCOPED_TRACE(text);
        const OwnedTree main = parse_with(tree_sitter_morvel(), text);
        const OwnedTree recovery = parse_with(tree_sitter_morvel_recovery(), text);
        ASSERT_TRUE(main && recovery);
        // Keeps the list to valid texts, since the equality promised between the languages covers
        // only those.
        EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(main.get())));
        EXPECT_EQ(dump(main.get()), dump(recovery.get()));
    }
}

TEST(RecoveryLanguage, PrefixOperatorsAgainstPowerKeepTheirTrees) {
    // A prefix operator binds looser than a power on its right, tighter than one on its left;
    // an ND operator inside a broadcast takes the primary, not the whole operation.
    const struct {
        const char* text;
        // In the first tree the unary node spans 5-12 and holds the exponent 6-12, so the text
        // reads as a ** (-(b ** c)). In the second, nd_map ends at byte 7, so the addition is
        // outside it: (~> a) + y.
        const char* expected;
    } cases[] = {
        {"a ** -b ** c",
         "source_file 0-12\n statement 0-12\n  exponent 0-12\n   identifier 0-1\n   \"**\" 2-4\n   unary 5-12\n"
         "    unary_op 5-6\n     \"-\" 5-6\n    exponent 6-12\n     identifier 6-7\n     \"**\" 8-10\n"
         "     identifier 11-12\n"},
        {"x.[~> a + y]",
         "source_file 0-12\n statement 0-12\n  chained 0-12\n   identifier 0-1\n   broadcast 1-12\n    \".[\" 1-3\n"
         "    broadcast_op 3-11\n     additive 3-11\n      nd_map 3-7\n       \"~>\" 3-5\n       identifier 6-7\n"
         "      add_sub_op 8-9\n       \"+\" 8-9\n      identifier 10-11\n    \"]\" 11-12\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The main language is enough here, as both shapes also occur in kTrickyTexts, where the
        // two languages are compared.
        const OwnedTree tree = parse_with(tree_sitter_morvel(), c.text);
        ASSERT_TRUE(tree);
        EXPECT_EQ(dump(tree.get()), c.expected);
    }
}

TEST(RecoveryLanguage, EveryProgramFixtureGivesTheSameTreeWithBothLanguages) {
    // Resolves to tests/programs from this source file's compiled-in path, so the source tree must
    // be present when the test runs.
    const auto root = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "programs";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mrv") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    // Without this a wrong path or a nearly empty directory would let the loop pass after checking
    // little or nothing.
    ASSERT_GE(files.size(), 50u) << "fixtures not found under " << root;
    size_t without_errors = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto text = grammar_test::read_file(file);
        ASSERT_TRUE(text.has_value());
        const OwnedTree main = parse_with(tree_sitter_morvel(), *text);
        const OwnedTree recovery = parse_with(tree_sitter_morvel_recovery(), *text);
        ASSERT_TRUE(main && recovery);
        const bool main_error = ts_node_has_error(ts_tree_root_node(main.get()));
        // The languages must agree on whether there is an error, but the shape of a tree with
        // errors may differ, so such files go no further.
        EXPECT_EQ(main_error, ts_node_has_error(ts_tree_root_node(recovery.get())));
        if (main_error) continue;
        ++without_errors;
        EXPECT_EQ(dump(main.get()), dump(recovery.get()));
    }
    // Guards against most fixtures being skipped above: with 50 files at least 26 must have had
    // their trees compared.
    EXPECT_GT(without_errors, files.size() / 2);
}

// Deterministic edits of the fixtures (a byte dropped, doubled or replaced by an operator or a
// bracket): most give texts with errors, some give other valid programs. Valid or not, the
// main language finds an error exactly when the recovery one does, and where neither does the
// two trees are the same.
TEST(RecoveryLanguage, EditedFixturesAgreeOnErrorsAndOnTrees) {
    const auto root = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "programs";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mrv") files.push_back(entry.path());
    }
    // Directory order is unspecified, and the generator below runs on from file to file, so
    // sorting is what makes the edits repeatable. Adding a fixture changes the edits of those
    // sorted after it.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    // Both parsers serve all the edits. Each parse passes no old tree, so nothing is reused from
    // the edit before.
    const OwnedParser main_parser = parser_for(tree_sitter_morvel());
    const OwnedParser recovery_parser = parser_for(tree_sitter_morvel_recovery());
    ASSERT_TRUE(main_parser && recovery_parser);
    const std::string_view inserts = "(),=[]{}-*~>.:;\n";
    uint32_t state = 12345;
    size_t valid = 0;
    size_t invalid = 0;
    for (const auto& file : files) {
        const auto text = grammar_test::read_file(file);
        ASSERT_TRUE(text.has_value());
        // An empty file has no byte to edit, and its size would be a zero divisor below.
        if (text->empty()) continue;
        for (int edit = 0; edit < 12; ++edit) {
            // A linear congruential step that wraps at 32 bits. The lowest bits of such a
            // generator repeat quickly, so the position and the replacement use higher ones. The
            // first step gives 3554416254; shifted right by 8 that is 13884438, so a 100-byte file
            // would lose byte 38.
            state = state * 1103515245u + 12345u;
            const size_t at = (state >> 8) % text->size();
            std::string edited = *text;
            // Twelve edits give each kind four turns per file. They work on bytes, so they may
            // split a UTF-8 sequence, and a replacement may equal the byte it replaces and leave
            // the text unchanged.
            switch (edit % 3) {
            case 0: edited.erase(at, 1); break;
            case 1: edited.insert(at, 1, edited[at]); break;
            default: edited[at] = inserts[(state >> 20) % inserts.size()]; break;
            }
            SCOPED_TRACE(file.string() + " edit at byte " + std::to_string(at));
            const auto length = static_cast<uint32_t>(edited.size());
            const OwnedTree main(ts_parser_parse_string(main_parser.get(), nullptr, edited.data(), length));
            const OwnedTree recovery(ts_parser_parse_string(recovery_parser.get(), nullptr, edited.data(), length));
            ASSERT_TRUE(main && recovery);
            const bool main_error = ts_node_has_error(ts_tree_root_node(main.get()));
            // An assertion, so the first disagreement ends the test, with the file and byte
            // position in the trace.
            ASSERT_EQ(main_error, ts_node_has_error(ts_tree_root_node(recovery.get())));
            if (main_error) {
                ++invalid;
                continue;
            }
            ++valid;
            ASSERT_EQ(dump(main.get()), dump(recovery.get()));
        }
    }
    // Puts the split between valid and invalid texts into the test report.
    RecordProperty("valid", static_cast<int>(valid));
    RecordProperty("invalid", static_cast<int>(invalid));
    // Both counts must be above zero, or one of the two outcomes was never exercised by the edits.
    EXPECT_GT(valid, 0u);
    EXPECT_GT(invalid, 0u);
}

TEST(RecoveryLanguage, ParseTextUsesTheRecoveryLanguageOnlyForErrors) {
    // One parser serves all the cases, so a language switch left behind by one text would affect
    // the next.
    OwnedParser parser = morvel::frontend::new_morvel_parser();
    ASSERT_TRUE(parser);
    const struct {
        const char* text;
        bool has_error;
    } cases[] = {
        {"x = 1 + 2\nf(x)", false},
        {"", false},
        {"1 +", true},
        {"x = (1,\n2, 3", true},
        {"function f(x) { x }", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const OwnedTree tree = morvel::frontend::parse_text(*parser, c.text);
        ASSERT_TRUE(tree);
        const TSNode root = ts_tree_root_node(tree.get());
        EXPECT_EQ(ts_node_has_error(root), c.has_error);
        // Languages are compared by address, which shows which of the two produced the tree. The
        // empty text has no error and therefore stays with the main language.
        EXPECT_EQ(ts_node_language(root), c.has_error ? tree_sitter_morvel_recovery() : tree_sitter_morvel());
        // The parser keeps its language for the next text.
        EXPECT_EQ(ts_parser_language(parser.get()), tree_sitter_morvel());
        if (c.has_error) {
            // The result must match a parse by a fresh recovery parser, so the failed attempt with
            // the main language leaves no trace in the tree.
            const OwnedTree direct = parse_with(tree_sitter_morvel_recovery(), c.text);
            EXPECT_EQ(grammar_test::node_string(root), grammar_test::node_string(ts_tree_root_node(direct.get())));
        }
    }
}

}  // namespace
