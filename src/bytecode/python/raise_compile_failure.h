// The Python exception of a failed compilation: the exception Python raised during it, raised
// again as it was, or the Python class the compiler's failure names, with its message.
#pragma once

#include "bytecode/compile_failure.h"
#include "python/errors.h"

namespace morvel::compiler {

py::Raised raise_compile_failure(const CompileFailure& failure);

}  // namespace morvel::compiler
