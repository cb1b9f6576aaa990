// Helpers of the statement conversion tests: table rows of source and expected debug text,
// the error text that a failing source gives, one converter applied directly to a chosen
// node (for inputs the grammar never produces), and builders of the statement IR shapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include "convert_test_support.h"
#include "ir/ir_debug_text.h"
#include "lower/converter.h"

namespace statement_test {

struct Row {
    const char* label;
    std::string source;
    std::string expected;
};

// Every row's single statement converts to its expected debug text.
inline void expect_statements(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(convert_test::convert_statement(row.source), row.expected) << row.label;
}

// The text a failing conversion gives, for building expectations from a part that fails.
inline std::string error_text(std::string_view message) { return "error: " + std::string(message); }

// A literal that parses but fails to convert (a based integer beyond 64 bits), and a second
// one with a different message, so tests can tell which failing part was reported.
inline const std::string kBadNumber = "0xFFFFFFFFFFFFFFFFFF";
inline const std::string kOtherBadNumber = "0b11111111111111111111111111111111111111111111111111111111111111111";

// The error that a failing source gives on its own.
inline std::string error_of(std::string_view source) { return convert_test::convert_statement(source); }

// The first node of `kind` in pre-order, found with a cursor.
inline std::optional<TSNode> find_node(TSNode root, std::string_view kind) {
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    std::optional<TSNode> found;
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        if (ts_node_type(node) == kind) {
            found = node;
            break;
        }
        if (ts_tree_cursor_goto_first_child(&cursor)) continue;
        bool moved = false;
        while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
            if (!ts_tree_cursor_goto_parent(&cursor)) break;
        }
        if (!moved) break;
    }
    ts_tree_cursor_delete(&cursor);
    return found;
}

// Applies `converter` to the first node of `kind` in `source`: the debug text of the result,
// or "error: " and the message.
inline std::string apply_converter(morvel::frontend::ConverterFn converter, std::string_view source,
                                   std::string_view kind) {
    convert_test::Tree tree = convert_test::parse(source);
    if (!tree) return "<no tree>";
    std::optional<TSNode> node = find_node(ts_tree_root_node(tree.get()), kind);
    if (!node) return "<no node of kind " + std::string(kind) + ">";
    morvel::frontend::Converter context(source);
    auto result = converter(context, *node, morvel::frontend::KindArgs{});
    if (!result.ok()) return error_text(result.error().message);
    return morvel::ir::ir_debug_text(result.value());
}


// Builders of expected debug texts for the statement shapes.
namespace shapes {

using namespace convert_test::dbg;

inline std::string list(std::initializer_list<std::string> items) { return "List([" + join(items) + "])"; }

// SetLocals [targets, value, Bool unpack] at the given bytes.
inline std::string set_locals(std::string targets, std::string value, bool unpack, unsigned long long start,
                              unsigned long long end) {
    return op("SetLocals", {std::move(targets), std::move(value), boolean(unpack)}, start, end);
}

// SetLocals [Tuple [target], value, Bool false]: an assignment to one name.
inline std::string assign(std::string target, std::string value, unsigned long long start, unsigned long long end) {
    return set_locals(tuple({std::move(target)}), std::move(value), false, start, end);
}

inline std::string block(std::initializer_list<std::string> items, unsigned long long start, unsigned long long end) {
    return op("OpBlock", items, start, end);
}

}  // namespace shapes

}  // namespace statement_test
