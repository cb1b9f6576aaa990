// The IR of one assignment of a converted value to a converted target, shared by the
// assignment converter and its tests.
#pragma once

#include <cstdint>

#include "ir/ir.h"

namespace morvel::frontend {

// A Tuple target unpacks (SetLocals with the flag true); a GetItem or GetAttr target becomes
// SetItem or SetAttr on the member's arguments; any other target is one name (SetLocals with
// the flag false). Takes ownership of both nodes; cannot fail.
ir::IR build_assignment(ir::IR target, ir::IR value, uint64_t start_byte, uint64_t end_byte);

}  // namespace morvel::frontend
