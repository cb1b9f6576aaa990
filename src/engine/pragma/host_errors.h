// Errors whose classes live in the host package: morvel.exc is imported and the class read at
// the moment of the error, so a replaced or missing class is seen at once. When the import,
// the lookup or the call fails, that failure is what is raised.
#pragma once

#include <string_view>

#include "python/errors.h"

namespace morvel::engine::pragma {

// morvel.exc.MorvelPragmaError(message)
py::Raised raise_pragma_error(std::string_view message);

// morvel.exc.MorvelWeirdError(message)
py::Raised raise_weird_error(std::string_view message);

}  // namespace morvel::engine::pragma
