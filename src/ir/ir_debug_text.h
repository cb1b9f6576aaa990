// One-line diagnostic text of an IR tree, for messages that quote a node, e.g.
// Op { opcode: Add, args: [Int(1), Ref("x", -1, -1)], kwargs: {}, tail: false, start_byte: 0, end_byte: 3 }
#pragma once

#include <string>

#include "ir/ir.h"

namespace morvel::ir {

// Iterative; cannot fail.
std::string ir_debug_text(const IR& node);

}  // namespace morvel::ir
