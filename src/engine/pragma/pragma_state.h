// The thirteen settings a program's pragmas adjust. A saved copy shares the three collections
// with the live state (new references to the same dict and set objects) and copies the rest.
#pragma once

#include <cstdint>
#include <string>

#include "python/ref.h"

namespace morvel::engine::pragma {

// The scalar settings, for readers that need no collection.
struct PragmaScalars {
    std::int32_t optimize_level = 0;
    bool cache_enabled = true;
    bool debug_mode = false;
    bool tco_enabled = true;
    bool jit_enabled = false;
    bool jit_all = false;
    std::string nd_mode = "sequential";
    std::int32_t nd_workers = 0;
    bool nd_memoize = false;
    std::int32_t nd_batch_size = 0;
};

struct PragmaState {
    PragmaScalars scalars;
    py::Ref warnings;        // dict: warning name -> bool; "all" for every unnamed warning
    py::Ref inline_hints;    // dict: function name -> "auto", "never" or "always"
    py::Ref pure_functions;  // set of function names

    PragmaState saved_copy() const {
        return PragmaState{scalars, warnings.clone(), inline_hints.clone(), pure_functions.clone()};
    }
};

}  // namespace morvel::engine::pragma
