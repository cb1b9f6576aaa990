// `sorted`, `min` and `max` called by the program with one of its own function words as `key`:
// served in the engine, with no Python call of the key. The keys come from nested runs of the
// function on the running VM; the order, the ties and every error stay Python's, because the
// comparisons are Python's own (`sorted` hands the keys it computed, in item order, to
// `list.sort`, which asks for them in that order; `min` and `max` compare with
// PyObject_RichCompareBool as the builtins do). Calls these do not cover (other keywords, more
// positional arguments, a key that is not a function word, a `reverse` whose truth could run
// code) go the Python road unchanged.
#pragma once

#include "base/result.h"
#include "exec/vm/vm.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <optional>
#include <span>

namespace morvel::vm {

// The result of the call when it is served here (a word the caller owns, or the error the
// builtin would have raised); none when the callee or the arguments are not covered, with
// nothing consumed or run. The argument words and the keyword names (a tuple of str) are
// borrowed. The caller holds the GIL.
std::optional<Result<values::Value, VMError>> call_keyed_builtin(VM& vm, Host& host, PyObject* callee,
                                                                 std::span<const values::Value> positional,
                                                                 PyObject* names,
                                                                 std::span<const values::Value> keyword_values);

}  // namespace morvel::vm
