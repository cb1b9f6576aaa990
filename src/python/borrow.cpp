/*
 * Both report a refused borrow as RuntimeError; the borrow itself then returns false.
 */
#include "python/borrow.h"

namespace morvel::py {

Raised raise_already_borrowed() { return raise(PyExc_RuntimeError, "Already borrowed"); }

Raised raise_already_mutably_borrowed() { return raise(PyExc_RuntimeError, "Already mutably borrowed"); }

}  // namespace morvel::py
