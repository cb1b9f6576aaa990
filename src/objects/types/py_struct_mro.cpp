/*
 * Computes a struct's method resolution order from bases found in a Python mapping.
 * compute_struct_mro lends c3_struct_mro a lookup that asks the mapping for a base and read_mro
 * for its stored list. Exceptions raised by the lookup's own Python calls are cleared and returned
 * as an outcome.
 */
#include "objects/types/py_struct_mro.h"

#include "objects/types/method_resolution.h"

namespace morvel::types {
namespace {

BaseLookup lookup_in_globals(PyObject* globals, std::string_view base, const StructTypeMroReader& read_mro) {
    PyObject* key = PyUnicode_FromStringAndSize(base.data(), static_cast<Py_ssize_t>(base.size()));
    if (key == nullptr) {
        PyErr_Clear();
        return BaseLookup{BaseLookup::Outcome::LookupFailed, {}};
    }
    // A missing name gives the default None, so null here means that the call itself raised.
    PyObject* found = PyObject_CallMethod(globals, "get", "OO", key, Py_None);
    Py_DECREF(key);
    if (found == nullptr) {
        PyErr_Clear();
        return BaseLookup{BaseLookup::Outcome::LookupFailed, {}};
    }
    std::optional<std::vector<std::string>> mro;
    // The list is read before the reference is dropped, since this may be the last one to the
    // object.
    if (found != Py_None) mro = read_mro(found);
    Py_DECREF(found);
    if (!mro) return BaseLookup{};
    return BaseLookup{BaseLookup::Outcome::Found, std::move(*mro)};
}

}  // namespace

Result<std::vector<std::string>, TypeDefinitionError> compute_struct_mro(std::string_view struct_name,
                                                                         std::span<const std::string> bases,
                                                                         PyObject* globals,
                                                                         const StructTypeMroReader& read_mro) {
    if (bases.empty()) return std::vector<std::string>{std::string(struct_name)};
    return c3_struct_mro(struct_name, bases, [&](std::string_view base) {
        return lookup_in_globals(globals, base, read_mro);
    });
}

}  // namespace morvel::types
