// Method calls on Python objects without a bound method object per call. For a receiver whose
// type is immutable, uses the generic attribute lookup and gives its instances no attribute
// dict (list, dict, str, set, tuple and the like), the attribute a call finds is the type's own
// and can never change, so the method descriptor is looked up once per type and name, cached,
// and called with the receiver as its first argument: the same function runs with the same
// arguments as through the bound method, errors and their texts included. Every other receiver
// and attribute (a subclass, a module, a class, an instance attribute, a property) is left to
// the caller's generic path.
#pragma once

#include <Python.h>

#include <string_view>

namespace morvel::vm {

// The cached method descriptor the receiver's type gives for `name`, or null when the generic
// path must look the attribute up. Borrowed: the type's own dict keeps it as long as the type
// lives, which the receiver ensures. Never leaves a Python exception set.
PyObject* cached_method_descriptor(PyObject* receiver, std::string_view name);

}  // namespace morvel::vm
