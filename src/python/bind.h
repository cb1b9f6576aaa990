// Turning C++ functions into rows of a class or module description. Each helper instantiates a
// C trampoline for one C++ function: it checks the calling thread (thread-bound classes),
// binds and converts the arguments (types deduced from the C++ parameters, names read from the
// docstring's text signature), borrows the object for the call, calls, and converts the result.
//
//   method<&Counter::add>("add", "add($self, n=1)\n--\n\nAdd n.")   // const: shared borrow
//   static_method<&make>("make", "make(n)\n--\n\n..."), class_method<&f>(...)
//   function<&fn>("fn", "fn(a, b=None)\n--\n\n...")                 // module function
//   constructor<&Counter::create>()                                   // from the class doc
//   getter<&Counter::value>("value", "doc"), property<&get, &set>("value", "doc")
//   slot_repr<&f>(), slot_hash<&f>(), slot_compare<&f>(), slot_call<&f>("__call__($self, x)"),
//   slot_iter<&f>(), slot_next<&f>(), slot_len<&f>(), slot_getitem<&f>(), slot_setitem<&f>(),
//   slot_contains<&f>(), slot_unary<Py_nb_negative, &f>(), slot_binary<Py_nb_add, &f>(),
//   slot_bool<&f>(), raw_slot(id, fn)
//   class_constant<42>("ANSWER"), class_value<&f>("NAME")
//
// A method is a member function of the bound class (const or not) or a free function whose
// first parameter is the object (const T&, T&, or an enum by value).
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/class_spec.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/instance.h"
#include "python/signature.h"

namespace morvel::py {
namespace detail {

template <class... A>
struct TypeList {
    static constexpr std::size_t size = sizeof...(A);
};

template <class F>
struct FnTraits;

template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Return = R;
    using Params = TypeList<A...>;
    using Class = void;
    static constexpr bool member = false;
    static constexpr bool is_const = false;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> {
    using Return = R;
    using Params = TypeList<A...>;
    using Class = C;
    static constexpr bool member = true;
    static constexpr bool is_const = false;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {
    static constexpr bool is_const = true;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...) const> {};

template <class List>
struct SplitFirst;
template <class F, class... R>
struct SplitFirst<TypeList<F, R...>> {
    using First = F;
    using Rest = TypeList<R...>;
};

// ---- how a call reaches its object ----

// No object (module functions, static methods).
struct NoSelf {
    bool check(PyObject*) { return true; }
    bool acquire() { return true; }
};

// An instance of a bound class, borrowed shared or exclusively for the call.
template <BoundClass T, bool Exclusive>
struct ClassSelf {
    static constexpr bool exclusive = Exclusive;
    Instance<T>* instance = nullptr;
    Borrow<Exclusive> borrow;
    // Python hands slots and method descriptors only objects of the class (or subclasses).
    bool check(PyObject* self) {
        instance = instance_of<T>(self);
        return check_thread(instance->header, class_spec<T>().unsendable);
    }
    bool acquire() { return borrow.acquire(instance->header.borrow); }
    std::conditional_t<Exclusive, T&, const T&> get() { return instance->value(); }
};

// An enum instance: only its variant is read.
template <BoundEnum E>
struct EnumSelf {
    E value{};
    bool check(PyObject* self) {
        value = static_cast<E>(reinterpret_cast<EnumObject*>(self)->variant);
        return true;
    }
    bool acquire() { return true; }
    E get() const { return value; }
};

// The class of a class method.
struct TypeSelf {
    PyTypeObject* type = nullptr;
    bool check(PyObject* self) {
        type = reinterpret_cast<PyTypeObject*>(self);
        return true;
    }
    bool acquire() { return true; }
    PyTypeObject* get() const { return type; }
};

template <class P>
struct SelfFor {
    static_assert(sizeof(P) == 0, "a method's first parameter must be its object: const T&, T& or an enum");
};
template <BoundClass T>
struct SelfFor<const T&> {
    using type = ClassSelf<T, false>;
};
template <BoundClass T>
struct SelfFor<T&> {
    using type = ClassSelf<T, true>;
};
template <BoundEnum E>
struct SelfFor<E> {
    using type = EnumSelf<E>;
};
template <>
struct SelfFor<PyTypeObject*> {
    using type = TypeSelf;
};

// The object holder and the remaining parameters of Fn: a member function's object is its
// class; a free function's is its first parameter.
template <auto Fn, bool Member = FnTraits<decltype(Fn)>::member>
struct SelfParts {
    using Traits = FnTraits<decltype(Fn)>;
    using Holder = ClassSelf<typename Traits::Class, !Traits::is_const>;
    using Params = typename Traits::Params;
};
template <auto Fn>
struct SelfParts<Fn, false> {
    using Traits = FnTraits<decltype(Fn)>;
    static_assert(Traits::Params::size > 0, "a method's free function takes its object first");
    using Split = SplitFirst<typename Traits::Params>;
    using Holder = typename SelfFor<typename Split::First>::type;
    using Params = typename Split::Rest;
};

// Fn called with an object.
template <auto Fn>
struct WithSelf {
    using Traits = FnTraits<decltype(Fn)>;
    static constexpr bool member = Traits::member;
    using Holder = typename SelfParts<Fn>::Holder;
    using Params = typename SelfParts<Fn>::Params;

    template <class... X>
    static decltype(auto) call(Holder& holder, X&&... args) {
        if constexpr (member) {
            return (holder.get().*Fn)(std::forward<X>(args)...);
        } else {
            return Fn(holder.get(), std::forward<X>(args)...);
        }
    }
};

// Fn called without an object.
template <auto Fn>
struct WithoutSelf {
    using Traits = FnTraits<decltype(Fn)>;
    static_assert(!Traits::member, "a member function needs its object: use method<>");
    using Holder = NoSelf;
    using Params = typename Traits::Params;

    template <class... X>
    static decltype(auto) call(Holder&, X&&... args) {
        return Fn(std::forward<X>(args)...);
    }
};

// Converts a C++ result; void gives None.
template <class Call>
PyObject* deliver(Call&& call) {
    using R = decltype(call());
    if constexpr (std::is_void_v<R>) {
        call();
        Py_RETURN_NONE;
    } else {
        return to_python(call());
    }
}

// The converted arguments of one call, one holder per C++ parameter.
template <class List>
struct ArgPack;

template <class... A>
struct ArgPack<TypeList<A...>> {
    static constexpr std::size_t size = sizeof...(A);
    static constexpr std::array<ParamType, size> types{Arg<A>::type...};

    std::tuple<Arg<A>...> holders;

    bool load(const Signature& signature, PyObject* const* slots) {
        return load_each(signature, slots, std::index_sequence_for<A...>{});
    }

    // Calls the function with the converted arguments and returns its C++ result.
    template <class Shape>
    decltype(auto) call(typename Shape::Holder& self) {
        return call_with<Shape>(self, std::index_sequence_for<A...>{});
    }

    // Calls and converts the result to Python.
    template <class Shape>
    PyObject* invoke(typename Shape::Holder& self) {
        return deliver([&]() -> decltype(auto) { return call<Shape>(self); });
    }

private:
    template <class H>
    static bool load_one(H& holder, PyObject* slot, const Parameter& param) {
        if (holder.load(slot)) return true;
        name_argument_error(param.name);
        return false;
    }

    template <std::size_t... I>
    bool load_each(const Signature& signature, PyObject* const* slots, std::index_sequence<I...>) {
        return (load_one(std::get<I>(holders), slots[I], signature.params[I]) && ...);
    }

    template <class Shape, std::size_t... I>
    decltype(auto) call_with(typename Shape::Holder& self, std::index_sequence<I...>) {
        return Shape::call(self, std::get<I>(holders).get()...);
    }
};

// Runs a trampoline body; a std::bad_alloc from the standard library becomes MemoryError.
template <class Body>
auto guarded(Body&& body, decltype(body()) failure) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return failure;
    }
}

// One C trampoline per bound function, for calls with an object (Shape::Holder) or without.
template <auto Fn, class Shape>
struct CallBinding {
    using Pack = ArgPack<typename Shape::Params>;
    static constexpr std::size_t arity = Pack::size;
    static inline Signature signature;

    static PyObject* body(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        typename Shape::Holder holder;
        if (!holder.check(self)) return nullptr;
        if (!signature.ready) return raise_unprepared(signature);
        PyObject* slots[arity > 0 ? arity : 1];
        ExtraArguments extras;
        if (!bind_fastcall(signature, args, nargs, kwnames, slots, extras)) return nullptr;
        Pack pack;
        if (!pack.load(signature, slots)) return nullptr;
        if (!holder.acquire()) return nullptr;
        return pack.template invoke<Shape>(holder);
    }

    static PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded([&] { return body(self, args, nargs, kwnames); }, nullptr);
    }

    static PyObject* tuple_call(PyObject* self, PyObject* args, PyObject* kwargs) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self)) return nullptr;
                if (!signature.ready) return raise_unprepared(signature);
                PyObject* slots[arity > 0 ? arity : 1];
                ExtraArguments extras;
                if (!bind_tuple_dict(signature, args, kwargs, slots, extras)) return nullptr;
                Pack pack;
                if (!pack.load(signature, slots)) return nullptr;
                if (!holder.acquire()) return nullptr;
                return pack.template invoke<Shape>(holder);
            },
            nullptr);
    }

    static PyObject* noargs(PyObject* self, PyObject*) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self)) return nullptr;
                if (!holder.acquire()) return nullptr;
                Pack pack;
                return pack.template invoke<Shape>(holder);
            },
            nullptr);
    }

    static constexpr Method record(const char* name, const char* doc, MethodKind kind) {
        Method m;
        m.name = name;
        m.doc = doc;
        if constexpr (arity == 0) {
            m.noargs = &noargs;
        } else {
            m.fastcall = &fastcall;
        }
        m.kind = kind;
        m.signature = &signature;
        m.params = Pack::types.data();
        m.param_count = arity;
        return m;
    }
};

template <class R>
struct ConstructedType {
    using type = R;
};
template <class T>
struct ConstructedType<morvel::Result<T, PyError>> {
    using type = T;
};

template <auto Fn>
struct ConstructorBinding {
    using Shape = WithoutSelf<Fn>;
    using Pack = ArgPack<typename Shape::Params>;
    using Return = typename Shape::Traits::Return;
    using T = typename ConstructedType<Return>::type;
    static_assert(BoundClass<T>, "a constructor returns the bound class (or PyResult of it)");
    static constexpr std::size_t arity = Pack::size;
    static inline Signature signature;

    static PyObject* body(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        if (!signature.ready) return raise_unprepared(signature);
        PyObject* slots[arity > 0 ? arity : 1];
        ExtraArguments extras;
        if (!bind_tuple_dict(signature, args, kwargs, slots, extras)) return nullptr;
        Pack pack;
        if (!pack.load(signature, slots)) return nullptr;
        NoSelf none;
        if constexpr (std::is_same_v<Return, T>) {
            return place_instance<T>(type, pack.template call<Shape>(none)).release();
        } else {
            Return made = pack.template call<Shape>(none);
            if (!made.ok()) return nullptr;
            return place_instance<T>(type, std::move(made).value()).release();
        }
    }

    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded([&] { return body(type, args, kwargs); }, nullptr);
    }
};

// Converts and stores one value (a setter's new value, a subscript key).
template <class V>
bool load_named(Arg<V>& holder, PyObject* object, const char* name) {
    if (holder.load(object)) return true;
    name_argument_error(name);
    return false;
}

template <auto Get>
struct GetterBinding {
    using Shape = WithSelf<Get>;
    static_assert(Shape::Params::size == 0, "a getter takes only its object");

    static PyObject* get(PyObject* self, void*) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self) || !holder.acquire()) return nullptr;
                return deliver([&]() -> decltype(auto) { return Shape::call(holder); });
            },
            nullptr);
    }
};

template <class R>
int status_of(R&& result) {
    if constexpr (IsResult<std::remove_cvref_t<R>>::value) {
        return result.ok() ? 0 : -1;
    } else {
        static_assert(std::is_void_v<R>, "a setter returns void or PyResult<void>");
        return 0;
    }
}

template <auto Set>
struct SetterBinding {
    using Shape = WithSelf<Set>;
    static_assert(Shape::Params::size == 1, "a setter takes its object and the new value");
    using Value = typename SplitFirst<typename Shape::Params>::First;
    using Return = typename Shape::Traits::Return;

    static int set(PyObject* self, PyObject* value, void* closure) {
        return guarded(
            [&]() -> int {
                const auto* property = static_cast<const Property*>(closure);
                if (value == nullptr) {
                    raise_format(PyExc_TypeError, "can't delete attribute '%s'", property->name);
                    return -1;
                }
                typename Shape::Holder holder;
                if (!holder.check(self)) return -1;
                Arg<Value> converted;
                if (!load_named(converted, value, property->value_name)) return -1;
                if (!holder.acquire()) return -1;
                if constexpr (std::is_void_v<Return>) {
                    Shape::call(holder, converted.get());
                    return 0;
                } else {
                    return status_of(Shape::call(holder, converted.get()));
                }
            },
            -1);
    }
};

// Slots whose only argument is the object: repr, str, iter, hash, len, bool, unary numbers.
template <auto Fn>
struct UnarySlot {
    using Shape = WithSelf<Fn>;
    static_assert(Shape::Params::size == 0, "this slot takes only its object");
    using Return = typename Shape::Traits::Return;

    static PyObject* object(PyObject* self) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self) || !holder.acquire()) return nullptr;
                return deliver([&]() -> decltype(auto) { return Shape::call(holder); });
            },
            nullptr);
    }

    // The C++ result as an integer of type I; -1 with an exception set on failure.
    template <class I>
    static I integer(PyObject* self) {
        return guarded(
            [&]() -> I {
                typename Shape::Holder holder;
                if (!holder.check(self) || !holder.acquire()) return -1;
                if constexpr (IsResult<Return>::value) {
                    auto result = Shape::call(holder);
                    if (!result.ok()) return -1;
                    return static_cast<I>(result.value());
                } else {
                    return static_cast<I>(Shape::call(holder));
                }
            },
            static_cast<I>(-1));
    }

    static Py_hash_t hash(PyObject* self) {
        Py_hash_t value = integer<Py_hash_t>(self);
        // -1 means failure to Python; a real hash of -1 becomes -2, as for Python's own types.
        if (value == -1 && !PyErr_Occurred()) return -2;
        return value;
    }

    static Py_ssize_t length(PyObject* self) {
        Py_ssize_t value = integer<Py_ssize_t>(self);
        if (value < 0 && !PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "__len__() should return >= 0");
            return -1;
        }
        return value;
    }

    static int truth(PyObject* self) { return integer<int>(self); }

    // tp_iternext: an empty optional ends the iteration (null without an exception).
    static PyObject* next(PyObject* self) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self) || !holder.acquire()) return nullptr;
                if constexpr (IsResult<Return>::value) {
                    auto result = Shape::call(holder);
                    if (!result.ok()) return nullptr;
                    auto& item = result.value();
                    return item ? to_python(std::move(*item)) : nullptr;
                } else {
                    auto item = Shape::call(holder);
                    return item ? to_python(std::move(*item)) : nullptr;
                }
            },
            nullptr);
    }
};

// Slots taking the object and one more argument converted to the C++ parameter: subscript,
// contains.
template <auto Fn>
struct KeySlot {
    using Shape = WithSelf<Fn>;
    static_assert(Shape::Params::size == 1, "this slot takes its object and one argument");
    using Key = typename SplitFirst<typename Shape::Params>::First;
    using Return = typename Shape::Traits::Return;

    static PyObject* subscript(PyObject* self, PyObject* key) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self)) return nullptr;
                Arg<Key> converted;
                if (!load_named(converted, key, "key") || !holder.acquire()) return nullptr;
                return deliver([&]() -> decltype(auto) { return Shape::call(holder, converted.get()); });
            },
            nullptr);
    }

    static int contains(PyObject* self, PyObject* item) {
        return guarded(
            [&]() -> int {
                typename Shape::Holder holder;
                if (!holder.check(self)) return -1;
                Arg<Key> converted;
                if (!load_named(converted, item, "item") || !holder.acquire()) return -1;
                if constexpr (IsResult<Return>::value) {
                    auto result = Shape::call(holder, converted.get());
                    if (!result.ok()) return -1;
                    return result.value() ? 1 : 0;
                } else {
                    return Shape::call(holder, converted.get()) ? 1 : 0;
                }
            },
            -1);
    }
};

template <class Shape, class... X>
int call_status(typename Shape::Holder& holder, X&&... args) {
    using R = decltype(Shape::call(holder, std::forward<X>(args)...));
    if constexpr (std::is_void_v<R>) {
        Shape::call(holder, std::forward<X>(args)...);
        return 0;
    } else {
        return status_of(Shape::call(holder, std::forward<X>(args)...));
    }
}

// mp_ass_subscript: Set(obj, key, value), Del(obj, key) (null: deletion is refused).
template <auto Set, auto Del>
struct AssignSlot {
    using SetShape = WithSelf<Set>;
    static_assert(SetShape::Params::size == 2, "an item setter takes its object, the key and the value");
    using Key = typename SplitFirst<typename SetShape::Params>::First;
    using Value = typename SplitFirst<typename SplitFirst<typename SetShape::Params>::Rest>::First;

    static int assign(PyObject* self, PyObject* key, PyObject* value) {
        return guarded(
            [&]() -> int {
                if (value == nullptr) return remove(self, key);
                typename SetShape::Holder holder;
                if (!holder.check(self)) return -1;
                Arg<Key> converted_key;
                Arg<Value> converted_value;
                if (!load_named(converted_key, key, "key") || !load_named(converted_value, value, "value") ||
                    !holder.acquire())
                    return -1;
                return call_status<SetShape>(holder, converted_key.get(), converted_value.get());
            },
            -1);
    }

    static int remove(PyObject* self, PyObject* key) {
        if constexpr (std::is_same_v<decltype(Del), std::nullptr_t>) {
            raise_format(PyExc_TypeError, "'%s' object doesn't support item deletion", Py_TYPE(self)->tp_name);
            return -1;
        } else {
            using DelShape = WithSelf<Del>;
            using DelKey = typename SplitFirst<typename DelShape::Params>::First;
            typename DelShape::Holder holder;
            if (!holder.check(self)) return -1;
            Arg<DelKey> converted_key;
            if (!load_named(converted_key, key, "key") || !holder.acquire()) return -1;
            return call_status<DelShape>(holder, converted_key.get());
        }
    }
};

// tp_richcompare: Fn(obj, PyObject* other, int op) returning anything convertible (a Ref to
// Py_NotImplemented declines).
template <auto Fn>
struct CompareSlot {
    using Shape = WithSelf<Fn>;
    static PyObject* compare(PyObject* self, PyObject* other, int op) {
        return guarded(
            [&]() -> PyObject* {
                typename Shape::Holder holder;
                if (!holder.check(self) || !holder.acquire()) return nullptr;
                return deliver([&]() -> decltype(auto) { return Shape::call(holder, other, op); });
            },
            nullptr);
    }
};

// Binary number slots receive both operands (either may be the object): Fn(PyObject*, PyObject*).
template <auto Fn>
struct BinarySlot {
    static PyObject* binary(PyObject* left, PyObject* right) {
        return guarded([&] { return deliver([&]() -> decltype(auto) { return Fn(left, right); }); }, nullptr);
    }
};

template <auto F>
void* resolve_pointer() {
    return reinterpret_cast<void*>(F);
}

}  // namespace detail

// ---- rows ----

template <auto Fn>
constexpr Method method(const char* name, const char* doc) {
    return detail::CallBinding<Fn, detail::WithSelf<Fn>>::record(name, doc, MethodKind::Instance);
}

template <auto Fn>
constexpr Method static_method(const char* name, const char* doc) {
    return detail::CallBinding<Fn, detail::WithoutSelf<Fn>>::record(name, doc, MethodKind::Static);
}

// Fn's first parameter is the class (PyTypeObject*).
template <auto Fn>
constexpr Method class_method(const char* name, const char* doc) {
    return detail::CallBinding<Fn, detail::WithSelf<Fn>>::record(name, doc, MethodKind::Class);
}

// A module function (bound to its module when added, see module.h).
template <auto Fn>
constexpr Function function(const char* name, const char* doc) {
    return detail::CallBinding<Fn, detail::WithoutSelf<Fn>>::record(name, doc, MethodKind::Instance);
}

// Fn returns the bound class by value (or PyResult of it); its parameters are named by the
// class docstring's text signature.
template <auto Fn>
constexpr Constructor constructor() {
    using B = detail::ConstructorBinding<Fn>;
    return Constructor{&B::tp_new, &B::signature, B::Pack::types.data(), B::arity};
}

template <auto Get>
constexpr Property getter(const char* name, const char* doc = nullptr) {
    return Property{name, doc, &detail::GetterBinding<Get>::get, nullptr};
}

// `value_name` names the new value in a conversion error ("argument 'value': ...").
template <auto Get, auto Set>
constexpr Property property(const char* name, const char* doc = nullptr, const char* value_name = "value") {
    return Property{name, doc, &detail::GetterBinding<Get>::get, &detail::SetterBinding<Set>::set, value_name};
}

template <int Id, auto Fn>
constexpr Slot slot_unary() {
    return Slot{.id = Id, .resolve = &detail::resolve_pointer<&detail::UnarySlot<Fn>::object>};
}

template <auto Fn>
constexpr Slot slot_repr() {
    return slot_unary<Py_tp_repr, Fn>();
}

template <auto Fn>
constexpr Slot slot_str() {
    return slot_unary<Py_tp_str, Fn>();
}

template <auto Fn>
constexpr Slot slot_iter() {
    return slot_unary<Py_tp_iter, Fn>();
}

// Fn returns std::optional<R> (or PyResult of it); empty ends the iteration.
template <auto Fn>
constexpr Slot slot_next() {
    return Slot{.id = Py_tp_iternext, .resolve = &detail::resolve_pointer<&detail::UnarySlot<Fn>::next>};
}

template <auto Fn>
constexpr Slot slot_hash() {
    return Slot{.id = Py_tp_hash, .resolve = &detail::resolve_pointer<&detail::UnarySlot<Fn>::hash>};
}

template <auto Fn>
constexpr Slot slot_len() {
    return Slot{.id = Py_mp_length, .resolve = &detail::resolve_pointer<&detail::UnarySlot<Fn>::length>};
}

template <auto Fn>
constexpr Slot slot_sequence_len() {
    return Slot{.id = Py_sq_length, .resolve = &detail::resolve_pointer<&detail::UnarySlot<Fn>::length>};
}

template <auto Fn>
constexpr Slot slot_bool() {
    return Slot{.id = Py_nb_bool, .resolve = &detail::resolve_pointer<&detail::UnarySlot<Fn>::truth>};
}

template <auto Fn>
constexpr Slot slot_getitem() {
    return Slot{.id = Py_mp_subscript, .resolve = &detail::resolve_pointer<&detail::KeySlot<Fn>::subscript>};
}

template <auto Set, auto Del = nullptr>
constexpr Slot slot_setitem() {
    return Slot{.id = Py_mp_ass_subscript, .resolve = &detail::resolve_pointer<&detail::AssignSlot<Set, Del>::assign>};
}

template <auto Fn>
constexpr Slot slot_contains() {
    return Slot{.id = Py_sq_contains, .resolve = &detail::resolve_pointer<&detail::KeySlot<Fn>::contains>};
}

template <auto Fn>
constexpr Slot slot_compare() {
    return Slot{.id = Py_tp_richcompare, .resolve = &detail::resolve_pointer<&detail::CompareSlot<Fn>::compare>};
}

template <int Id, auto Fn>
constexpr Slot slot_binary() {
    return Slot{.id = Id, .resolve = &detail::resolve_pointer<&detail::BinarySlot<Fn>::binary>};
}

// __call__; its parameters come from `text_signature` ("__call__($self, a, b=None)").
template <auto Fn>
constexpr Slot slot_call(const char* text_signature) {
    using B = detail::CallBinding<Fn, detail::WithSelf<Fn>>;
    return Slot{.id = Py_tp_call,
                .resolve = &detail::resolve_pointer<&B::tuple_call>,
                .text_signature = text_signature,
                .signature = &B::signature,
                .params = B::Pack::types.data(),
                .param_count = B::arity};
}

// Any C function of the slot's C type, for what the typed helpers do not cover.
inline Slot raw_slot(int id, void* function) { return Slot{.id = id, .raw = function}; }

// ---- class attributes ----

template <auto Value>
constexpr ClassAttribute class_constant(const char* name) {
    return ClassAttribute{name, [](PyTypeObject*) { return to_ref(Value); }};
}

// Fn() or Fn(PyTypeObject* the_new_class) gives the value (anything to_python converts).
template <auto Fn>
constexpr ClassAttribute class_value(const char* name) {
    return ClassAttribute{name, [](PyTypeObject* type) {
                              if constexpr (std::is_invocable_v<decltype(Fn), PyTypeObject*>) {
                                  return to_ref(Fn(type));
                              } else {
                                  return to_ref(Fn());
                              }
                          }};
}

}  // namespace morvel::py
