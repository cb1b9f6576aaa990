// Helpers of the conversion tests: parse a text with the morvel grammar and convert it,
// giving the IR debug text or the conversion error; and small builders of expected debug
// texts, so table rows read like the IR shapes they stand for.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include "ir/debug_format.h"
#include "ir/ir_debug_text.h"
#include "lower/converter.h"
#include "lower/node_to_ir.h"
#include "syntax/grammar_language.h"
#include "syntax/tree_sitter_handles.h"

namespace convert_test {

using Tree = morvel::frontend::OwnedTree;

inline Tree parse(std::string_view text) {
    morvel::frontend::OwnedParser parser = morvel::frontend::new_morvel_parser();
    if (!parser) return nullptr;
    return morvel::frontend::parse_text(*parser, text);
}

// Marks a text the grammar rejects: conversion tables should only hold valid sources
// (error-recovery trees are tested on purpose, with `convert_any`).
inline constexpr std::string_view kSyntaxError = "<syntax error in test source>";

// Conversion of the whole text, syntax errors included: the Program's debug text, or
// "error: " and the message.
inline std::string convert_any(std::string_view source) {
    Tree tree = parse(source);
    if (!tree) return "<no tree>";
    auto result = morvel::frontend::node_to_ir(ts_tree_root_node(tree.get()), source);
    if (!result.ok()) return "error: " + result.error().message;
    return morvel::ir::ir_debug_text(result.value());
}

// As `convert_any`, for a text without syntax errors.
inline std::string convert_program(std::string_view source) {
    Tree tree = parse(source);
    if (!tree) return "<no tree>";
    if (ts_node_has_error(ts_tree_root_node(tree.get()))) return std::string(kSyntaxError);
    return convert_any(source);
}

// The debug text of the single statement of a valid text (or the error as above).
inline std::string convert_statement(std::string_view source) {
    std::string program = convert_program(source);
    const std::string_view prefix = "Program([";
    const std::string_view suffix = "])";
    if (program.size() < prefix.size() + suffix.size() || program.compare(0, prefix.size(), prefix) != 0)
        return program;
    return program.substr(prefix.size(), program.size() - prefix.size() - suffix.size());
}

// The first node of `kind` in pre-order (named or not), or a null node.
inline TSNode find_node(TSNode root, std::string_view kind) {
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    TSNode found{};
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        if (kind == ts_node_type(node)) {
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

// Runs one converter on the first node of `kind` in the parse of `source`, whatever that
// node's own kind converts with: a way to reach the messages of texts the grammar never
// hands to a converter. The debug text of the result, or "error: " and the message.
inline std::string convert_node_with(morvel::frontend::ConverterFn converter, std::string_view source,
                                     std::string_view kind, morvel::frontend::KindArgs args = {}) {
    Tree tree = parse(source);
    if (!tree) return "<no tree>";
    const TSNode node = find_node(ts_tree_root_node(tree.get()), kind);
    if (ts_node_is_null(node)) return "<no " + std::string(kind) + " node>";
    morvel::frontend::Converter cv(source);
    auto result = converter(cv, node, args);
    if (!result.ok()) return "error: " + result.error().message;
    return morvel::ir::ir_debug_text(result.value());
}

// One table row: a source text and what it must convert to.
struct Row {
    const char* label;
    std::string source;
    std::string expected;
};

// Each row's single statement against its expected debug text (or "error: " message).
inline void expect_statements(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(convert_statement(row.source), row.expected) << row.label << ": " << row.source;
}

// Builders of expected debug texts.
namespace dbg {

inline std::string join(std::initializer_list<std::string> items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// Quoted as the debug text quotes (escapes included).
inline std::string quoted(std::string_view text) {
    std::string out;
    morvel::ir::append_debug_quoted(out, text);
    return out;
}

inline std::string int_(long long value) { return "Int(" + std::to_string(value) + ")"; }
inline std::string flt(double value) {
    std::string out = "Float(";
    morvel::ir::append_debug_float(out, value);
    return out + ")";
}
inline std::string bytes(std::string_view raw) {
    std::string out = "Bytes(";
    morvel::ir::append_debug_byte_list(out, raw);
    return out + ")";
}
inline std::string decimal(std::string_view digits) { return "Decimal(" + quoted(digits) + ")"; }
inline std::string imaginary(std::string_view digits) { return "Imaginary(" + quoted(digits) + ")"; }
inline std::string str(std::string_view text) { return "String(" + quoted(text) + ")"; }
inline std::string ident(std::string_view name) { return "Identifier(" + quoted(name) + ")"; }
inline std::string boolean(bool value) { return value ? "Bool(true)" : "Bool(false)"; }
inline const std::string none = "None";
inline std::string ref(std::string_view name, long long start, long long end) {
    return "Ref(" + quoted(name) + ", " + std::to_string(start) + ", " + std::to_string(end) + ")";
}
inline std::string hidden_ref(std::string_view name) { return ref(name, -1, -1); }
inline std::string tuple(std::initializer_list<std::string> items) { return "Tuple([" + join(items) + "])"; }
inline std::string slice(const std::string& start, const std::string& stop, const std::string& step) {
    return "Slice { start: " + start + ", stop: " + stop + ", step: " + step + " }";
}
inline std::string broadcast(const std::string& target, const std::string& operator_, const std::string& operand,
                             std::string_view type) {
    return "Broadcast { target: " + (target == "None" ? target : "Some(" + target + ")") + ", operator: " + operator_ +
           ", operand: " + (operand == "None" ? operand : "Some(" + operand + ")") + ", broadcast_type: " +
           std::string(type) + " }";
}
inline std::string program(std::initializer_list<std::string> items) { return "Program([" + join(items) + "])"; }

inline std::string op_kw(std::string_view opcode, std::initializer_list<std::string> args, std::string kwargs,
                         unsigned long long start, unsigned long long end) {
    return "Op { opcode: " + std::string(opcode) + ", args: [" + join(args) + "], kwargs: {" + kwargs +
           "}, tail: false, start_byte: " + std::to_string(start) + ", end_byte: " + std::to_string(end) + " }";
}
inline std::string op(std::string_view opcode, std::initializer_list<std::string> args, unsigned long long start,
                      unsigned long long end) {
    return op_kw(opcode, args, "", start, end);
}
// An Op at bytes 0 and 0.
inline std::string op0(std::string_view opcode, std::initializer_list<std::string> args) {
    return op(opcode, args, 0, 0);
}

inline std::string call_kw(std::string func, std::initializer_list<std::string> args, std::string kwargs,
                           unsigned long long start, unsigned long long end) {
    return "Call { func: " + func + ", args: [" + join(args) + "], kwargs: {" + kwargs +
           "}, start_byte: " + std::to_string(start) + ", end_byte: " + std::to_string(end) + ", tail: false }";
}
inline std::string call(std::string func, std::initializer_list<std::string> args, unsigned long long start,
                        unsigned long long end) {
    return call_kw(std::move(func), args, "", start, end);
}
// One keyword-map entry: "key": value.
inline std::string kw(std::string_view key, const std::string& value) { return quoted(key) + ": " + value; }

}  // namespace dbg
}  // namespace convert_test
