// Finding the first ERROR or MISSING node that the parser's error recovery left in a tree.
#pragma once

#include <optional>

#include <tree_sitter/api.h>

namespace morvel::frontend {

// The first ERROR or MISSING node of `node`'s subtree in pre-order (children in source order,
// anonymous nodes and extras included), or none. Nodes inside an ERROR node are not searched.
// Iterative, so trees of any depth are safe.
std::optional<TSNode> first_syntax_error_node(TSNode node);

}  // namespace morvel::frontend
