// The settings a program's top-level pragmas choose before analysis: pragma("optimize", 0..3)
// and pragma("tco", True/False) standing directly in the Program (or as the whole tree). Later
// pragmas overwrite earlier ones; nested pragmas and other directives are not read here.
#pragma once

#include <optional>

#include "ir/ir.h"

namespace morvel::semantic {

struct TopLevelPragmas {
    std::optional<bool> optimize;  // level != 0
    std::optional<bool> tco;
};

TopLevelPragmas read_top_level_pragmas(const ir::IR& tree);

}  // namespace morvel::semantic
