// Rules of the blunt_code pass, applied to one node whose children are already rewritten.
#include "passes/blunt_code.h"

#include <utility>

#include "ir/ir_tree_ops.h"
#include "passes/rewrite.h"

namespace morvel::ir {
namespace {

// Unknown stands for a condition that is no literal handled here; rewrite_if then keeps the whole
// if.
enum class Truth { Truthy, Falsy, Unknown };

// Truth of a literal condition. NaN is not equal to 0.0, so it counts as truthy.
Truth literal_truth(const IR& node) {
    switch (node.kind()) {
    case IRKind::Int: return node.as_int() != 0 ? Truth::Truthy : Truth::Falsy;
    case IRKind::Float: return node.as_float() == 0.0 ? Truth::Falsy : Truth::Truthy;
    case IRKind::String: return node.text().empty() ? Truth::Falsy : Truth::Truthy;
    case IRKind::Bool: return node.as_bool() ? Truth::Truthy : Truth::Falsy;
    case IRKind::None: return Truth::Falsy;
    default: return Truth::Unknown;
    }
}

// Tests one direction only: the first operand must be the Not. rewrite_and_or therefore asks twice
// with the operands swapped, which catches both x and not x, and not x and x.
bool is_negation_of(const IR& maybe_not, const IR& other) {
    return maybe_not.is_op(IROpCode::Not) && !maybe_not.op().args.empty() &&
           ir_equal(maybe_not.op().args[0], other);
}

IR rewrite_not(IR node) {
    auto& args = node.op().args;
    if (args.empty() || !(args[0].is_op(IROpCode::Eq) || args[0].is_op(IROpCode::Ne))) return node;
    // The comparison keeps its own positions, keywords and tail; the Not's are dropped.
    IR comparison = std::move(args[0]);
    OpNode& cmp = comparison.op();
    cmp.opcode = cmp.opcode == IROpCode::Eq ? IROpCode::Ne : IROpCode::Eq;
    return comparison;
}

IR rewrite_and_or(IR node, bool is_and) {
    const auto& args = node.op().args;
    if (args.size() < 2) return node;
    const IR& a = args[0];
    const IR& b = args[1];
    // Both operands must be Bool literals. With true and x, for instance, neither this rule nor
    // the negation rule applies and the operation stays.
    if (a.is(IRKind::Bool) && b.is(IRKind::Bool))
        return IR::make_bool(is_and ? a.as_bool() && b.as_bool() : a.as_bool() || b.as_bool());
    // x and not x is false; x or not x is true.
    if (is_negation_of(a, b) || is_negation_of(b, a)) return IR::make_bool(!is_and);
    return node;
}

// Expects args[0] to hold the branches, each a tuple of condition and body, and args[1], if
// present, to be the else value. A node of another shape is returned unchanged. Only the first
// condition is examined, since a later one matters only once those before it are false.
IR rewrite_if(IR node) {
    auto& args = node.op().args;
    if (args.empty() || !(args[0].is(IRKind::List) || args[0].is(IRKind::Tuple))) return node;
    auto& branches = args[0].items();
    if (branches.empty() || !branches[0].is(IRKind::Tuple) || branches[0].items().size() < 2) return node;
    auto& first = branches[0].items();
    switch (literal_truth(first[0])) {
    case Truth::Unknown:
        return node;
    case Truth::Truthy:
        // The first branch is certain to run, so its body replaces the if; the other branches and
        // the else value are discarded with the node.
        return std::move(first[1]);
    case Truth::Falsy:
        break;
    }
    // The only branch can't run, which leaves the else value, or None when there is no else.
    if (branches.size() == 1) return args.size() >= 2 ? std::move(args[1]) : IR::none();
    std::vector<IR> rest;
    rest.reserve(branches.size() - 1);
    // Drops just the false first branch. An if with branches (false, A), (x, B) and else C becomes
    // one with the branch (x, B) and else C.
    for (size_t i = 1; i < branches.size(); ++i) rest.push_back(std::move(branches[i]));
    std::vector<IR> new_args;
    new_args.push_back(IR::make_tuple(std::move(rest)));
    if (args.size() >= 2) new_args.push_back(std::move(args[1]));
    return IR::make_op(IROpCode::OpIf, std::move(new_args));
}

IR blunt_node(IR node) {
    if (!node.is(IRKind::Op)) return node;
    switch (node.op().opcode) {
    case IROpCode::Not: return rewrite_not(std::move(node));
    case IROpCode::And: return rewrite_and_or(std::move(node), true);
    case IROpCode::Or: return rewrite_and_or(std::move(node), false);
    case IROpCode::OpIf: return rewrite_if(std::move(node));
    default: return node;
    }
}

}  // namespace

IR blunt_code(IR tree) { return rewrite_bottom_up(std::move(tree), blunt_node); }

}  // namespace morvel::ir
