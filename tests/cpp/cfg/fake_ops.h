// A small object world for the graph tests: operations, tuples, None and other objects as
// counted nodes, with an OpSource and an OpFactory over them. Every node counts the references
// the graph holds, so a test can check that nothing leaks and nothing is released twice.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cfg/builder.h"
#include "cfg/reconstruct.h"
#include "ir/ir_enums.h"

namespace cfg_test {

using morvel::cfg::Instruction;
using morvel::cfg::Operand;

enum class NodeKind { Op, Tuple, None, Other };

// The graph code sees a node only as an untyped pointer inside an Operand. The count in refs is
// for checking alone: reaching zero frees nothing, since the World owns the nodes.
struct Node {
    NodeKind kind = NodeKind::Other;
    int ident = 0;            // operations
    Node* args = nullptr;     // operations: their operand node
    std::vector<Node*> items; // tuples
    std::string tag;          // a name for readable expectations
    int refs = 0;             // counts held through Operands
    bool unreadable = false;  // an operation being written to
};

// Null is not handled, and the count is a plain int, so this suits single-threaded tests only.
inline void retain(void* node) noexcept { ++static_cast<Node*>(node)->refs; }
inline void release(void* node) noexcept { --static_cast<Node*>(node)->refs; }
// An inline variable is one object across all translation units, so the address stored in operands
// stays valid for the whole run.
inline constexpr morvel::cfg::OperandCounting kCounting{&retain, &release};

constexpr int code(morvel::ir::IROpCode op) { return static_cast<int>(op); }

// Creates and owns the nodes and lays out operands in the shapes the builder expects. It must
// outlive every graph, instruction and operand made from it, because releasing them writes to its
// nodes.
class World {
public:
    // Made on first use and then shared, so a World has a single None node through this method.
    Node* none() { return none_ ? none_ : (none_ = make(NodeKind::None)); }
    Node* other(std::string tag = "obj") {
        Node* n = make(NodeKind::Other);
        n->tag = std::move(tag);
        return n;
    }
    Node* tuple(std::vector<Node*> items) {
        Node* n = make(NodeKind::Tuple);
        n->items = std::move(items);
        return n;
    }
    Node* op(int ident, Node* args, std::string tag = "") {
        Node* n = make(NodeKind::Op);
        n->ident = ident;
        // Replacing null with an empty tuple gives every operation an operand node, which shape()
        // relies on when it reads args->items.
        n->args = args != nullptr ? args : tuple({});
        n->tag = std::move(tag);
        return n;
    }
    // A plain operation (a call) named `tag`.
    Node* plain(const std::string& tag) { return op(code(morvel::ir::IROpCode::Call), tuple({}), tag); }
    Node* block(std::vector<Node*> statements) { return op(code(morvel::ir::IROpCode::OpBlock), tuple(std::move(statements)), "block"); }
    Node* if_op(Node* condition, Node* then_body, Node* else_body) {
        // The first operand is a tuple of (condition, body) pairs, here just one, and the second
        // is the else body. if_op(c, a, b) gives (((c,a)),b).
        return op(code(morvel::ir::IROpCode::OpIf), tuple({tuple({tuple({condition, then_body})}), else_body}), "if");
    }
    Node* while_op(Node* condition, Node* body) {
        return op(code(morvel::ir::IROpCode::OpWhile), tuple({condition, body}), "while");
    }
    Node* for_op(Node* body) {
        return op(code(morvel::ir::IROpCode::OpFor), tuple({other("target"), other("iterable"), body}), "for");
    }
    Node* match_op(std::vector<Node*> bodies) {
        std::vector<Node*> cases;
        // Each case is (pattern, None, body), and the operation's operands are (subject, (case,
        // case, ...)).
        for (Node* body : bodies) cases.push_back(tuple({other("pattern"), none(), body}));
        return op(code(morvel::ir::IROpCode::OpMatch), tuple({other("subject"), tuple(std::move(cases))}), "match");
    }
    Node* ret() { return op(code(morvel::ir::IROpCode::OpReturn), tuple({}), "return"); }
    Node* brk() { return op(code(morvel::ir::IROpCode::OpBreak), tuple({}), "break"); }
    Node* cont() { return op(code(morvel::ir::IROpCode::OpContinue), tuple({}), "continue"); }

    static Operand operand(Node* node) { return Operand(node, &kCounting); }

    // Null, nodes of another kind and unreadable operations all give nullopt.
    // FakeSource::as_instruction uses this too, so nested operations are filtered just like
    // top-level ones.
    static std::optional<Instruction> instruction(Node* node) {
        if (node == nullptr || node->kind != NodeKind::Op || node->unreadable) return std::nullopt;
        Instruction out;
        out.ident = node->ident;
        out.args = operand(node->args);
        out.kwargs = operand(node);  // lets a test find the operation an instruction was copied from
        return out;
    }

    // Nodes that give no instruction are left out silently: an operation, a tuple and another
    // operation yield two instructions.
    std::vector<Instruction> instructions(const std::vector<Node*>& nodes) {
        std::vector<Instruction> out;
        for (Node* n : nodes) {
            if (auto i = instruction(n)) out.push_back(std::move(*i));
        }
        return out;
    }

    // The sum of counts held on every node: zero once no graph or instruction holds any.
    int held() const {
        int total = 0;
        for (const auto& n : nodes_) total += n->refs;
        return total;
    }

    Node* make(NodeKind kind) {
        nodes_.push_back(std::make_unique<Node>());
        nodes_.back()->kind = kind;
        return nodes_.back().get();
    }

private:
    // Each node has its own allocation, so the raw pointers between nodes stay valid as the list
    // grows. Nodes are freed only with the World.
    std::deque<std::unique_ptr<Node>> nodes_;
    Node* none_ = nullptr;
};

// The operation an instruction was copied from (see World::instruction).
inline Node* origin(const Instruction& op) { return static_cast<Node*>(op.kwargs.get()); }
// Gives "?" for an instruction that carries no node in kwargs.
inline std::string tag_of(const Instruction& op) { return origin(op) != nullptr ? origin(op)->tag : "?"; }

class FakeSource final : public morvel::cfg::OpSource {
public:
    // Keeps "not a tuple" (nullopt) apart from "an empty tuple" (an empty vector), so callers can
    // tell a misshapen operand from one without items.
    std::optional<std::vector<Operand>> tuple_items(const Operand& operand) override {
        auto* node = static_cast<Node*>(operand.get());
        if (node == nullptr || node->kind != NodeKind::Tuple) return std::nullopt;
        std::vector<Operand> out;
        for (Node* item : node->items) out.push_back(World::operand(item));
        return out;
    }
    // A null pointer counts as None as well, so an operand without a node reads as absent.
    bool is_none(const Operand& operand) override {
        auto* node = static_cast<Node*>(operand.get());
        return node == nullptr || node->kind == NodeKind::None;
    }
    std::optional<Instruction> as_instruction(const Operand& operand) override {
        return World::instruction(static_cast<Node*>(operand.get()));
    }
};

// Makes operations as World nodes; can be told to fail at the n-th call.
class FakeFactory final : public morvel::cfg::OpFactory {
public:
    explicit FakeFactory(World& world) : world_(world) {}
    // Zero-based and matched against calls, which all the methods below share: 2 lets two
    // operations succeed and fails the third. The default -1 never matches, since calls starts at
    // 0.
    int fail_at = -1;
    int calls = 0;

    using R = morvel::Result<Instruction, morvel::cfg::CfgError>;

    R block(const std::vector<Instruction>& items) override {
        std::vector<Node*> nodes;
        // Goes back to the source nodes, so the new block refers to the very nodes the graph was
        // built from and shape() can print the whole tree.
        for (const Instruction& i : items) nodes.push_back(origin(i));
        return made(world_.block(nodes));
    }
    // The tag is what shape() prints, so a loop on this condition reads as while(true) followed by
    // its body.
    R true_condition() override { return made(world_.op(code(morvel::ir::IROpCode::Nop), world_.tuple({}), "true")); }
    R while_loop(const Instruction& condition, const Instruction& body) override {
        return made(world_.while_op(origin(condition), origin(body)));
    }
    R if_op(const Instruction& condition, const Instruction& then_block,
            const std::optional<Instruction>& else_block) override {
        std::vector<Node*> parts{world_.tuple({world_.tuple({origin(condition), origin(then_block)})})};
        // Without an else the operand tuple has one item, whereas World::if_op always stores two.
        // shape() accepts both forms.
        if (else_block) parts.push_back(origin(*else_block));
        return made(world_.op(code(morvel::ir::IROpCode::OpIf), world_.tuple(parts), "if"));
    }

private:
    R made(Node* node) {
        // The counter advances on failure too, so only that one call fails and later ones succeed.
        if (calls++ == fail_at) return morvel::err(morvel::cfg::CfgError::ObjectError);
        // Dereferencing needs a readable operation, which holds because every method here passes a
        // node fresh from the World.
        return *World::instruction(node);
    }
    World& world_;
};

// A readable form of an operation tree: tags, with bodies in brackets; "if(c){a}{b}".
inline std::string shape(const Node* node) {
    if (node == nullptr) return "null";
    switch (node->kind) {
    case NodeKind::None: return "None";
    case NodeKind::Other: return node->tag;
    case NodeKind::Tuple: {
        std::string out = "(";
        for (std::size_t i = 0; i < node->items.size(); ++i) out += (i ? "," : "") + shape(node->items[i]);
        return out + ")";
    }
    case NodeKind::Op: break;
    }
    using morvel::ir::IROpCode;
    // The operand node may be of another kind, as in an if whose operand is a plain object. Its
    // items are then empty and the operation falls through to its bare tag.
    const auto& a = node->args->items;
    if (node->ident == code(IROpCode::OpBlock)) {
        std::string out = "{";
        for (std::size_t i = 0; i < a.size(); ++i) out += (i ? ";" : "") + shape(a[i]);
        return out + "}";
    }
    if (node->ident == code(IROpCode::OpWhile) && a.size() == 2) return "while(" + shape(a[0]) + ")" + shape(a[1]);
    // Only the first (condition, body) pair is printed.
    if (node->ident == code(IROpCode::OpIf) && !a.empty() && !a[0]->items.empty()) {
        const Node* pair = a[0]->items[0];
        std::string out = "if(" + shape(pair->items[0]) + ")" + shape(pair->items[1]);
        // A None else prints the same as a missing one: if(c){a}. With a real else the result is
        // if(c){a}else{b}.
        if (a.size() > 1 && a[1]->kind != NodeKind::None) out += "else" + shape(a[1]);
        return out;
    }
    // Every other operation prints as its tag alone, so the bodies of for and match do not show.
    return node->tag;
}

// Joins top-level operations without braces: two operations tagged a and b give a;b, while a block
// holding them gives {a;b}.
inline std::string shape(const std::vector<Instruction>& ops) {
    std::string out;
    for (std::size_t i = 0; i < ops.size(); ++i) out += (i ? ";" : "") + shape(origin(ops[i]));
    return out;
}

}  // namespace cfg_test
