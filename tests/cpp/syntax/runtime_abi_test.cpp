#include "syntax/runtime_abi.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

namespace {

TEST(TreeSitterRuntime, LoadsLanguageAbi15) {
    auto abi = morvel::frontend::tree_sitter_runtime_abi();
    EXPECT_GE(abi.newest, 15u);
    EXPECT_LE(abi.oldest, 13u);
}

TEST(TreeSitterRuntime, ParserStartsWithoutLanguage) {
    // A parser with no language set refuses to parse rather than crashing.
    TSParser* parser = ts_parser_new();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(ts_parser_language(parser), nullptr);
    EXPECT_EQ(ts_parser_parse_string(parser, nullptr, "x", 1), nullptr);
    ts_parser_delete(parser);
}

}  // namespace
