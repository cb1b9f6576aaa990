// Membership (in, not in), identity (is, is not), truth and type names. Membership is the
// host's `contains` (Python's `in`; a struct container's `op_in` / `op_not_in` is the
// dispatch's step, taken before); identity, truth and type names are decided here, Python being
// asked only to classify Python objects and to test their truth.
//
// Operands are only read; result words are owned by the caller.
#pragma once

#include "base/result.h"
#include "runtime/host.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <string>

namespace morvel::vm::ops {

// `item in container` as the host answers it (a bool word), and its negation.
Result<values::Value, VMError> contains(Host& host, values::Value item, values::Value container);
Result<values::Value, VMError> not_contains(Host& host, values::Value item, values::Value container);

// The same word, or two handles of one Python object.
Result<bool, VMError> identical(values::Value a, values::Value b);

// The value's truth as a bool word, by the same rule as `not` and the conditional jumps: a
// Python object by Python's truth test, whose exception is the error.
Result<values::Value, VMError> to_bool(values::Value v);

// The two type names that come from tables outside the value layer: the enum registry (for
// symbols) and the struct proxy class (for Python objects). The VM and the interop layer install
// them once, before any VM runs; without them a symbol is "symbol" and a proxy is named by its
// Python type.
struct TypeNameHooks {
    // The name of the enum type whose variant the symbol is; false when it is none.
    bool (*enum_type_name)(uint32_t symbol, std::string* out) = nullptr;
    // The struct type name a struct proxy records, as a new str reference; null without an
    // exception when the object is not a struct proxy.
    PyObject* (*struct_proxy_type_name)(PyObject* object) = nullptr;
};
void install_type_name_hooks(const TypeNameHooks& hooks);

// The value's type name as a Python str word: "int", "bool", "float", "nil", "object"
// (complex), "function", an enum's or struct's own name, "symbol", and for Python objects
// "string", "list", "tuple", "dict", "set", "nil", "function" (any callable), or the lower-cased
// qualified name of the type. Fixed names and enum names are interned strings.
Result<values::Value, VMError> type_of(values::Value v);

}  // namespace morvel::vm::ops
