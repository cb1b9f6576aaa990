// Conversions between Python objects and the C++ types of bound functions.
//
// From Python, Arg<T> converts one argument to the parameter type T:
//   bool (a Python bool only), integers of every width (OverflowError "out of range integral
//   type conversion attempted"), double/float, std::string_view and std::string (UTF-8; a str
//   with lone surrogates fails), std::optional<T> (None or left out: empty), PyObject* and Ref
//   (any object; left out: null), List/Tuple/Dict (those kinds, subclasses included),
//   std::vector<T> (any sequence but str), VarArgs/VarKwargs (*args, **kwargs), instances of
//   bound classes (const T& shared, T& exclusive, const T*/T* also accepting None), enums.
// To Python, to_python converts a return value: void is None; bool, integers, double, strings,
// Ref, PyObject* (a new reference, null meaning an exception is set), std::optional (None),
// PyResult<T>, std::vector (list), std::pair/std::tuple (tuple), bound classes (a new
// instance) and enums (the variant's singleton).
#pragma once

#include <Python.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/class_spec.h"
#include "python/enum_class.h"
#include "python/errors.h"
#include "python/instance.h"
#include "python/type_object.h"

namespace morvel::py {

// Borrowed views of arguments that must be of one built-in kind.
struct List {
    PyObject* object = nullptr;
};
struct Tuple {
    PyObject* object = nullptr;
};
struct Dict {
    PyObject* object = nullptr;
};

// The *args tuple and the **kwargs dict (null when no extra keyword was given) of a call.
struct VarArgs {
    PyObject* tuple = nullptr;
};
struct VarKwargs {
    PyObject* dict = nullptr;
};

// Bounds are inclusive. On false an exception is set and out is unchanged.
bool read_signed(PyObject* object, long long min, long long max, long long& out);
bool read_unsigned(PyObject* object, unsigned long long max, unsigned long long& out);
Raised raise_integer_overflow();

// Refuses a str given for a sequence parameter: "Can't extract `str` to `Vec`".
Raised raise_str_for_sequence();

// A converter works in two steps: load checks and stores the argument, returning false on failure,
// and get then hands the value to the bound function. The second ParamType value is true just for
// the converters whose load accepts a null object, which stands for an argument left out.
template <class T>
struct Arg {
    // The condition depends on T, so it fails only when an unsupported parameter type is actually
    // used.
    static_assert(sizeof(T) == 0, "no conversion from Python to this parameter type");
};

// True and False are singletons, so comparing pointers is enough. Truthy objects such as 1 are
// refused.
template <>
struct Arg<bool> {
    static constexpr ParamType type{};
    bool value = false;
    bool load(PyObject* object) {
        if (object == Py_True || object == Py_False) {
            value = object == Py_True;
            return true;
        }
        raise_not_instance(object, "bool");
        return false;
    }
    bool get() const { return value; }
};

template <class I>
    requires(std::integral<I> && !std::same_as<I, bool>)
struct Arg<I> {
    static constexpr ParamType type{};
    I value = 0;
    bool load(PyObject* object) {
        if constexpr (std::is_signed_v<I>) {
            long long read = 0;
            if (!read_signed(object, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), read)) return false;
            value = static_cast<I>(read);
        } else {
            unsigned long long read = 0;
            if (!read_unsigned(object, std::numeric_limits<I>::max(), read)) return false;
            value = static_cast<I>(read);
        }
        return true;
    }
    I get() const { return value; }
};

// Exact floats are read directly; other objects go through PyFloat_AsDouble, which also accepts
// ints and objects with __float__. Since -1.0 is a valid result, failure is recognised by the
// pending exception.
template <class F>
    requires std::floating_point<F>
struct Arg<F> {
    static constexpr ParamType type{};
    F value = 0;
    bool load(PyObject* object) {
        double read = PyFloat_CheckExact(object) ? PyFloat_AS_DOUBLE(object) : PyFloat_AsDouble(object);
        if (read == -1.0 && PyErr_Occurred()) return false;
        value = static_cast<F>(read);
        return true;
    }
    F get() const { return value; }
};

// Valid while the argument object lives, which is the whole call.
template <>
struct Arg<std::string_view> {
    static constexpr ParamType type{};
    std::string_view value;
    bool load(PyObject* object) {
        if (!PyUnicode_Check(object)) {
            raise_not_instance(object, "str");
            return false;
        }
        // The UTF-8 bytes are cached inside the str object, so nothing is copied or freed here.
        // The explicit size keeps embedded NUL characters in the view.
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
        if (utf8 == nullptr) return false;
        value = std::string_view(utf8, static_cast<std::size_t>(size));
        return true;
    }
    std::string_view get() const { return value; }
};

// load only keeps a view; get makes the copy. The result owns its bytes and may outlive the
// argument, which is why std::string is allowed as a vector item and std::string_view is not.
template <>
struct Arg<std::string> {
    static constexpr ParamType type{};
    Arg<std::string_view> view;
    bool load(PyObject* object) { return view.load(object); }
    std::string get() const { return std::string(view.value); }
};

// Stores the pointer without taking a reference. Null means the argument was left out, so a bound
// function can tell that apart from an explicit None.
template <>
struct Arg<PyObject*> {
    static constexpr ParamType type{ParamKind::Normal, true};
    PyObject* value = nullptr;
    bool load(PyObject* object) {
        value = object;
        return true;
    }
    PyObject* get() const { return value; }
};

// load keeps the bare pointer, and the Ref is built only in get.
template <>
struct Arg<Ref> {
    static constexpr ParamType type{ParamKind::Normal, true};
    PyObject* value = nullptr;
    bool load(PyObject* object) {
        value = object;
        return true;
    }
    Ref get() const { return Ref::borrow(value); }
};

// Common part of the three built-in kinds; the specializations below add only the type name for
// the error message. No reference is taken, so the view must not be used after the argument object
// is gone.
template <class View, int (*Check)(PyObject*)>
struct KindArg {
    static constexpr ParamType type{};
    View value;
    bool load_as(PyObject* object, const char* name) {
        if (!Check(object)) {
            raise_not_instance(object, name);
            return false;
        }
        value.object = object;
        return true;
    }
    View get() const { return value; }
};

namespace detail {
// The CPython checks are macros, so these functions exist to provide addresses for KindArg's Check
// parameter. Each accepts subclasses too.
inline int is_list(PyObject* o) { return PyList_Check(o); }
inline int is_tuple(PyObject* o) { return PyTuple_Check(o); }
inline int is_dict(PyObject* o) { return PyDict_Check(o); }
}  // namespace detail

template <>
struct Arg<List> : KindArg<List, &detail::is_list> {
    bool load(PyObject* object) { return load_as(object, "list"); }
};
template <>
struct Arg<Tuple> : KindArg<Tuple, &detail::is_tuple> {
    bool load(PyObject* object) { return load_as(object, "tuple"); }
};
template <>
struct Arg<Dict> : KindArg<Dict, &detail::is_dict> {
    bool load(PyObject* object) { return load_as(object, "dict"); }
};

template <>
struct Arg<VarArgs> {
    static constexpr ParamType type{ParamKind::VarArgs, true};
    VarArgs value;
    bool load(PyObject* object) {
        value.tuple = object;
        return true;
    }
    VarArgs get() const { return value; }
};

// A null dict is passed on unchanged, so a bound function has to test it before reading keywords.
template <>
struct Arg<VarKwargs> {
    static constexpr ParamType type{ParamKind::VarKwargs, true};
    VarKwargs value;
    bool load(PyObject* object) {
        value.dict = object;
        return true;
    }
    VarKwargs get() const { return value; }
};

// Left out and None both give an empty optional, so the bound function cannot tell them apart. Any
// other object must satisfy the inner converter, whose error is kept. get is not const because the
// inner get may move its value out, as the vector converter does.
template <class T>
struct Arg<std::optional<T>> {
    static constexpr ParamType type{ParamKind::Normal, true};
    Arg<T> inner;
    bool present = false;
    bool load(PyObject* object) {
        present = object != nullptr && object != Py_None;
        return !present || inner.load(object);
    }
    std::optional<T> get() { return present ? std::optional<T>(inner.get()) : std::nullopt; }
};

template <class T>
struct Arg<std::vector<T>> {
    // Each item's reference is dropped at the end of its loop pass, and the item may have been
    // created just for that access, so a view or pointer into it could dangle.
    static_assert(!std::is_same_v<T, std::string_view> && !std::is_reference_v<T> && !std::is_pointer_v<T>,
                  "sequence items must be converted to values that own their contents");
    static constexpr ParamType type{};
    std::vector<T> value;
    bool load(PyObject* object) {
        if (PyUnicode_Check(object)) {
            raise_str_for_sequence();
            return false;
        }
        // A dict, set or generator is refused here. A bytes object passes and yields its bytes as
        // ints.
        if (!PySequence_Check(object)) {
            raise_not_instance(object, "Sequence");
            return false;
        }
        // The size is read once. If converting an item runs Python code that shortens a list, the
        // next PySequence_GetItem past its end raises IndexError and load fails; items appended
        // meanwhile are ignored.
        Py_ssize_t size = PySequence_Size(object);
        if (size < 0) return false;
        value.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(object, i));
            if (!item) return false;
            // Items use the same converters as arguments, so nested vectors work, and a str inside
            // a sequence of sequences is refused as well.
            Arg<T> converted;
            if (!converted.load(item.get())) return false;
            value.push_back(converted.get());
        }
        return true;
    }
    // Moves the items out, so it gives the full vector only once per load.
    std::vector<T> get() { return std::move(value); }
};

// Instances of bound classes: borrowed for the call, shared (const) or exclusive.
template <BoundClass T, bool Exclusive>
struct InstanceArg {
    // The borrow lasts as long as this converter, whose destruction releases it. The converter
    // must therefore outlive every use of pointer in the bound function.
    Borrow<Exclusive> borrow;
    T* pointer = nullptr;
    bool load_instance(PyObject* object) {
        Instance<T>* instance = as_instance<T>(object);
        if (instance == nullptr) {
            raise_not_instance(object, class_spec<T>().name);
            return false;
        }
        // The thread check comes before the borrow, so a call from a wrong thread fails without
        // changing the flag.
        if (!check_thread(instance->header, class_spec<T>().unsendable)) return false;
        // Passing one object for two T& parameters fails: the first sets the flag from 0 to -1,
        // and the second raises "Already borrowed". Two const T& parameters succeed and count the
        // flag up to 2.
        if (!borrow.acquire(instance->header.borrow)) return false;
        pointer = &instance->value();
        return true;
    }
};

// Shared access: other shared borrows of the same object may coexist, but an exclusive one makes
// load fail.
template <BoundClass T>
struct Arg<const T&> : InstanceArg<T, false> {
    static constexpr ParamType type{};
    bool load(PyObject* object) { return this->load_instance(object); }
    const T& get() const { return *this->pointer; }
};

// Exclusive access: load fails while anything else holds the object, including another argument of
// the same call.
template <BoundClass T>
struct Arg<T&> : InstanceArg<T, true> {
    static constexpr ParamType type{};
    bool load(PyObject* object) { return this->load_instance(object); }
    T& get() const { return *this->pointer; }
};

// For null or None the condition stops before load_instance, so pointer stays null and no borrow
// is taken. Any other object is checked and borrowed as for const T&.
template <BoundClass T>
struct Arg<const T*> : InstanceArg<T, false> {
    static constexpr ParamType type{ParamKind::Normal, true};
    bool load(PyObject* object) { return object == nullptr || object == Py_None || this->load_instance(object); }
    const T* get() const { return this->pointer; }
};

// Same null rule as above, but a given instance is borrowed exclusively until the converter is
// destroyed.
template <BoundClass T>
struct Arg<T*> : InstanceArg<T, true> {
    static constexpr ParamType type{ParamKind::Normal, true};
    bool load(PyObject* object) { return object == nullptr || object == Py_None || this->load_instance(object); }
    T* get() const { return this->pointer; }
};

// The variant is copied out, so no borrow is held during the call.
template <BoundEnum E>
struct Arg<E> {
    static constexpr ParamType type{};
    E value{};
    bool load(PyObject* object) { return read_enum<E>(object, value); }
    E get() const { return value; }
};

// ---- to Python ----

template <class T>
struct IsResult : std::false_type {};
// Result<void, PyError> matches too, which is why to_python tests for it before this trait: it has
// no value to convert.
template <class T>
struct IsResult<morvel::Result<T, PyError>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Pairs and tuples share one path because std::get and std::tuple_size work on both.
template <class T>
struct IsTupleLike : std::false_type {};
template <class A, class B>
struct IsTupleLike<std::pair<A, B>> : std::true_type {};
template <class... A>
struct IsTupleLike<std::tuple<A...>> : std::true_type {};

// Declared ahead because it and tuple_to_python call each other, and argument-dependent lookup
// would not find it for built-in types such as int.
template <class R>
PyObject* to_python(R&& value);

template <class Tup, std::size_t... I>
PyObject* tuple_to_python(Tup&& items, std::index_sequence<I...>) {
    PyObject* tuple = PyTuple_New(sizeof...(I));
    if (tuple == nullptr) return nullptr;
    // Braced initialisation converts the items from left to right, and all of them are converted
    // before any result is checked. The trailing nullptr keeps the array from having zero length
    // for an empty tuple.
    PyObject* converted[] = {to_python(std::get<I>(std::forward<Tup>(items)))..., nullptr};
    bool ok = true;
    for (std::size_t i = 0; i < sizeof...(I); ++i) {
        if (converted[i] == nullptr) ok = false;
        // PyTuple_SET_ITEM takes over the reference, so clearing the tuple later also releases the
        // items that did convert. If the second of three items fails, the tuple briefly holds the
        // first, None and the third, then is dropped and null is returned.
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), converted[i] != nullptr ? converted[i] : Py_NewRef(Py_None));
    }
    if (!ok) Py_CLEAR(tuple);
    return tuple;
}

// Converts a C++ value to a new reference (null with an exception set on failure).
template <class R>
PyObject* to_python(R&& value) {
    using V = std::remove_cvref_t<R>;
    // An lvalue Ref must keep its own reference, so a clone is released to the caller; a temporary
    // gives up the one it holds.
    if constexpr (std::is_same_v<V, Ref>) {
        if constexpr (std::is_lvalue_reference_v<R>) {
            return value.clone().release();
        } else {
            return value.release();
        }
    } else if constexpr (std::is_same_v<V, PyObject*>) {
        // No reference is added, so the bound function must hand over one it owns; to return a
        // borrowed argument it needs Py_NewRef first.
        return value;
    } else if constexpr (std::is_same_v<V, bool>) {
        // Tested before the integers because bool is an integral type too and would otherwise come
        // out as 1 or 0.
        return Py_NewRef(value ? Py_True : Py_False);
    } else if constexpr (std::is_integral_v<V>) {
        if constexpr (std::is_signed_v<V>) {
            return PyLong_FromLongLong(static_cast<long long>(value));
        } else {
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
        }
    } else if constexpr (std::is_floating_point_v<V>) {
        return PyFloat_FromDouble(static_cast<double>(value));
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
        // The length is passed on, so embedded NULs survive. Bytes that are not valid UTF-8 make
        // this return null with UnicodeDecodeError set.
        return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
    } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
        return PyUnicode_FromString(value);
    } else if constexpr (IsOptional<V>::value) {
        if (!value) return Py_NewRef(Py_None);
        return to_python(*std::forward<R>(value));
    } else if constexpr (std::is_same_v<V, morvel::Result<void, PyError>>) {
        // Only null is returned here, since a failed result stands for an exception that is
        // already set.
        if (!value.ok()) return nullptr;
        return Py_NewRef(Py_None);
    } else if constexpr (IsResult<V>::value) {
        if (!value.ok()) return nullptr;
        return to_python(std::forward<R>(value).value());
    } else if constexpr (IsVector<V>::value) {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(value.size()));
        if (list == nullptr) return nullptr;
        for (std::size_t i = 0; i < value.size(); ++i) {
            PyObject* item;
            // Items of an lvalue vector are left intact for their owner; those of a temporary are
            // moved from.
            if constexpr (std::is_lvalue_reference_v<R>) {
                item = to_python(value[i]);
            } else {
                item = to_python(std::move(value[i]));
            }
            // Slots not yet filled are null, which list deallocation tolerates, so dropping the
            // list releases just the items stored so far.
            if (item == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    } else if constexpr (IsTupleLike<V>::value) {
        return tuple_to_python(std::forward<R>(value), std::make_index_sequence<std::tuple_size_v<V>>{});
    } else if constexpr (std::is_same_v<V, List> || std::is_same_v<V, Tuple> || std::is_same_v<V, Dict>) {
        // These views own nothing, so unlike a plain PyObject* they need a new reference for the
        // caller.
        return Py_NewRef(value.object);
    } else if constexpr (BoundEnum<V>) {
        return enum_value<V>(value).release();
    } else if constexpr (BoundClass<V>) {
        // Forwarding keeps the value category, so make_instance receives a temporary as an rvalue.
        return make_instance<V>(std::forward<R>(value)).release();
    } else {
        static_assert(sizeof(V) == 0, "no conversion from this return type to Python");
        return nullptr;
    }
}

// Ref-returning form of to_python.
template <class R>
Ref to_ref(R&& value) {
    // A null result becomes an empty Ref with the exception still set, so callers test the Ref.
    return Ref::steal(to_python(std::forward<R>(value)));
}

}  // namespace morvel::py
