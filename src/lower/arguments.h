// The argument list of a call: positional arguments in order and keyword arguments in an
// insertion-ordered map (a repeated key keeps its first place and takes the last value).
// Shared by plain calls, method calls and call members.
#pragma once

#include <vector>

#include "lower/converter.h"

namespace morvel::frontend {

struct ConvertedArguments {
    std::vector<ir::IR> positional;
    ir::Kwargs keywords;
};

// Converts an `arguments` node; the first conversion error is returned.
Result<ConvertedArguments, ConvertError> convert_arguments(Converter& cv, TSNode arguments);

}  // namespace morvel::frontend
