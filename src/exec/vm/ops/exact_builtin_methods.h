// The commonest methods of exact builtins, done by the VM through the concrete API: `d.get(key)`
// and `d.get(key, default)` on an exact dict, `xs.append(item)` on an exact list. No method
// descriptor call, no argument array, and a default handed back as the word it is instead of a
// round trip through its Python form. An exact dict's `get` is always dict.get and an exact
// list's `append` always list.append (the types are immutable); the lookup hashes and compares
// the key as dict.get does, so a raising __hash__ or __eq__ and an unhashable key fail with
// Python's own exception and text. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "exec/vm/value_stack.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <span>
#include <string_view>

namespace morvel::vm::ops {

// Whether `name(args)` on `receiver` was served here, with its result word (owned by the
// caller) in `result`. False for a receiver that is no exact dict or list, another name or
// argument count, or a default that is not an immediate word or an object handle; nothing has
// changed then. The argument words are only read and must stay held by the caller during the
// call.
Result<bool, VMError> exact_builtin_method(PyObject* receiver, std::string_view name,
                                           std::span<const values::Value> args, values::Value& result);

// CallMethod's `name` with `count` arguments over the receiver and arguments on top of `stack`,
// served by exact_builtin_method with no descriptor and no general call path: true when done
// (the operands popped and given back, the result pushed, or the call's error returned after
// popping them, as the general path does); false with nothing changed when the receiver is no
// exact dict or list or the call is not one served there.
Result<bool, VMError> call_exact_builtin_method(values::StructRegistry& registry, ValueStack& stack,
                                                std::string_view name, uint32_t count);

}  // namespace morvel::vm::ops
