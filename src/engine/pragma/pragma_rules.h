// What applying one pragma does to a pragma state, kind by kind. Every check of a kind runs
// before the state changes, so a refused pragma changes nothing.
#pragma once

#include "engine/pragma/pragma_record.h"
#include "engine/pragma/pragma_state.h"
#include "python/errors.h"

namespace morvel::engine::pragma {

// Refusals: MorvelPragmaError for a bad value, ValueError for an unknown ND mode, TypeError
// for a value that is not a str where one is needed or options that are not a dict.
py::PyResult<void> apply_pragma(PragmaState& state, const Pragma& pragma);

}  // namespace morvel::engine::pragma
