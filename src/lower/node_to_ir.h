// Entry of the syntax-tree conversion: a tree parsed by the morvel grammar, with the text it
// was parsed from, becomes IR (the root source_file node becomes a Program). The conversion
// keeps no state between calls; trees may be converted on several threads at once.
#pragma once

#include <string_view>

#include <tree_sitter/api.h>

#include "base/result.h"
#include "ir/ir.h"
#include "lower/convert_error.h"

namespace morvel::frontend {

// Converts `node` and its subtree. Precondition: the tree was parsed from exactly `source`.
// ERROR and MISSING nodes are converted like any other; callers report syntax errors first.
// Fails with the first conversion error met, or when the result would be nested deeper
// than ir::kMaxIrDepth.
Result<ir::IR, ConvertError> node_to_ir(TSNode node, std::string_view source);

}  // namespace morvel::frontend
