#include "compiler/loop_variable_stores.h"

#include "bytecode/native_readers.h"
#include "ir/ir_children.h"

#include <algorithm>
#include <vector>

namespace morvel::compiler {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

namespace {

bool names(const IR& node, std::string_view name) {
    auto text = node_name(node);
    return text && *text == name;
}

// Whether a target (a name, or a List or Tuple of targets at any depth, star elements included)
// holds `name`. Each target node is its statement's own child, so the main walk never pays for
// it twice.
bool target_holds(const IR& target, std::string_view name) {
    std::vector<const IR*> work{&target};
    while (!work.empty()) {
        const IR* node = work.back();
        work.pop_back();
        if (names(*node, name)) return true;
        if (node->is(IRKind::Tuple) || node->is(IRKind::List))
            for (const IR& item : node->items()) work.push_back(&item);
    }
    return false;
}

// Whether the handlers operand of a try binds `name`: each handler is (types, binding, body).
bool handlers_bind(const IR& handlers, std::string_view name) {
    const auto* items = indexable_children(handlers);
    if (items == nullptr) return false;
    return std::any_of(items->begin(), items->end(), [&](const IR& handler) {
        const auto* parts = indexable_children(handler);
        return parts != nullptr && parts->size() >= 3 && names((*parts)[1], name);
    });
}

// The stores an Op makes itself, apart from those of its operands.
bool op_stores_to(const ir::OpNode& op, std::string_view name) {
    const auto& args = op.args;
    switch (op.opcode) {
    case IROpCode::SetLocals: {
        if (const IR* listed = op.kwargs.find("names"); listed && target_holds(*listed, name)) return true;
        // The assignment's target when no "names" are given; read wider than the compilers do,
        // which only ever sends a loop to the generic road.
        return args.size() >= 2 && target_holds(args[0], name);
    }
    case IROpCode::OpFor: return !args.empty() && target_holds(args[0], name);
    case IROpCode::OpTry: return args.size() >= 2 && handlers_bind(args[1], name);
    case IROpCode::FnDef:
    case IROpCode::OpStruct:
    case IROpCode::TraitDef:
    case IROpCode::EnumDef:
    case IROpCode::UnionDef: return !args.empty() && names(args[0], name);
    default: return false;
    }
}

// The operand of a function-making Op that is its body, which runs in a frame of its own.
const IR* function_body(const ir::OpNode& op) {
    if (op.opcode == IROpCode::FnDef && op.args.size() >= 3) return &op.args[2];
    if (op.opcode == IROpCode::OpLambda && op.args.size() >= 2) return &op.args[1];
    return nullptr;
}

bool pattern_stores_to(const IR& node, std::string_view name) {
    switch (node.kind()) {
    case IRKind::PatternVar: return node.text() == name;
    case IRKind::PatternStruct: {
        const auto& fields = node.pattern_struct().fields;
        return std::find(fields.begin(), fields.end(), name) != fields.end();
    }
    case IRKind::PatternTuple:
        return std::any_of(node.items().begin(), node.items().end(), [&](const IR& element) {
            return is_star_element(element) && names(element.items()[1], name);
        });
    default: return false;
    }
}

}  // namespace

bool body_stores_to(const IR& body, std::string_view name) {
    std::vector<const IR*> work{&body};
    while (!work.empty()) {
        const IR* node = work.back();
        work.pop_back();
        const IR* skipped = nullptr;
        if (node->is(IRKind::Op)) {
            if (op_stores_to(node->op(), name)) return true;
            skipped = function_body(node->op());
        } else if (pattern_stores_to(*node, name)) {
            return true;
        }
        ir::for_each_child(*node, [&](const IR& child) {
            if (&child != skipped) work.push_back(&child);
        });
    }
    return false;
}

}  // namespace morvel::compiler
