// Owned tree-sitter parsers and trees, and parsing a whole text with the morvel grammar.
#pragma once

#include <memory>
#include <string_view>

#include <tree_sitter/api.h>

namespace morvel::frontend {

struct ParserDeleter {
    void operator()(TSParser* parser) const noexcept { ts_parser_delete(parser); }
};
using OwnedParser = std::unique_ptr<TSParser, ParserDeleter>;

struct TreeDeleter {
    void operator()(TSTree* tree) const noexcept { ts_tree_delete(tree); }
};
using OwnedTree = std::unique_ptr<TSTree, TreeDeleter>;

// A parser set to the morvel grammar; null when the tree-sitter runtime refuses the language
// or cannot make a parser.
OwnedParser new_morvel_parser();

// Parses `source` from scratch (no previous tree) through a read callback, so the text needs
// no terminating NUL. Null when the parser gives no tree. The caller keeps `source` below
// 4 GiB: the parser counts bytes in 32 bits.
OwnedTree parse_text(TSParser& parser, std::string_view source);

}  // namespace morvel::frontend
