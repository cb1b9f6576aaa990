// Struct words to MorvelStruct proxies and back. A slot becomes a tree of proxies (a field that
// holds a struct word becomes a proxy of its own); an instance met twice in one conversion
// becomes one proxy, so shared and cyclic instances keep their shape and a cycle ends. Proxies
// coming back reuse their slot when it lives in the current registry and are registered again
// by type name otherwise. Both directions walk with explicit work lists, so a deep chain of
// instances costs no native stack.
//
// The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "python/ref.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <optional>

namespace morvel::types {

// A new proxy of the slot, taking one count of it (and one of each nested slot for its proxy).
// Fails with RuntimeError "struct instance #{} not found" or "struct type #{} not found" before
// anything is changed; a nested instance that cannot be shown becomes None.
Result<py::Ref, vm::VMError> struct_to_pyobject(values::StructRegistry& registry, uint32_t handle);

// The struct word a MorvelStruct stands for in the thread's current registry, owned by the
// caller: its own slot when that is live there (one more count), else a new slot of the newest
// type of its name, which the proxy then records and holds a count of. None when the object is
// no proxy, no registry is current or no type has the proxy's name. An error only when a field
// value cannot become a word.
std::optional<Result<values::Value, vm::VMError>> struct_word_from_python(PyObject* object);

// Lets struct words cross into Python as proxies and back; the engine module calls it at start.
void install_struct_word_forms();

}  // namespace morvel::types
