// The rule of strength_reduction for one node whose children are already rewritten.
#include "passes/strength_reduction.h"

#include <utility>

#include "passes/rewrite.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

IR reduce_node(IR node) {
    if (!(node.is_op(IROpCode::And) || node.is_op(IROpCode::Or))) return node;
    auto& args = node.op().args;
    if (args.size() != 2 || !args[0].is(IRKind::Bool) || !args[1].is(IRKind::Bool)) return node;
    bool is_and = node.op().opcode == IROpCode::And;
    bool b = args[1].as_bool();
    // The deciding operand b leaves either a itself or a fixed Bool.
    if (b == is_and) return std::move(args[0]);
    return IR::make_bool(b);
}

}  // namespace

IR strength_reduction(IR tree) { return ir::rewrite_bottom_up(std::move(tree), reduce_node); }

}  // namespace morvel::semantic
