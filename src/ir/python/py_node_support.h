// Pieces shared by the Python node classes (Op, Ref, Call, ...): field conversions that match
// the setters, the fixed-key name hash, the tuple wrapping of call arguments, and property rows
// whose deletion is refused with AttributeError.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "python/binding.h"

namespace morvel::ir::nodes {

// Converts like the matching setter; false with the conversion's exception set.
bool load_int64(PyObject* object, std::int64_t& out);
bool load_int32(PyObject* object, std::int32_t& out);
bool load_bool(PyObject* object, bool& out);
bool load_text(PyObject* object, std::string& out);

// Like load_int64, then notes "while processing '{name}'" on failure.
bool load_named_int64(PyObject* object, const char* name, std::int64_t& out);

// SipHash-1-3 with a zero key over the UTF-8 bytes and a trailing 0xFF; -1 never comes back.
Py_hash_t name_hash(std::string_view name);

// Omitted (absent or None): a new empty tuple; a tuple stays; anything else becomes (obj,).
py::PyResult<py::Ref> wrapped_args(const py::Ref& given);
// Omitted: a new empty dict; otherwise stored as given.
py::PyResult<py::Ref> given_or_empty_dict(const py::Ref& given);
py::PyResult<py::Ref> given_or_empty_tuple(const py::Ref& given);

inline bool omitted(const py::Ref& given) { return !given || given.is_none(); }

// repr() of a held object as UTF-8 text appended to `out`; false with the exception set.
bool append_repr(std::string& out, PyObject* object);

// Reads `key` from a state dict; a missing key raises KeyError naming it.
PyObject* state_item(PyObject* state, const char* key);

// A state dict argument: TypeError noted with "state" for anything else.
bool check_state_dict(PyObject* state);

template <auto Set>
int refuse_delete_then_set(PyObject* self, PyObject* value, void* closure) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return py::detail::SetterBinding<Set>::set(self, value, closure);
}

// A read-write attribute whose conversion errors name the attribute.
template <auto Get, auto Set>
constexpr py::Property node_property(const char* name, const char* doc = nullptr) {
    return py::Property{name, doc, &py::detail::GetterBinding<Get>::get, &refuse_delete_then_set<Set>, name};
}

}  // namespace morvel::ir::nodes
