// The builders of list, tuple, set, dict and slice objects from operand-stack values. Each
// result is a new Python object held by a new ObjectTable handle; elements go in as their
// Python forms. The dispatch hands over the top values of the stack, deepest first, after
// checking that the stack holds that many; the words are only read (the dispatch drops them).
#pragma once

#include "base/result.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <span>

namespace morvel::vm::ops {

Result<values::Value, VMError> build_list(std::span<const values::Value> items);
Result<values::Value, VMError> build_tuple(std::span<const values::Value> items);

// Equal elements collapse as Python's set decides; an unhashable one is Python's TypeError.
Result<values::Value, VMError> build_set(std::span<const values::Value> items);

// `pairs` holds key, value, key, value, ... in push order. Entries go in in that order, so the
// dict iterates as written and a repeated key keeps its last value, as in Python.
Result<values::Value, VMError> build_dict(std::span<const values::Value> pairs);

// slice(start, stop) for two parts, slice(start, stop, step) for three; any other count fails
// with "BUILD_SLICE expects 2 or 3 args, got {}".
Result<values::Value, VMError> build_slice(std::span<const values::Value> parts);

}  // namespace morvel::vm::ops
