// The commonest methods of exact builtins, done by the VM through the concrete API: `d.get(key)`
// and `d.get(key, default)` on an exact dict, `xs.append(item)` on an exact list. No method
// descriptor call, no argument array, and a default handed back as the word it is instead of a
// round trip through its Python form. An exact dict's `get` is always dict.get and an exact
// list's `append` always list.append (the types are immutable); the lookup hashes and compares
// the key as dict.get does, so a raising __hash__ or __eq__ and an unhashable key fail with
// Python's own exception and text. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/value_stack.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace morvel::vm::ops {

// Which builtin method a method name is; the receiver's exact type decides at each call
// whether it applies.
enum class BuiltinMethod : uint32_t {
    Unread = 0,      // not yet read from the name
    Other = 1,       // none served here
    DictGet = 2,     // `get` of an exact dict
    ListAppend = 3,  // `append` of an exact list
};

BuiltinMethod builtin_method_named(std::string_view name);

// The builtin method names()[index] of `code` is, read once into the code's member cache.
// Precondition: index below names().size().
inline BuiltinMethod cached_builtin_method(const compiler::CodeObject& code, uint32_t index) {
    uint32_t& kind = code.member_cache(index).builtin_method;
    if (kind == 0) [[unlikely]] kind = static_cast<uint32_t>(builtin_method_named(code.names()[index]));
    return static_cast<BuiltinMethod>(kind);
}

// Whether `name(args)` on `receiver` was served here, with its result word (owned by the
// caller) in `result`. False for a receiver that is no exact dict or list, another name or
// argument count, or a default that is not an immediate word or an object handle; nothing has
// changed then. The argument words are only read and must stay held by the caller during the
// call.
Result<bool, VMError> exact_builtin_method(PyObject* receiver, std::string_view name,
                                           std::span<const values::Value> args, values::Value& result);

// CallMethod of names()[name_index] of `code` with `count` arguments over the receiver and
// arguments on top of `stack`, when the name is a builtin method and the receiver an object
// handle of its exact type: true when done (the operands popped and given back, the result
// pushed, or the call's error returned after popping them, as the general path does); false
// with nothing changed for every call not served here (another receiver, a subclass, another
// argument count, a default that is no immediate word or object handle).
Result<bool, VMError> call_exact_builtin_method(values::StructRegistry& registry, ValueStack& stack,
                                                const compiler::CodeObject& code, uint32_t name_index,
                                                uint32_t count);

}  // namespace morvel::vm::ops
