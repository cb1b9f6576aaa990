// Evaluating a small Python expression (tiny helpers the engine keeps in Python source).
#pragma once

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::py {

// Evaluates `expression` with the namespace of __main__ as its globals (and locals); tracebacks
// name the file "<string>". Needs the GIL.
PyResult<Ref> eval_expression(const char* expression);

}  // namespace morvel::py
