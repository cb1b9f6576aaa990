// Scan of the top level for optimisation and tail-call pragmas.
#include "passes/top_level_pragmas.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

// Malformed values are skipped here; validation reports them afterwards.
void read_pragma(const IR& node, TopLevelPragmas& out) {
    if (!node.is_op(IROpCode::Pragma)) return;
    const auto& args = node.op().args;
    if (args.size() < 2 || !args[0].is(IRKind::String)) return;
    const std::string& directive = args[0].text();
    const IR& value = args[1];
    if (directive == "optimize" && value.is(IRKind::Int) && value.as_int() >= 0 && value.as_int() <= 3)
        out.optimize = value.as_int() != 0;
    else if (directive == "tco" && value.is(IRKind::Bool))
        out.tco = value.as_bool();
}

}  // namespace

TopLevelPragmas read_top_level_pragmas(const IR& tree) {
    TopLevelPragmas out;
    if (tree.is(IRKind::Program)) {
        for (const IR& statement : tree.items()) read_pragma(statement, out);
    } else {
        read_pragma(tree, out);
    }
    return out;
}

}  // namespace morvel::semantic
