// Rules of dead-code elimination for one node whose children are already rewritten.
#include "passes/dead_code_elimination.h"

#include <utility>
#include <vector>

#include "passes/literals.h"
#include "passes/rewrite.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

bool is_list_or_tuple(const IR& node) { return node.is(IRKind::List) || node.is(IRKind::Tuple); }

// Both tests are false for an undecidable literal, such as a Bytes or Decimal node, and for a
// non-literal, so !is_truthy does not mean falsy.
bool is_truthy(const IR& node) { return literal_truthiness(node) == Truthiness::Truthy; }
bool is_falsy(const IR& node) { return literal_truthiness(node) == Truthiness::Falsy; }

// Moves the else branch out of the node that owns `args`, so the caller must return the result at
// once and not use the node again.
IR else_branch_or_none(std::vector<IR>& args) { return args.size() >= 2 ? std::move(args[1]) : IR::none(); }

// args[0] holds (condition, body) tuples and args[1], when present, is the else. With branches
// [(0, A), (x, B)] the first condition is not truthy and the scan stops at x, so the node comes
// back unchanged; with [(0, A), (None, B)] it becomes the else or None.
IR eliminate_if(IR node) {
    auto& args = node.op().args;
    if (args.empty() || !is_list_or_tuple(args[0])) return node;
    auto& branches = args[0].items();
    if (branches.empty()) return else_branch_or_none(args);
    IR& first = branches[0];
    if (first.is(IRKind::Tuple) && first.items().size() >= 2 && is_truthy(first.items()[0]))
        return std::move(first.items()[1]);
    // Only an if whose every condition is falsy is decided; falsy branches among undecided
    // ones stay, and a truthy condition after the first branch is not used.
    for (const IR& branch : branches)
        if (!branch.is(IRKind::Tuple) || branch.items().empty() || !is_falsy(branch.items()[0])) return node;
    return else_branch_or_none(args);
}

IR eliminate_while(IR node) {
    auto& args = node.op().args;
    // A falsy condition is a literal, so dropping it together with the body loses no effects.
    if (!args.empty() && is_falsy(args[0])) return IR::none();
    return node;
}

// What happens to one case of a match.
enum class CaseAction : uint8_t { Keep, Drop, DropGuard };

bool is_case_triple(const IR& entry) { return entry.is(IRKind::Tuple) && entry.items().size() > 2; }

CaseAction case_action(const IR& entry) {
    if (!is_case_triple(entry)) return CaseAction::Keep;
    const IR& guard = entry.items()[1];
    // In a case a None guard means no guard. This test must come before literal_truthiness, which
    // counts None as falsy and would have unguarded cases dropped.
    if (guard.is(IRKind::None)) return CaseAction::Keep;
    switch (literal_truthiness(guard)) {
    case Truthiness::Falsy: return CaseAction::Drop;
    case Truthiness::Truthy: return CaseAction::DropGuard;
    case Truthiness::Undecidable: return CaseAction::Keep;
    }
    return CaseAction::Keep;
}

bool is_catch_all_pattern(const IR& pattern) {
    return pattern.is(IRKind::PatternVar) || pattern.is(IRKind::PatternWildcard);
}

// For cases [(p, false, A), (_, true, B), (q, None, C)] the actions are Drop and DropGuard, and
// the scan ends at the wildcard. The kept list is [(_, None, B)], so the match becomes B, or a
// block of the scrutinee and B when the scrutinee is not a literal.
IR eliminate_match(IR node) {
    auto& args = node.op().args;
    if (args.size() != 2) return node;
    if (!is_list_or_tuple(args[1])) return node;
    auto& cases = args[1].items();

    // Decide first, move afterwards: when no case survives, the incoming cases stay intact.
    std::vector<CaseAction> actions;
    actions.reserve(cases.size());
    size_t kept_count = 0;
    for (const IR& entry : cases) {
        CaseAction action = case_action(entry);
        actions.push_back(action);
        if (action == CaseAction::Drop) continue;
        ++kept_count;
        // An unguarded catch-all ends the match: later cases can never be reached.
        if (is_case_triple(entry) && (action == CaseAction::DropGuard || entry.items()[1].is(IRKind::None)) &&
            is_catch_all_pattern(entry.items()[0]))
            break;
    }

    if (kept_count == 0) {
        if (args[1].is(IRKind::List)) args[1] = IR::make_tuple(std::move(cases));
        return node;
    }

    std::vector<IR> kept;
    kept.reserve(kept_count);
    // `actions` may be shorter than `cases`; the bound is what leaves out the cases behind a
    // catch-all.
    for (size_t i = 0; i < actions.size(); ++i) {
        IR& entry = cases[i];
        switch (actions[i]) {
        case CaseAction::Drop:
            break;
        case CaseAction::Keep:
            kept.push_back(std::move(entry));
            break;
        case CaseAction::DropGuard: {
            auto& parts = entry.items();
            kept.push_back(IR::make_tuple(ir::node_list(std::move(parts[0]), IR::none(), std::move(parts[2]))));
            break;
        }
        }
    }

    // Kept entries may be non-tuples or short tuples, so kind and size are tested before the items
    // are read. A lone PatternVar case stays a match.
    if (kept.size() == 1 && kept[0].is(IRKind::Tuple) && kept[0].items().size() >= 3 &&
        kept[0].items()[1].is(IRKind::None) && kept[0].items()[0].is(IRKind::PatternWildcard)) {
        IR body = std::move(kept[0].items()[2]);
        if (is_literal(args[0])) return body;
        // The scrutinee is still evaluated, for its effects.
        return IR::make_op(IROpCode::OpBlock, ir::node_list(std::move(args[0]), std::move(body)));
    }
    args[1] = IR::make_tuple(std::move(kept));
    return node;
}

// Because children come first, a result here can decide the parent: an if with falsy conditions
// and no else becomes None, and a while with that if as its condition then sees a falsy literal
// and becomes None too.
IR eliminate_node(IR node) {
    if (!node.is(IRKind::Op)) return node;
    switch (node.op().opcode) {
    case IROpCode::OpIf: return eliminate_if(std::move(node));
    case IROpCode::OpWhile: return eliminate_while(std::move(node));
    case IROpCode::OpBlock: return node.op().args.empty() ? IR::none() : std::move(node);
    case IROpCode::OpMatch: return eliminate_match(std::move(node));
    default: return node;
    }
}

}  // namespace

IR dead_code_elimination(IR tree) { return ir::rewrite_bottom_up(std::move(tree), eliminate_node); }

}  // namespace morvel::semantic
