// The static descriptions of Python classes and enum classes: what a class file writes. Rows of
// methods, properties and slots are made by the helpers of bind.h (method<&T::f>(...), ...);
// the layer turns a description into one heap type per process (type_object.h, enum_class.h).
//
// A C++ type T becomes a Python class by declaring, next to T (found by argument-dependent
// lookup):      const morvel::py::ClassSpec& python_class(morvel::py::Tag<T>);
// and an enum class E (underlying type one byte) likewise:
//               const morvel::py::EnumSpec& python_enum(morvel::py::Tag<E>);
#pragma once

#include <Python.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "python/ref.h"
#include "python/signature.h"

namespace morvel::py {

template <class T>
struct Tag {};

enum class MethodKind : std::uint8_t { Instance, Static, Class };

// One method or module function.
struct Method {
    const char* name = nullptr;
    const char* doc = nullptr;  // "name($self, a, b=None)\n--\n\nWhat it does."
    PyCFunction noargs = nullptr;  // set for functions without parameters (METH_NOARGS)
    PyCFunctionFastWithKeywords fastcall = nullptr;
    MethodKind kind = MethodKind::Instance;
    Signature* signature = nullptr;  // the binding's own, prepared when its type is created
    const ParamType* params = nullptr;
    std::size_t param_count = 0;
};

// A module function row: the same record (its kind is not used).
using Function = Method;

// A getter, optionally with a setter.
struct Property {
    const char* name = nullptr;
    const char* doc = nullptr;
    getter get = nullptr;
    setter set = nullptr;
    const char* value_name = "value";  // how a setter's conversion error names the new value
};

// A type slot (Py_tp_repr, Py_nb_add, ...). Typed helpers give `resolve`; `raw` takes any
// C function of the slot's C type.
struct Slot {
    int id = 0;
    void* (*resolve)() = nullptr;
    void* raw = nullptr;
    // For Py_tp_call: the parameters, read from a text signature "__call__($self, a)".
    const char* text_signature = nullptr;
    Signature* signature = nullptr;
    const ParamType* params = nullptr;
    std::size_t param_count = 0;

    void* function() const { return resolve != nullptr ? resolve() : raw; }
};

// A class attribute, installed into the type's __dict__ in the description's order.
struct ClassAttribute {
    const char* name = nullptr;
    Ref (*make)(PyTypeObject* type) = nullptr;  // empty with an exception set on failure
};

// The constructor (tp_new); its parameters come from the class docstring's text signature.
struct Constructor {
    newfunc tp_new = nullptr;
    Signature* signature = nullptr;
    const ParamType* params = nullptr;
    std::size_t param_count = 0;
};

struct ClassSpec {
    const char* name = nullptr;
    // With a module ("morvel._zolt"), tp_name is "morvel._zolt.Name" and __module__ the module;
    // without, tp_name is the bare name.
    const char* module = nullptr;
    // "Name(sig)\n--\n\nBody": the first part is the constructor's text signature.
    const char* doc = nullptr;
    Constructor constructor{};  // none: Python cannot create instances
    std::span<const Method> methods{};
    std::span<const Property> properties{};
    std::span<const Slot> slots{};
    std::span<const ClassAttribute> attributes{};
    // Internal type path ("_zolt::pipeline::PyPipeline") of a class bound to the thread that
    // created each instance; null for classes usable from any thread.
    const char* unsendable = nullptr;
    bool subclassable = false;
    bool instance_dict = false;
    bool weakrefs = false;
    // Offset inside the C++ object of a `vectorcallfunc` member that every constructor sets:
    // Python calls instances through it without building an argument tuple. -1: tp_call only.
    std::ptrdiff_t vectorcall_field = -1;
};

// One variant of an enum class: its number and its class attribute names.
struct EnumVariant {
    std::uint8_t number = 0;
    const char* name = nullptr;
    const char* alias = nullptr;  // a second attribute naming the same object (UPPER form)
};

struct EnumSpec {
    const char* name = nullptr;
    const char* module = nullptr;
    const char* doc = nullptr;
    std::span<const EnumVariant> variants{};  // declaration order
    std::span<const Method> methods{};
    std::span<const Property> properties{};
    std::span<const Slot> slots{};  // a Py_tp_repr here replaces the default "Name.Variant"
};

template <class T>
concept BoundClass = std::is_class_v<T> && requires {
    { python_class(Tag<T>{}) } -> std::same_as<const ClassSpec&>;
};

template <class E>
concept BoundEnum = std::is_enum_v<E> && sizeof(E) == 1 && requires {
    { python_enum(Tag<E>{}) } -> std::same_as<const EnumSpec&>;
};

template <BoundClass T>
const ClassSpec& class_spec() {
    return python_class(Tag<T>{});
}

template <BoundEnum E>
const EnumSpec& enum_spec() {
    return python_enum(Tag<E>{});
}

}  // namespace morvel::py
