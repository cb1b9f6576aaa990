// Enum classes: closed sets of variants whose instances hold only the variant number (one byte).
// Every variant has exactly one object per process: the class attributes (one or two names per
// variant) and every value returned later through enum_value are the same object, so `is` holds.
// The singletons are made with the type object, in the same once-cell, and published with it.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/once_cell.h"
#include "python/type_object.h"

namespace morvel::py {

struct EnumObject {
    PyObject_HEAD
    std::uint8_t variant;
};

// The type object and the singleton of every variant, indexed by variant number.
struct EnumTypeData {
    PyTypeObject* type = nullptr;
    std::array<PyObject*, 256> by_number{};
};

// Builds the enum class and its singletons; nullopt with the "initializing class" error set.
std::optional<EnumTypeData> create_enum_type(const EnumSpec& spec);

// Raises the internal error for a number that names no variant of the enum class.
Raised raise_unknown_variant(const char* enum_name, unsigned number);

namespace detail {

template <class E>
inline OnceCell<EnumTypeData> enum_type_cell;

template <BoundEnum E>
const EnumTypeData* enum_data() {
    if (const EnumTypeData* ready = enum_type_cell<E>.get()) return ready;
    return enum_type_cell<E>.get_or_try_init([] { return create_enum_type(enum_spec<E>()); });
}

}  // namespace detail

// The enum class's type object for registration (see get_or_create_type for classes).
template <BoundEnum E>
PyTypeObject* get_or_create_type() {
    const EnumTypeData* data = detail::enum_data<E>();
    return data != nullptr ? data->type : nullptr;
}

template <BoundEnum E>
PyTypeObject* type_object() {
    PyTypeObject* type = get_or_create_type<E>();
    if (type == nullptr) raise_type_unavailable(enum_spec<E>().name);
    return type;
}

template <BoundEnum E>
PyTypeObject* existing_type() noexcept {
    const EnumTypeData* data = detail::enum_type_cell<E>.get();
    return data != nullptr ? data->type : nullptr;
}

// `==` and `!=` of a variant: equal to the same variant or to an int (bool included) of its
// number; anything else, an int past 64 bits included, is left to Python (identity).
template <BoundEnum E>
PyResult<Ref> compare_enum_variant(E variant, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) return Ref::borrow(Py_NotImplemented);
    long long theirs = 0;
    if (Py_TYPE(other) == existing_type<E>()) {
        theirs = reinterpret_cast<EnumObject*>(other)->variant;
    } else if (PyLong_Check(other)) {
        int overflow = 0;
        theirs = PyLong_AsLongLongAndOverflow(other, &overflow);
        if (theirs == -1 && PyErr_Occurred()) return error_already_set();
        if (overflow != 0) return Ref::borrow(Py_NotImplemented);
    } else {
        return Ref::borrow(Py_NotImplemented);
    }
    const bool equal = theirs == static_cast<long long>(variant);
    return Ref::borrow(equal == (op == Py_EQ) ? Py_True : Py_False);
}

// A new reference to the variant's singleton; empty with an exception set on failure.
template <BoundEnum E>
Ref enum_value(E variant) {
    const EnumTypeData* data = detail::enum_type_cell<E>.get();
    if (data == nullptr) {
        data = detail::enum_data<E>();
        if (data == nullptr) {
            raise_type_unavailable(enum_spec<E>().name);
            return {};
        }
    }
    auto number = static_cast<std::uint8_t>(variant);
    PyObject* object = data->by_number[number];
    if (object == nullptr) {
        raise_unknown_variant(enum_spec<E>().name, number);
        return {};
    }
    return Ref::borrow(object);
}

// Reads the variant of an instance of the enum class; any other object raises TypeError
// "'{}' object is not an instance of '{}'".
template <BoundEnum E>
bool read_enum(PyObject* object, E& out) {
    PyTypeObject* type = existing_type<E>();
    if (type == nullptr || object == nullptr || !PyObject_TypeCheck(object, type)) {
        raise_not_instance(object != nullptr ? object : Py_None, enum_spec<E>().name);
        return false;
    }
    out = static_cast<E>(reinterpret_cast<EnumObject*>(object)->variant);
    return true;
}

}  // namespace morvel::py
