// Size checks run before the executor hands a power, a left shift or a product to Python. Python
// computes such results however large they get, so `2 ** 10000000000` or `"ab" * 10 ** 9` would
// run for hours or take the machine's memory; the VM refuses the same results with MemoryError,
// and these checks refuse them with the same limits and texts. An OverflowError of the
// operators' own arithmetic is, as on the VM, an OverflowError below ArithmeticError to the
// program's `except` clauses.
#pragma once

#include "exec/tree/registry/registry.h"

#include <Python.h>

namespace morvel::registry {

// False, with MemoryError set, when `a function b` would pass the integer or repetition limit.
// Any other operator and any operand pair the checks do not cover answers true.
bool result_size_allowed(OperatorFunction function, PyObject* a, PyObject* b);

// Called with an operator's error set: an OverflowError is recorded as the VM's arithmetic
// names it (an OverflowError from any other Python call stays a RuntimeError to the program).
void mark_arithmetic_overflow();

}  // namespace morvel::registry
