// MorvelStructType: a struct type as a callable Python object. Calling it binds positional and
// keyword arguments to the fields (defaults fill the rest; every instance that takes a default
// shares that one object) and makes a struct proxy that owns its values; attribute reads fall
// back to the type's static methods. The VM makes one from a finished StructType; unions make
// one per variant with fields.
#pragma once

#include "objects/types/py_struct_proxy.h"
#include "python/binding.h"
#include "values/struct_type.h"

#include <optional>
#include <string>
#include <vector>

namespace morvel::types {

struct MorvelStructType {
    std::string name;
    std::vector<std::string> field_names;  // construction order
    // Parallel to field_names; fields beyond its end, and empty entries, have no default.
    std::vector<py::Ref> defaults;
    PyMethodTable methods;
    PyMethodTable static_methods;
    std::vector<std::string> bases;
    std::vector<std::string> mro;
    values::AbstractMethodSet abstract_methods;  // still unimplemented
    py::Ref init;                                 // the method "init", if any

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

const py::ClassSpec& python_class(py::Tag<MorvelStructType>);

// A plain type: fields without defaults, no methods, mro [name].
MorvelStructType plain_struct_type(std::string name, std::vector<std::string> field_names);

// The Python object of a finished StructType: its defaults converted once, its tables copied.
// The thread's VM context resolves the defaults' words. Empty with a Python exception set on
// failure.
py::Ref make_struct_type_object(const values::StructType& type);

// The values of one call, in field order (arguments, then defaults), or the call's TypeError.
py::PyResult<std::vector<py::Ref>> bind_struct_arguments(const MorvelStructType& type, PyObject* args, PyObject* kwargs);

// Lets struct proxies made by calling a struct type find that type's static methods; the engine
// module calls it at start.
void install_struct_type_lookups();

}  // namespace morvel::types
