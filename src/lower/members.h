// Members of a chain (`.name`, `.name(...)`, `(...)`, `[k]`, `.[a:b]`, `.[op]`), each
// wrapping the value built so far. Shared by member chains and assignment targets.
#pragma once

#include "lower/converter.h"

namespace morvel::frontend {

// The value wrapped by one member. A malformed member (a getattr without its identifier, an
// index without a key) or a node that is no member leaves the value unchanged; `applied`
// tells which happened.
ConvertResult apply_member(Converter& cv, ir::IR value, TSNode member, bool& applied);

// A broadcast member `.[...]` over `target`, which it consumes.
ConvertResult convert_broadcast_member(Converter& cv, TSNode broadcast, ir::IR target);

}  // namespace morvel::frontend
