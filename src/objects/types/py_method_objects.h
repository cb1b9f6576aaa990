// The method objects that carry struct methods across the boundary with Python:
// - MorvelMethod, a descriptor around any callable: read through an instance it binds to it;
// - BoundMorvelMethod, a method paired with its instance, which a call passes first;
// - SuperProxy, the value of `super` inside a struct method: the ancestors' methods, each read
//   bound to the instance.
// A handle recorded here holds no count (the instance proxy holds the slot); it names a slot
// only in the registry recorded with it, so the VM asks for it through handle_in().
//
// Everything here needs the GIL.
#pragma once

#include "objects/types/py_struct_proxy.h"
#include "python/binding.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace morvel::types {

struct MorvelMethod {
    py::Ref func;

    static MorvelMethod create(py::Ref func) { return MorvelMethod{std::move(func)}; }
    int traverse(visitproc visit, void* arg) const;
    void clear_references() { func.reset(); }
};

struct BoundMorvelMethod {
    std::optional<std::string> source_struct;  // set when reached through `super`
    std::optional<uint32_t> handle;
    std::weak_ptr<values::StructRegistry> registry;  // the registry `handle` belongs to
    py::Ref func;
    py::Ref instance;

    // The handle when it names a live slot of `running` (the registry recorded with it); else
    // none, and the instance is to be converted instead.
    std::optional<uint32_t> handle_in(const values::StructRegistry* running) const;

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

struct SuperProxy {
    PyMethodTable methods;  // the ancestors' instance methods, first definition along the MRO
    std::optional<uint32_t> handle;
    std::weak_ptr<values::StructRegistry> registry;
    py::Ref instance;
    std::unordered_map<std::string, std::string> method_sources;  // method name to ancestor type

    std::optional<uint32_t> handle_in(const values::StructRegistry* running) const;

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

const py::ClassSpec& python_class(py::Tag<MorvelMethod>);
const py::ClassSpec& python_class(py::Tag<BoundMorvelMethod>);
const py::ClassSpec& python_class(py::Tag<SuperProxy>);

// The type objects, created on first use and cached; null with an exception set on failure.
PyTypeObject* bound_morvel_method_type_object();
PyTypeObject* super_proxy_type_object();
PyTypeObject* morvel_method_type_object();

// The object's data when it is one of these classes (or a subclass), else null. The data is
// not changed after creation; it stays valid while the caller holds the object.
const BoundMorvelMethod* as_bound_method(PyObject* object);
const SuperProxy* as_super_proxy(PyObject* object);
const MorvelMethod* as_morvel_method(PyObject* object);

// A new BoundMorvelMethod. `handle` and `registry` go together (both or neither).
py::PyResult<py::Ref> make_bound_method(py::Ref func, py::Ref instance, std::optional<std::string> source_struct,
                                        std::optional<uint32_t> handle,
                                        std::weak_ptr<values::StructRegistry> registry);

// A method bound to the instance in slot `handle` of `registry`: the instance becomes a new
// proxy (struct_to_pyobject) and the handle is recorded with the registry.
Result<py::Ref, vm::VMError> make_bound_method_for_slot(py::Ref func, values::StructRegistry& registry,
                                                        uint32_t handle, std::optional<std::string> source_struct);

// A new SuperProxy. `handle` and `registry` go together; `instance` is the instance's proxy (or
// any Python object when the receiver was no struct word).
py::PyResult<py::Ref> make_super_proxy(py::Ref instance, PyMethodTable methods,
                                       std::unordered_map<std::string, std::string> method_sources,
                                       std::optional<uint32_t> handle,
                                       std::weak_ptr<values::StructRegistry> registry);

}  // namespace morvel::types
