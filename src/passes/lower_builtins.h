// Lowering of four built-in calls to dedicated operations: breakpoint(), globals() and
// locals() without arguments, and typeof(x) with exactly one positional argument, called by
// plain name, become Op Breakpoint, Globals, Locals and TypeOf at the call's positions. Every
// other call comes out with `tail` cleared.
#pragma once

#include "ir/ir.h"

namespace morvel::semantic {

// Reads `tree` and returns a new one; iterative, so any depth is safe.
ir::IR lower_builtin_calls(const ir::IR& tree);
// The same rewrite done in place on a tree the caller gives up.
ir::IR lower_builtin_calls(ir::IR&& tree);

}  // namespace morvel::semantic
