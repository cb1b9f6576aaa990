// Built-in call lowering as a bottom-up rewrite: a call's callee is a leaf name, and
// its argument count does not change when the arguments are lowered, so lowering the children
// first decides exactly as a top-down walk would.
#include "passes/lower_builtins.h"

#include <optional>
#include <string_view>
#include <utility>

#include "ir/ir_tree_ops.h"
#include "passes/rewrite.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

std::optional<std::string_view> callee_name(const ir::CallNode& call) {
    if (call.func.is(IRKind::Identifier)) return call.func.text();
    if (call.func.is(IRKind::Ref)) return call.func.ref().name;
    return std::nullopt;
}

// The operation a call of a built-in becomes, if it is one.
std::optional<IROpCode> lowered_opcode(const ir::CallNode& call) {
    if (!call.kwargs.empty()) return std::nullopt;
    auto name = callee_name(call);
    if (!name) return std::nullopt;
    if (call.args.empty()) {
        if (*name == "breakpoint") return IROpCode::Breakpoint;
        if (*name == "globals") return IROpCode::Globals;
        if (*name == "locals") return IROpCode::Locals;
    }
    if (call.args.size() == 1 && *name == "typeof") return IROpCode::TypeOf;
    return std::nullopt;
}

IR lower_node(IR node) {
    if (!node.is(IRKind::Call)) return node;
    ir::CallNode& call = node.call();
    if (auto code = lowered_opcode(call)) {
        ir::OpNode op;
        op.opcode = *code;
        op.args = std::move(call.args);
        op.start_byte = call.start_byte;
        op.end_byte = call.end_byte;
        return IR::make_op(std::move(op));
    }
    call.tail = false;
    return node;
}

}  // namespace

IR lower_builtin_calls(const IR& tree) { return lower_builtin_calls(ir::clone_ir(tree)); }

IR lower_builtin_calls(IR&& tree) { return ir::rewrite_bottom_up(std::move(tree), lower_node); }

}  // namespace morvel::semantic
