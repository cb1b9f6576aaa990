// Tail-position marking: walks a tree with a flag saying whether each node's value is the value
// of the enclosing function, and sets `tail` on every Call in tail position whose callee is a
// plain name (Identifier or Ref), clearing it on every other Call it reaches. The flag passes
// down through blocks (last statement), if branch bodies and else, match case bodies, return
// arguments; a function or lambda body starts a new tail context. Iterative; any depth is safe.
#pragma once

#include "ir/ir.h"

namespace morvel::ir {

IR mark_tail_positions(IR tree, bool in_tail_position);

// The name the semantic analysis uses for the same walk.
inline IR mark_tail_calls(IR tree, bool in_tail) { return mark_tail_positions(std::move(tree), in_tail); }

}  // namespace morvel::ir
