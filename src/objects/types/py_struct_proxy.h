// MorvelStruct: the Python proxy of one struct instance. A proxy is a snapshot (type name, field
// names, one Python object per field, the type's method tables) plus, for instances of a VM, the
// handle of the registry slot it stands for. A proxy with a handle holds one count of that slot
// and remembers the registry that issued it: it never resolves the handle in another registry,
// and it gives its count back there when `__del__` runs or when the object is deallocated,
// whichever comes first, and not at all once that registry is gone.
//
// This file owns the data, attribute reads and writes, dir(), the text form and the release of
// the slot count. Making proxies from slots and turning proxies back into words is
// struct_proxy_conversion.h; the operator, comparison and hash slots are added through
// struct_proxy_operators.h.
//
// Everything here needs the GIL.
#pragma once

#include "python/binding.h"
#include "values/ordered_map.h"
#include "values/struct_registry.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::types {

// Method name to callable, in table order.
using PyMethodTable = values::OrderedMap<py::Ref>;

struct MorvelStruct {
    std::string type_name;
    std::vector<std::string> field_names;
    std::vector<py::Ref> field_values;  // one per field, in field order
    PyMethodTable methods;
    PyMethodTable static_methods;
    std::optional<uint32_t> handle;  // set: this proxy holds one count of the slot in `registry`
    std::weak_ptr<values::StructRegistry> registry;
    py::Ref struct_type;  // the MorvelStructType that made a proxy without a handle
    bool hashed = false;

    MorvelStruct() = default;
    MorvelStruct(MorvelStruct&& other) noexcept;
    MorvelStruct& operator=(MorvelStruct&& other) noexcept;
    MorvelStruct(const MorvelStruct&) = delete;
    MorvelStruct& operator=(const MorvelStruct&) = delete;
    // Gives the slot count back to the issuing registry, if it is still alive.
    ~MorvelStruct();

    // The issuing registry while it lives and this proxy holds a handle in it; else null.
    std::shared_ptr<values::StructRegistry> live_registry() const;
    // Takes the handle out and gives its count back; false when a count was held but the
    // registry refused it (a broken invariant; nothing changed then).
    Result<void, values::ValueFault> release_handle();
    // The slot's hashed flag, when the handle names a live slot of a living registry.
    bool slot_hashed() const;
    // Hashing marks the instance immutable: this proxy and, when live, its slot.
    void mark_hashed();
    // Hashed itself or through its slot: field assignment is refused.
    bool counts_as_hashed() const { return hashed || slot_hashed(); }

    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

const py::ClassSpec& python_class(py::Tag<MorvelStruct>);

// The MorvelStruct type object, created on first use and cached for the process; null with an
// exception set when it cannot be made.
PyTypeObject* morvel_struct_type_object();

// The proxy behind `object` when it is a MorvelStruct, else null (no exception set).
py::Instance<MorvelStruct>* as_struct_proxy(PyObject* object);

// A copy of the proxy's type name, read under a shared borrow; none when the object is no
// proxy, or with the borrow error set when the proxy is being written.
std::optional<std::string> struct_proxy_type_name(PyObject* object);

// A new proxy without a handle, as a MorvelStructType makes them: `field_values` pairs with
// `field_names` by position; `struct_type` may be empty.
py::PyResult<py::Ref> make_struct_proxy(std::string type_name, std::vector<std::string> field_names,
                                        std::vector<py::Ref> field_values, PyMethodTable methods,
                                        PyMethodTable static_methods, py::Ref struct_type);

// A new proxy object holding `data` (its handle and count, if any, move in with it).
py::PyResult<py::Ref> make_struct_proxy(MorvelStruct data);

// A second proxy of the same instance for a bound method: the same texts, field value objects,
// method tables, handle and struct type, the hashed flag clear. It takes a count of its own when
// the original holds a live handle; when the registry is gone the copy has no handle.
py::PyResult<MorvelStruct> copy_for_bound_method(const MorvelStruct& proxy);

// Static methods of a MorvelStructType object: the callable stored under `name` as a new
// reference, or null without an exception. The class of struct types installs it; until then
// a proxy's attribute read does not look there.
using StructTypeStaticMethodLookup = PyObject* (*)(PyObject* struct_type, std::string_view name);
void install_struct_type_static_method_lookup(StructTypeStaticMethodLookup lookup);

}  // namespace morvel::types
