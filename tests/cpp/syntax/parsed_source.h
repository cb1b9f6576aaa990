// A source text parsed with the morvel grammar, owning its parser and tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "syntax/grammar_language.h"

namespace syntax_test {

class ParsedSource {
public:
    explicit ParsedSource(std::string_view text) : text_(text), parser_(ts_parser_new()) {
        if (ts_parser_set_language(parser_.get(), tree_sitter_morvel())) {
            tree_.reset(ts_parser_parse_string(parser_.get(), nullptr, text_.data(),
                                               static_cast<uint32_t>(text_.size())));
        }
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
