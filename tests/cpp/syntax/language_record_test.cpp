// The generated language record and the committed grammar description: the figures a faithful
// transcription of the grammar reproduces, read through the runtime API and the record itself.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>
// The record's layout, for the figures the runtime API does not expose.
#include "../../../grammar/src/tree_sitter/parser.h"

#include "grammar_test_support.h"
#include "syntax/grammar_description.h"
#include "syntax/grammar_language.h"
#include "syntax/json_document.h"

extern "C" {
// These tests pin the generated parser tables and the grammar description to fixed figures and
// names, so an unintended change to either shows up. The language record is read twice, through
// the runtime API and through the struct's own fields, and the two views must agree. The
// description is then checked as a file, as the copy embedded in the build, and as parsed JSON.
// `kRuleOrder` ties the halves together, since its visible names must be symbols of the record and
// the whole list must match the JSON. An intended grammar change means updating figures in several
// tests at once.
void* tree_sitter_morvel_external_scanner_create(void);
// The scanner functions are declared only so that their addresses can be compared; no test here
// calls them. The signatures must match the function pointer types in the record, or the
// comparisons do not compile.
bool tree_sitter_morvel_external_scanner_scan(void*, TSLexer*, const bool*);
unsigned tree_sitter_morvel_external_scanner_serialize(void*, char*);
void tree_sitter_morvel_external_scanner_deserialize(void*, const char*, unsigned);
void tree_sitter_morvel_external_scanner_destroy(void*);
}

namespace language_record_test {

using morvel::frontend::JsonDocument;

// Field ids start at 1, so the name of field id stands at index id - 1, and the alphabetical order
// is part of what is checked. The fixed size of 22 makes an extra name a compile error, while a
// missing one would leave an empty view at the end and fail the comparison.
constexpr std::array<std::string_view, 22> kFieldNames = {
    "attr",      "attribute", "binding",     "body",      "condition",   "consequence", "default", "enum_name",
    "fields",    "guard",     "handler",     "key",       "method",      "method_name", "name",    "namespace",
    "op_symbol", "struct_name", "type",      "type_params", "value",     "variant_name",
};

// Every rule, in the order the grammar defines them.
constexpr std::array<std::string_view, 184> kRuleOrder = {
    "source_file", "_statements", "_statement_separator", "statement", "block", "pragma_stmt", "pragma_arg",
    "pragma_qualified", "struct_stmt", "struct_implements", "struct_extends", "struct_field", "operator_symbol",
    "struct_method", "trait_stmt", "trait_extends", "decorator", "enum_stmt", "enum_variant", "union_stmt",
    "type_params", "union_variant", "union_field", "type_expr", "type_args", "assignment", "lvalue", "setattr",
    "unpack_target", "unpack_tuple", "unpack_sequence", "unpack_items", "_unpack_item", "while_stmt", "for_stmt",
    "return_stmt", "break_stmt", "continue_stmt", "try_stmt", "except_block", "except_clause", "except_pattern",
    "except_types", "finally_clause", "raise_stmt", "with_stmt", "with_binding", "if_expr", "elif_clause",
    "else_clause", "match_expr", "match_case", "_expression", "_null_coal", "null_coalesce", "_bool_or", "bool_or",
    "_bool_and", "bool_and", "_bool_not", "bool_not", "_comparison", "comparison", "comp_op", "_bit_or", "bit_or",
    "_bit_xor", "bit_xor", "_bit_and", "bit_and", "_shift", "shift", "shift_op", "_additive", "additive",
    "add_sub_op", "_multiplicative", "multiplicative", "mul_div_op", "_unary", "unary", "unary_op", "_exponent",
    "exponent", "_primary", "_atom", "group", "call", "chained", "_member", "getattr", "callattr", "call_member",
    "index", "fullslice", "_slice_expr", "slice_range", "nd_recursion", "nd_map", "broadcast", "broadcast_op",
    "broadcast_nd_recursion", "broadcast_nd_map", "broadcast_if", "broadcast_binary", "bcast_op",
    "broadcast_unary", "bcast_unary_op", "arguments", "_params", "args_kwargs", "args", "kwargs", "kwarg",
    "lambda_expr", "lambda_params", "lambda_param", "variadic_param", "bracket_list", "bracket_dict",
    "bracket_dict_items", "_bracket_dict_entry", "colon_pair", "list_literal", "tuple_literal", "set_literal",
    "collection_items", "collection_item", "collection_spread", "dict_literal", "dict_from_iterable", "dict_items",
    "_dict_entry", "dict_pair", "dict_kwarg", "dict_spread", "pattern", "pattern_or", "_pattern_primary",
    "pattern_enum", "pattern_struct", "pattern_tuple", "pattern_items", "_pattern_item", "pattern_literal",
    "pattern_var", "pattern_wildcard", "pattern_star", "literal", "nd_empty_topos", "none", "true", "false",
    "number", "imaginary", "decimal", "float", "integer", "string", "_double_string", "_single_string",
    "_long_double_string", "_long_single_string", "escape_sequence", "fstring", "_fstring_double",
    "_fstring_single", "_long_fstring_double", "_long_fstring_single", "fstring_text_double",
    "fstring_text_single", "fstring_text_long_double", "fstring_text_long_single", "interpolation",
    "fstring_debug", "fstring_conversion", "format_spec", "bstring", "_bstring_double", "_bstring_single",
    "_long_bstring_double", "_long_bstring_single", "identifier", "comment",
};

const TSLanguage* language() { return tree_sitter_morvel(); }

TEST(LanguageRecord, RuntimeApiFigures) {
    const TSLanguage* lang = language();
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(ts_language_abi_version(lang), 15u);
    EXPECT_STREQ(ts_language_name(lang), "morvel");
    // The inlined pass-through rules have no symbols; their expansions take more states.
    EXPECT_EQ(ts_language_symbol_count(lang), 271u);
    // The state, symbol and field counts appear again in `RecordLayoutFigures`, so a regenerated
    // parser needs both places changed.
    EXPECT_EQ(ts_language_state_count(lang), 1733u);
    EXPECT_EQ(ts_language_field_count(lang), 22u);

    const TSLanguageMetadata* metadata = ts_language_metadata(lang);
    // The metadata is dereferenced next, so a null pointer has to end the test here.
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->major_version, 0);
    EXPECT_EQ(metadata->minor_version, 1);
    EXPECT_EQ(metadata->patch_version, 1);

    // Starting from 99 proves that the call writes the count; with a start value of 0 the check
    // would pass even if nothing were written.
    uint32_t supertype_count = 99;
    ts_language_supertypes(lang, &supertype_count);
    EXPECT_EQ(supertype_count, 0u);
}

TEST(LanguageRecord, RecordLayoutFigures) {
    const TSLanguage* lang = language();
    EXPECT_EQ(lang->abi_version, 15u);
    EXPECT_EQ(lang->symbol_count, 271u);
    // Tokens take the symbols 0 to 106, with the end of input first and the external token last.
    // The other 164 of the 271 symbols, 107 to 270, belong to rules.
    EXPECT_EQ(lang->token_count, 107u);
    EXPECT_EQ(lang->external_token_count, 1u);
    EXPECT_EQ(lang->alias_count, 0u);
    EXPECT_EQ(lang->state_count, 1733u);
    // The first 119 states have full rows in the parse table; the remaining 1614 are kept in the
    // compact form for small states.
    EXPECT_EQ(lang->large_state_count, 119u);
    EXPECT_EQ(lang->production_id_count, 32u);
    EXPECT_EQ(lang->field_count, 22u);
    EXPECT_EQ(lang->max_alias_sequence_length, 8u);
    // Symbol 1 is `identifier`, the grammar's word token. Text is first read as an identifier, and
    // `keyword_lex_fn` then decides whether it is a keyword, which is why both entries must be
    // set.
    EXPECT_EQ(lang->keyword_capture_token, 1u);
    EXPECT_NE(lang->keyword_lex_fn, nullptr);
    // This agrees with the empty "reserved" member that the description test expects.
    EXPECT_EQ(lang->max_reserved_word_set_size, 0u);
    EXPECT_EQ(lang->supertype_count, 0u);
}

// Comparing addresses shows that the record is wired to the scanner functions linked into this
// program, which equal names alone would not prove.
TEST(LanguageRecord, ExternalScannerIsOurs) {
    const TSLanguage* lang = language();
    EXPECT_EQ(lang->external_scanner.create, &tree_sitter_morvel_external_scanner_create);
    EXPECT_EQ(lang->external_scanner.destroy, &tree_sitter_morvel_external_scanner_destroy);
    EXPECT_EQ(lang->external_scanner.scan, &tree_sitter_morvel_external_scanner_scan);
    EXPECT_EQ(lang->external_scanner.serialize, &tree_sitter_morvel_external_scanner_serialize);
    EXPECT_EQ(lang->external_scanner.deserialize, &tree_sitter_morvel_external_scanner_deserialize);
    // The map is indexed on the next line, so it must not be null.
    ASSERT_NE(lang->external_scanner.symbol_map, nullptr);
    // The map turns the scanner's own token index into a symbol of the language. With one external
    // token only index 0 is valid, and it leads to 106, the `_newline` symbol.
    EXPECT_EQ(lang->external_scanner.symbol_map[0], 106u);
}

TEST(LanguageRecord, FieldNamesInIdOrder) {
    const TSLanguage* lang = language();
    // The loop starts at 1 because id 0 means "no field".
    for (uint32_t id = 1; id <= kFieldNames.size(); ++id) {
        const char* name = ts_language_field_name_for_id(lang, static_cast<TSFieldId>(id));
        // A null name must stop the test, since the comparison below reads it as a C string.
        ASSERT_NE(name, nullptr) << "field id " << id;
        EXPECT_EQ(name, kFieldNames[id - 1]) << "field id " << id;
        const std::string owned(kFieldNames[id - 1]);
        // The reverse lookup must give back the same id, so the names are both in the right order
        // and findable.
        EXPECT_EQ(ts_language_field_id_for_name(lang, owned.data(), static_cast<uint32_t>(owned.size())), id);
    }
    // Id 23 is one past the last field and must give null, which confirms that no unlisted field
    // follows.
    EXPECT_EQ(ts_language_field_name_for_id(lang, 23), nullptr);
}

TEST(LanguageRecord, WordAndSeparatorSymbols) {
    const TSLanguage* lang = language();
    EXPECT_STREQ(ts_language_symbol_name(lang, 0), "end");
    // This is the token that `keyword_capture_token` refers to and that the description names as
    // its "word".
    EXPECT_STREQ(ts_language_symbol_name(lang, 1), "identifier");
    EXPECT_EQ(ts_language_symbol_type(lang, 1), TSSymbolTypeRegular);
    EXPECT_STREQ(ts_language_symbol_name(lang, 106), "_newline");
    // Hidden rules are auxiliary symbols: they never appear as nodes.
    EXPECT_EQ(ts_language_symbol_type(lang, 106), TSSymbolTypeAuxiliary);
    // The start rule comes right after the tokens.
    EXPECT_EQ(ts_language_symbol_for_name(lang, "source_file", 11, true), 107);
}

TEST(LanguageRecord, KeywordsAreAnonymousTokens) {
    const TSLanguage* lang = language();
    for (std::string_view word : {"while", "struct", "not", "op", "abs", "dict"}) {
        const std::string owned(word);
        const TSSymbol symbol =
            ts_language_symbol_for_name(lang, owned.data(), static_cast<uint32_t>(owned.size()), false);
        // A lookup that fails gives 0, which would pass the bound of 107 below, so it is ruled out
        // first.
        EXPECT_NE(symbol, 0) << word;
        EXPECT_LT(symbol, 107) << word << " is a token";
        // The type separates a literal token from a rule: keywords have no named node of their
        // own, unlike the literals in the next test.
        EXPECT_EQ(ts_language_symbol_type(lang, symbol), TSSymbolTypeAnonymous) << word;
    }
}

TEST(LanguageRecord, WholeLiteralRulesAreNamedTokens) {
    const TSLanguage* lang = language();
    // These rules consist of one literal each, so the generator makes the rule itself the token.
    // They are looked up as named symbols, and still lie below 107, where a rule with a body would
    // not.
    for (std::string_view kind : {"break_stmt", "continue_stmt", "pattern_wildcard", "nd_empty_topos", "none", "true",
                                  "false"}) {
        const std::string owned(kind);
        const TSSymbol symbol =
            ts_language_symbol_for_name(lang, owned.data(), static_cast<uint32_t>(owned.size()), true);
        EXPECT_NE(symbol, 0) << kind;
        EXPECT_LT(symbol, 107) << kind << " is a token";
    }
    // "=" serves other rules too, so `fstring_debug` stays a rule over the anonymous token.
    EXPECT_GE(ts_language_symbol_for_name(lang, "fstring_debug", 13, true), 107);
    EXPECT_NE(ts_language_symbol_for_name(lang, "=", 1, false), 0);
}

TEST(LanguageRecord, NamedKindsOfVisibleRules) {
    const TSLanguage* lang = language();
    std::vector<std::string_view> visible;
    for (std::string_view rule : kRuleOrder) {
        // Names with a leading underscore are hidden rules. They are either auxiliary symbols,
        // like `_newline`, or inlined and without any symbol, so looking them up as visible kinds
        // would fail.
        if (!rule.starts_with('_')) visible.push_back(rule);
    }
    for (std::string_view rule : visible) {
        const std::string owned(rule);
        const TSSymbol symbol =
            ts_language_symbol_for_name(lang, owned.data(), static_cast<uint32_t>(owned.size()), true);
        // Going on after a failed lookup would test the type of symbol 0, the end of input,
        // instead of the rule's.
        ASSERT_NE(symbol, 0) << rule;
        EXPECT_EQ(ts_language_symbol_type(lang, symbol), TSSymbolTypeRegular) << rule;
    }
}

TEST(GrammarDescription, CommittedFileHasTheGeneratorLayout) {
    const auto text = grammar_test::read_file(grammar_test::grammar_dir() / "src" / "grammar.json");
    ASSERT_TRUE(text.has_value()) << "grammar/src/grammar.json not readable";
    // The size is in bytes and `read_file` opens the file in binary mode, so a checkout that
    // turned line feeds into CR LF would fail here.
    EXPECT_EQ(text->size(), 101759u);
    EXPECT_TRUE(text->starts_with("{\n  \"$schema\": "));
    EXPECT_TRUE(text->ends_with("\n}")) << "no trailing newline after the closing brace";
}

TEST(GrammarDescription, EmbeddedTextMatchesTheCommittedFile) {
    const auto text = grammar_test::read_file(grammar_test::grammar_dir() / "src" / "grammar.json");
    ASSERT_TRUE(text.has_value());
    // Byte for byte: a stale embedded copy would derive stale keyword sets.
    EXPECT_TRUE(morvel::frontend::grammar_description() == *text)
        << "the build embedded something other than grammar/src/grammar.json";
    EXPECT_EQ(morvel::frontend::grammar_description().size(), 101759u);
}

TEST(GrammarDescription, MembersAndRulesInOrder) {
    auto document = JsonDocument::parse(morvel::frontend::grammar_description());
    ASSERT_TRUE(document.ok());
    const auto root = document->root();
    ASSERT_TRUE(root.is_object());
    const std::vector<std::string_view> expected_members = {
        "$schema", "name", "word", "rules", "extras", "conflicts",
        "precedences", "externals", "inline", "supertypes", "reserved",
    };
    std::vector<std::string_view> members;
    // The names are gathered by position, so the comparison covers the order of the members and
    // would also catch an added one.
    for (uint32_t i = 0; i < root.size(); ++i) members.push_back(root.key(i));
    EXPECT_EQ(members, expected_members);

    EXPECT_EQ(root.find("name")->text(), "morvel");
    EXPECT_EQ(root.find("word")->text(), "identifier");
    EXPECT_EQ(root.find("conflicts")->size(), 9u);
    // One external token here corresponds to the `external_token_count` of 1 in the record.
    EXPECT_EQ(root.find("externals")->size(), 1u);
    EXPECT_EQ(root.find("extras")->size(), 2u);
    for (std::string_view empty : {"precedences", "supertypes", "reserved"}) {
        EXPECT_EQ(root.find(empty)->size(), 0u) << empty;
    }
    // The pass-through rules: the levels of the expression tower, loosest first, then the others.
    const auto inlined = *root.find("inline");
    std::vector<std::string_view> inlined_names;
    // The inlined names are array elements, not keys, so they are read with `element(i).text()`.
    // The order is compared too, so a rule added to the grammar's inline list must be added at the
    // same position below.
    for (uint32_t i = 0; i < inlined.size(); ++i) inlined_names.push_back(inlined.element(i).text());
    const std::vector<std::string_view> expected_inlined = {
        "_expression", "_null_coal", "_bool_or", "_bool_and", "_bool_not", "_comparison",
        "_bit_or", "_bit_xor", "_bit_and", "_shift", "_additive", "_multiplicative", "_unary", "_exponent",
        "_primary", "_statements", "_statement_separator", "_member", "_slice_expr", "_params",
        "_bracket_dict_entry", "_dict_entry", "_pattern_primary", "_pattern_item", "_fstring_double",
        "_fstring_single", "_long_fstring_double", "_long_fstring_single", "_bstring_double", "_bstring_single",
    };
    EXPECT_EQ(inlined_names, expected_inlined);

    const auto rules = *root.find("rules");
    // The sizes must match before the loop, because it runs to `rules.size()` and uses the same
    // index into `kRuleOrder`.
    ASSERT_EQ(rules.size(), kRuleOrder.size());
    // Each position is compared by itself, so a failure names the first rule out of place; one
    // inserted rule shifts those after it.
    for (uint32_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules.key(i), kRuleOrder[i]) << "rule " << i;
}

}  // namespace language_record_test
