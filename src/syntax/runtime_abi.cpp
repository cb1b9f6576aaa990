/*
 * Reports the grammar ABI range from tree-sitter's header macros, fixed at compile time.
 */
#include "syntax/runtime_abi.h"

#include <tree_sitter/api.h>

namespace morvel::frontend {

RuntimeAbi tree_sitter_runtime_abi() {
    return {TREE_SITTER_LANGUAGE_VERSION, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION};
}

}  // namespace morvel::frontend
