// Heap types of bound classes: one type object per class per process, created on first use in
// a once-cell from the class's description, and instances made from C++ values.
//
// Creation failure: RuntimeError "An error occurred while initializing class {}" whose cause is
// the underlying error; a failing class attribute first gives RuntimeError "An error occurred
// while initializing `{}.__dict__`" as that cause. The cell stays empty: a later use retries.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "python/class_spec.h"
#include "python/instance.h"
#include "python/once_cell.h"
#include "python/panic.h"

namespace morvel::py {

struct TypeLayout {
    Py_ssize_t basicsize = 0;
    destructor dealloc = nullptr;
    traverseproc traverse = nullptr;  // set: the type takes part in garbage collection
    inquiry clear = nullptr;
};

// What every bound type is made of (classes and enum classes).
struct TypeParts {
    const char* name = nullptr;
    const char* module = nullptr;
    const char* doc = nullptr;
    const Constructor* constructor = nullptr;
    std::span<const Method> methods{};
    std::span<const Property> properties{};
    std::span<const Slot> slots{};
    std::span<const Slot> fallback_slots{};  // used for ids that `slots` does not give
    bool subclassable = false;
    bool instance_dict = false;
    bool weakrefs = false;
    // Where an instance holds its vectorcall function, from the object's start; 0: none.
    Py_ssize_t vectorcall_offset = 0;
    TypeLayout layout{};
};

// Installs the class attributes into a newly built type; false with an exception set.
using InstallAttributes = bool (*)(PyTypeObject* type, const void* context);

// Builds the heap type and installs its attributes: a new reference, or null with the
// "initializing class" error set.
PyTypeObject* create_heap_type(const TypeParts& parts, InstallAttributes install, const void* context);

// Installs a class description's attributes in order.
bool install_class_attributes(PyTypeObject* type, const void* spec);

// For a type needed outside registration: reports the pending creation error as unraisable and
// raises the layer's internal error "failed to create type object for `{}`".
Raised raise_type_unavailable(const char* class_name);

namespace detail {

template <class T>
concept Traversable = requires(const T& value, visitproc visit, void* arg) {
    { value.traverse(visit, arg) } -> std::same_as<int>;
};

template <class T>
concept Clearable = requires(T& value) { value.clear_references(); };

template <class T>
inline OnceCell<PyTypeObject*> class_type_cell;

template <class T>
int traverse_instance(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (class_spec<T>().instance_dict) {
        if (int rc = PyObject_VisitManagedDict(self, visit, arg)) return rc;
    }
    if constexpr (Traversable<T>) {
        auto* instance = instance_of<T>(self);
        // A call in progress may be changing the object: its references are not stable.
        if (instance->header.alive && !instance->header.borrow.held_exclusively())
            return instance->value().traverse(visit, arg);
    }
    return 0;
}

template <class T>
int clear_instance(PyObject* self) {
    if (class_spec<T>().instance_dict) PyObject_ClearManagedDict(self);
    if constexpr (Clearable<T>) {
        auto* instance = instance_of<T>(self);
        if (instance->header.alive && instance->header.borrow.try_take_exclusive()) {
            instance->value().clear_references();
            instance->header.borrow.give_back_exclusive();
        }
    }
    return 0;
}

template <class T>
void dealloc_instance(PyObject* self) {
    const ClassSpec& spec = class_spec<T>();
    PyTypeObject* type = Py_TYPE(self);
    auto* instance = instance_of<T>(self);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(self);
    // Destructors may run Python code; the exception being raised (if any) must survive them.
    PyObject* pending = PyErr_GetRaisedException();
    if (spec.weakrefs) PyObject_ClearWeakRefs(self);
    if (spec.instance_dict) PyObject_ClearManagedDict(self);
    if (instance->header.alive) {
        instance->header.alive = false;
        if (spec.unsendable != nullptr && instance->header.owner != std::this_thread::get_id()) {
            // The contents belong to their thread: leaked on purpose rather than destroyed here.
            report_dropped_on_another_thread(spec.unsendable);
        } else {
            std::destroy_at(&instance->value());
        }
    }
    PyErr_SetRaisedException(pending);
    type->tp_free(self);
    Py_DECREF(type);
}

template <class T>
TypeLayout instance_layout(const ClassSpec& spec) {
    TypeLayout layout;
    layout.basicsize = sizeof(Instance<T>);
    layout.dealloc = &dealloc_instance<T>;
    if (Traversable<T> || spec.instance_dict) {
        layout.traverse = &traverse_instance<T>;
        layout.clear = &clear_instance<T>;
    }
    return layout;
}

}  // namespace detail

// The class's type object for registration: created on first use; null with the
// "initializing class" error on failure.
template <BoundClass T>
PyTypeObject* get_or_create_type() {
    if (PyTypeObject* const* ready = detail::class_type_cell<T>.get()) return *ready;
    PyTypeObject* const* made = detail::class_type_cell<T>.get_or_try_init([]() -> std::optional<PyTypeObject*> {
        const ClassSpec& spec = class_spec<T>();
        TypeParts parts;
        parts.name = spec.name;
        parts.module = spec.module;
        parts.doc = spec.doc;
        parts.constructor = spec.constructor.tp_new != nullptr ? &spec.constructor : nullptr;
        parts.methods = spec.methods;
        parts.properties = spec.properties;
        parts.slots = spec.slots;
        parts.subclassable = spec.subclassable;
        parts.instance_dict = spec.instance_dict;
        parts.weakrefs = spec.weakrefs;
        if (spec.vectorcall_field >= 0)
            parts.vectorcall_offset = static_cast<Py_ssize_t>(offsetof(Instance<T>, storage)) + spec.vectorcall_field;
        parts.layout = detail::instance_layout<T>(spec);
        PyTypeObject* type = create_heap_type(parts, &install_class_attributes, &spec);
        if (type == nullptr) return std::nullopt;
        return type;
    });
    return made != nullptr ? *made : nullptr;
}

// The class's type object where it is needed outside registration (making instances, ...):
// a creation failure becomes the internal error (see raise_type_unavailable).
template <BoundClass T>
PyTypeObject* type_object() {
    if (PyTypeObject* const* ready = detail::class_type_cell<T>.get()) return *ready;
    PyTypeObject* type = get_or_create_type<T>();
    if (type == nullptr) raise_type_unavailable(class_spec<T>().name);
    return type;
}

// The type object if it exists already (no instance can exist before it).
template <BoundClass T>
PyTypeObject* existing_type() noexcept {
    PyTypeObject* const* ready = detail::class_type_cell<T>.get();
    return ready != nullptr ? *ready : nullptr;
}

// The instance behind `object` if it is one of T (or of a subclass), else null (no error set).
template <BoundClass T>
Instance<T>* as_instance(PyObject* object) noexcept {
    PyTypeObject* type = existing_type<T>();
    if (type == nullptr || object == nullptr) return nullptr;
    if (Py_TYPE(object) != type && !PyType_IsSubtype(Py_TYPE(object), type)) return nullptr;
    return instance_of<T>(object);
}

// A new instance of `type` (T's type or a subclass) holding T constructed from `args`.
template <BoundClass T, class... A>
Ref place_instance(PyTypeObject* type, A&&... args) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return {};
    auto* instance = instance_of<T>(self);
    init_header(instance->header);
    std::construct_at(reinterpret_cast<T*>(instance->storage), std::forward<A>(args)...);
    instance->header.alive = true;
    return Ref::steal(self);
}

// A new Python object of T's class holding T constructed from `args`; empty with an exception.
template <BoundClass T, class... A>
Ref make_instance(A&&... args) {
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return {};
    return place_instance<T>(type, std::forward<A>(args)...);
}

template <BoundClass T>
Ref create_instance(T&& value) {
    return make_instance<T>(std::move(value));
}

}  // namespace morvel::py
