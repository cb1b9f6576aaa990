// Which grammar ABI versions the linked tree-sitter runtime can load.
#pragma once

#include <cstdint>

namespace morvel::frontend {

struct RuntimeAbi {
    uint32_t newest;  // the ABI the runtime writes and prefers
    uint32_t oldest;  // the oldest ABI it still loads
};

RuntimeAbi tree_sitter_runtime_abi();

}  // namespace morvel::frontend
