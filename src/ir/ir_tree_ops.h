// Whole-tree operations on the IR: deep copy, structural equality and nesting depth. All are
// iterative (explicit work lists), so tree depth never reaches the native stack.
#pragma once

#include <cstddef>

#include "ir/ir.h"

namespace morvel::ir {

// A new tree equal in every field to `node`, sharing nothing with it.
IR clone_ir(const IR& node);

// Structural equality: same kinds and equal fields, positions and `tail` included; doubles by
// IEEE equality (NaN never equal, 0.0 equal to -0.0); keyword maps as maps (order ignored);
// every other sequence in order.
bool ir_equal(const IR& a, const IR& b);

// Same key set and equal nodes under each key, in whatever order.
bool kwargs_equal(const Kwargs& a, const Kwargs& b);

// Nesting depth of the tree: 1 for a node without children.
size_t ir_depth(const IR& node);

}  // namespace morvel::ir
