// Helpers shared by the grammar tests: parsing with the morvel language, tree printing,
// error lookup without recursion, and paths of the files checked in beside the grammar.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "syntax/grammar_language.h"
#include "syntax/tree_sitter_handles.h"

namespace grammar_test {

using Tree = morvel::frontend::OwnedTree;

inline Tree parse(std::string_view text) {
    morvel::frontend::OwnedParser parser = morvel::frontend::new_morvel_parser();
    if (!parser) return nullptr;
    return morvel::frontend::parse_text(*parser, text);
}

inline std::string node_string(TSNode node) {
    char* text = ts_node_string(node);
    std::string out(text);
    std::free(text);
    return out;
}

// Collapses whitespace so expected trees may be written over several indented lines.
inline std::string normalize_sexp(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space) {
            if (!out.empty() && out.back() != ' ' && out.back() != '(') out += ' ';
            continue;
        }
        if (c == ')' && !out.empty() && out.back() == ' ') out.pop_back();
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The first ERROR or MISSING node in pre-order, found with a cursor (no recursion).
inline std::optional<TSNode> first_error(const TSTree* tree) {
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
    std::optional<TSNode> found;
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        if (ts_node_is_error(node) || ts_node_is_missing(node)) {
            found = node;
            break;
        }
        if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(&cursor)) continue;
        bool moved = false;
        while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
            if (!ts_tree_cursor_goto_parent(&cursor)) break;
        }
        if (!moved) break;
    }
    ts_tree_cursor_delete(&cursor);
    return found;
}

// The folder of the grammar sources, found from this file's place in the tree.
inline std::filesystem::path grammar_dir() {
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "grammar";
}

inline std::filesystem::path corpus_dir() { return std::filesystem::path(__FILE__).parent_path() / "corpus"; }

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace grammar_test
