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
// A text with syntax errors is parsed again with the recovery language, whose error recovery
// is the one the syntax-error reports are written against; the parser is left set to the
// language it had. So a tree with an error belongs to tree_sitter_morvel_recovery(), any
// other tree to the parser's language: read node kinds through the node's own language.
OwnedTree parse_text(TSParser& parser, std::string_view source);

}  // namespace morvel::frontend
