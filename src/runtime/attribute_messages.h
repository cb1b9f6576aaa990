// The texts of a missing attribute: on a struct instance or struct type (from the type's own
// field and method names), and on a Python object (from what dir() lists), each with a
// "Did you mean" hint when a name is close enough.
#pragma once

#include "values/struct_type.h"

#include <Python.h>

#include <string>
#include <string_view>

namespace morvel::vm {

// "'{type}' has no attribute '{name}'", followed by ". Did you mean '{x}'?" when one of the
// type's fields, methods or static methods (in that order) is close to the name.
std::string struct_attribute_error(const values::StructType& type, std::string_view name);

// The message of a failed attribute look-up on `object`, extended with the closest str entry of
// dir(object) as "AttributeError: {message}. Did you mean '{x}'?" (a leading "AttributeError: "
// of the message is not repeated). Without a close entry, or when dir() raises (its exception is
// cleared), the message comes back unchanged. The caller holds the GIL and no exception is set.
std::string append_attribute_suggestions(PyObject* object, std::string_view name, std::string message);

}  // namespace morvel::vm
