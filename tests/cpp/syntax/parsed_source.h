// A source text parsed with the morvel grammar the way the engine parses it (parse_text: texts
// with syntax errors through the recovery language), owning its parser and tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "syntax/grammar_language.h"
#include "syntax/tree_sitter_handles.h"

namespace syntax_test {

class ParsedSource {
public:
    explicit ParsedSource(std::string_view text)
        : text_(text), parser_(morvel::frontend::new_morvel_parser().release()) {
        if (parser_) tree_.reset(morvel::frontend::parse_text(*parser_, text_).release());
    }

    bool ok() const { return tree_ != nullptr; }
    TSNode root() const { return ts_tree_root_node(tree_.get()); }
    std::string_view text() const { return text_; }

private:
    struct ParserDeleter {
        void operator()(TSParser* parser) const { ts_parser_delete(parser); }
    };
    struct TreeDeleter {
        void operator()(TSTree* tree) const { ts_tree_delete(tree); }
    };

    std::string text_;
    std::unique_ptr<TSParser, ParserDeleter> parser_;
    std::unique_ptr<TSTree, TreeDeleter> tree_;
};

}  // namespace syntax_test
