// The VM's side of the method objects of struct instances: a BoundMorvelMethod made when an
// instance method is read, the parts a call takes from a BoundMorvelMethod (its function, its
// receiver as a word, the type that defines the method when it came through `super`), and the
// methods a SuperProxy offers. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "exec/vm/vm.h"
#include "python/ref.h"
#include "runtime/vm_error.h"
#include "values/object_ref.h"
#include "values/struct_type.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::vm {

// What a call of a method object bound to a receiver runs: `function` with `receiver` in front
// of the arguments, its frame's `super` continuing after `defining_type` when one is given.
struct BoundCall {
    py::Ref function;
    values::Value receiver;  // owned by whoever holds the BoundCall
    std::optional<std::string> defining_type;
};

// The parts of a BoundMorvelMethod (none for any other object). The receiver is the slot's
// struct word when the method's handle names a live slot of this VM's registry (one more
// count), else the word of its instance object.
Result<std::optional<BoundCall>, VMError> bound_method_call(VM& vm, PyObject* object);

// The method `name` of a SuperProxy, bound to the proxy's receiver and defined by the ancestor
// that provides it (none when the object is no SuperProxy); RuntimeError "super has no method
// '{}'" when no ancestor defines it.
Result<std::optional<BoundCall>, VMError> super_method_call(VM& vm, PyObject* object, std::string_view name);

// A new BoundMorvelMethod of the method `name` of `type` for its instance in slot `handle`, as an
// object handle word (one count); RuntimeError with the Python error's text when it cannot be
// made. The bound method remembers the type that defines the method, so that `super` inside it
// continues above that type.
Result<values::Value, VMError> bind_instance_method(VM& vm, const values::StructType& type, std::string_view name,
                                                    const values::ObjectRef& method, uint32_t handle);

}  // namespace morvel::vm
