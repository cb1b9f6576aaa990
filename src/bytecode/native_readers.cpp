/*
 * Takes IR nodes apart for code emission without changing them. The shape readers answer from a
 * node and its direct children, and hand back pointers, spans or string views into the tree, so
 * results are valid only while the tree lives unmoved. The subtree walkers keep an explicit stack
 * of node pointers, so deep nesting costs heap rather than call stack. Those that gather names
 * push children in reverse, so that popping visits them in source order.
 */
#include "bytecode/native_readers.h"

#include "ir/ir_children.h"

#include <limits>

namespace morvel::compiler {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

const std::vector<IR>* indexable_children(const IR& node) {
    switch (node.kind()) {
    case IRKind::Op: return &node.op().args;
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set: return &node.items();
    default: return nullptr;
    }
}

const std::vector<IR>* list_or_tuple_items(const IR& node) {
    if (node.is(IRKind::List) || node.is(IRKind::Tuple)) return &node.items();
    return nullptr;
}

// The view borrows the node's own text, so it must not outlive the node.
std::optional<std::string_view> node_name(const IR& node) {
    switch (node.kind()) {
    case IRKind::String:
    case IRKind::Identifier: return std::string_view(node.text());
    case IRKind::Ref: return std::string_view(node.ref().name);
    default: return std::nullopt;
    }
}

const std::vector<IR>* block_items(const IR& node) {
    return node.is_op(IROpCode::OpBlock) ? &node.op().args : nullptr;
}

std::optional<MethodAccess> method_access(const IR& callee) {
    if (!callee.is_op(IROpCode::GetAttr)) return std::nullopt;
    const auto& args = callee.op().args;
    // Checked before args[1] is read; arguments past the second are ignored.
    if (args.size() < 2) return std::nullopt;
    auto method = node_name(args[1]);
    if (!method) return std::nullopt;
    return MethodAccess{&args[0], *method};
}

// Appends to `out` without clearing it, and keeps duplicates. The target (a, (b, c)) gives a, b,
// c. A List is not entered, unlike in collect_assigned_names.
void collect_names(const IR& target, std::vector<std::string_view>& out) {
    std::vector<const IR*> work{&target};
    while (!work.empty()) {
        const IR* node = work.back();
        work.pop_back();
        if (node->is(IRKind::Tuple)) {
            const auto& items = node->items();
            for (auto it = items.rbegin(); it != items.rend(); ++it) work.push_back(&*it);
        } else if (auto name = node_name(*node)) {
            out.push_back(*name);
        }
    }
}

namespace {

// Calls and broadcasts occur both as node kinds of their own and as Op opcodes, so both forms are
// tested.
bool runs_code(const IR& node) {
    if (node.is(IRKind::Call) || node.is(IRKind::Broadcast)) return true;
    if (!node.is(IRKind::Op)) return false;
    switch (node.op().opcode) {
    case IROpCode::Call:
    case IROpCode::OpLambda:
    case IROpCode::FnDef:
    case IROpCode::Broadcast:
    case IROpCode::NdRecursion:
    case IROpCode::NdMap: return true;
    default: return false;
    }
}

}  // namespace

bool contains_call(const IR& node) {
    std::vector<const IR*> work{&node};
    while (!work.empty()) {
        const IR* current = work.back();
        work.pop_back();
        if (runs_code(*current)) return true;
        // Visiting order does not matter here, as the answer is only whether some node matches.
        ir::for_each_child(*current, [&](const IR& child) { work.push_back(&child); });
    }
    return false;
}

bool is_star_element(const IR& node) {
    if (!node.is(IRKind::Tuple)) return false;
    const auto& items = node.items();
    return items.size() == 2 && items[0].is(IRKind::String) && items[0].text() == "*";
}

namespace {

bool names_range(const IR& callee) {
    // node_name also accepts a String, so the kind test comes first: a callee that is the literal
    // "range" is not a range call.
    auto name = (callee.is(IRKind::Identifier) || callee.is(IRKind::Ref)) ? node_name(callee) : std::nullopt;
    return name && *name == "range";
}

}  // namespace

std::optional<std::span<const IR>> range_call_arguments(const IR& iterable) {
    if (iterable.is_op(IROpCode::Call)) {
        const auto& args = iterable.op().args;
        // args[0] is the callee, so range(2, 10) arrives as three arguments and the span holds the
        // last two. Without arguments this form gives nothing, whereas the Call node below gives
        // an empty span, which callers must expect.
        if (args.size() >= 2 && names_range(args[0])) return std::span<const IR>(args).subspan(1);
        return std::nullopt;
    }
    if (iterable.is(IRKind::Call) && names_range(iterable.call().func))
        return std::span<const IR>(iterable.call().args);
    return std::nullopt;
}

std::optional<int64_t> literal_step(const IR& node) {
    if (node.is(IRKind::Int)) return node.as_int();
    if (node.is_op(IROpCode::Neg)) {
        const auto& args = node.op().args;
        // The minimum int64 has no positive counterpart, so negating it would overflow. Neg of 3
        // gives -3; a Neg inside a Neg gives nothing.
        if (args.size() == 1 && args[0].is(IRKind::Int) && args[0].as_int() != std::numeric_limits<int64_t>::min())
            return -args[0].as_int();
    }
    return std::nullopt;
}

bool is_valueless_statement(const IR& node) {
    if (!node.is(IRKind::Op)) return false;
    switch (node.op().opcode) {
    case IROpCode::SetAttr:
    case IROpCode::SetItem:
    case IROpCode::FnDef:
    case IROpCode::Nop:
    case IROpCode::OpStruct:
    case IROpCode::TraitDef:
    case IROpCode::EnumDef: return true;
    case IROpCode::Push: return node.op().args.empty();
    default: return false;
    }
}

void collect_assigned_names(const IR& body, std::vector<std::string_view>& out) {
    std::vector<const IR*> work{&body};
    while (!work.empty()) {
        const IR* node = work.back();
        work.pop_back();
        switch (node->kind()) {
        case IRKind::Op: {
            const auto& args = node->op().args;
            // Only argument 0 holds targets. They get their own stack, because a name counts as
            // assigned only in target position; the same name met by the outer walk is just a
            // read.
            if (node->op().opcode == IROpCode::SetLocals && !args.empty()) {
                std::vector<const IR*> targets{&args[0]};
                while (!targets.empty()) {
                    const IR* target = targets.back();
                    targets.pop_back();
                    if (target->is(IRKind::Identifier) || target->is(IRKind::Ref)) {
                        // The dereference is sound because node_name gives a value for both kinds
                        // just tested.
                        out.push_back(*node_name(*target));
                    } else if (target->is(IRKind::List) || target->is(IRKind::Tuple)) {
                        const auto& items = target->items();
                        for (auto it = items.rbegin(); it != items.rend(); ++it) targets.push_back(&*it);
                    }
                }
            }
            // All arguments are walked, so a SetLocals nested in an assigned value is found too,
            // after the outer one's names.
            for (auto it = args.rbegin(); it != args.rend(); ++it) work.push_back(&*it);
            break;
        }
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple: {
            const auto& items = node->items();
            for (auto it = items.rbegin(); it != items.rend(); ++it) work.push_back(&*it);
            break;
        }
        case IRKind::Call: {
            const auto& call = node->call();
            for (auto it = call.args.rbegin(); it != call.args.rend(); ++it) work.push_back(&*it);
            // Pushed last so that the callee is visited before the arguments.
            work.push_back(&call.func);
            break;
        }
        case IRKind::Broadcast: {
            const auto& broadcast = node->broadcast();
            // Pushed in the order operand, operator, target, so they are visited the other way
            // round; operand and target may be absent.
            if (broadcast.operand) work.push_back(&*broadcast.operand);
            work.push_back(&broadcast.operator_);
            if (broadcast.target) work.push_back(&*broadcast.target);
            break;
        }
        default: break;
        }
    }
}

// The root counts too, so a leaf gives 1.
size_t node_count(const IR& node) {
    size_t count = 0;
    std::vector<const IR*> work{&node};
    while (!work.empty()) {
        const IR* current = work.back();
        work.pop_back();
        ++count;
        ir::for_each_child(*current, [&](const IR& child) { work.push_back(&child); });
    }
    return count;
}

}  // namespace morvel::compiler
