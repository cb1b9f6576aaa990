// Value words to frozen values and back, for the paths that send values to other processes.
// Immediate words (ints, bools, nil, floats) convert without touching Python; a word that holds
// a Python object, and every container or text node, goes through Python, so the caller holds
// the GIL.
#pragma once

#include <optional>

#include "base/result.h"
#include "ir/frozen_value.h"
#include "runtime/vm_error.h"
#include "values/value.h"

namespace morvel::engine {

// The frozen form of the word, or none when it has none: symbols, structs, big integers,
// functions, complex numbers, and Python objects that python_to_frozen refuses (whose
// exception is cleared). The word is only read; the caller words the refusal.
std::optional<ir::FrozenValue> value_to_frozen(values::Value value);

// A word owned by the caller. Ints beyond the word's 47 bits become big integers; a float whose
// bits look like a tagged word becomes the canonical NaN. Text and container nodes become
// Python objects behind a new object handle. A node Python cannot rebuild (an unhashable key)
// is an error carrying the mapped Python exception, never a silent nil.
Result<values::Value, vm::VMError> frozen_to_value(const ir::FrozenValue& node);

}  // namespace morvel::engine
