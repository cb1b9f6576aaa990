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

#include "exec/vm/frame.h"

#include <cstdint>
#include <optional>

namespace morvel::vm {

// A CallKw whose operand is `arg`, its words on top of the frame's stack (callee, positional
// arguments, keyword values, the tuple of keyword names): when served here, the words leave the
// stack with their counts given back and the result is pushed (or the error the builtin would
// have raised comes back); none when the callee or the arguments are not covered, with nothing
// changed or run. The words stay on the stack while the keys are computed, so they keep their
// counts; nested frames go above them. The caller holds the GIL and has saved the frame's state.
std::optional<Result<void, VMError>> call_keyed_builtin(VM& vm, Host& host, Frame& frame, uint32_t arg);

}  // namespace morvel::vm
