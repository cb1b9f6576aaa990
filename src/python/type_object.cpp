/*
 * Builds Python heap types from a class description and installs their class attributes.
 * create_heap_type runs build_type, which prepares the call signatures, fills the C tables and
 * slot list and creates the type; the optional install step then adds attributes that may need the
 * finished type. The tables live in a TypeStorage that is kept whether or not this succeeds,
 * because Python holds raw pointers into them. Failures are wrapped in a RuntimeError naming the
 * class.
 */
#include "python/type_object.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace morvel::py {
namespace {

// What a type keeps pointers into (its method and property tables, a call signature's text):
// kept for the whole process, as the types are.
struct TypeStorage {
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getsets;
    std::vector<PyMemberDef> members;
    std::vector<std::string> texts;
};

// Holds the storages by pointer, so growth of the outer vector never moves a table. It is
// allocated once and not deleted, so it is still there while Python shuts down.
std::vector<std::unique_ptr<TypeStorage>>& kept_storage() {
    static auto* kept = new std::vector<std::unique_ptr<TypeStorage>>();
    return *kept;
}

// Heap types get their __module__ from the dotted prefix of the name; CPython warns about names
// without one. A class without a module is built as "builtins.Name" (so __module__ is
// "builtins", as for built-in types) and then carries the bare name.
constexpr const char* kBareModule = "builtins";

// Chooses the calling convention by the same null test as method_pointer; the two must agree,
// since Python calls the pointer as these flags say.
int method_flags(const Method& m) {
    int flags = m.noargs != nullptr ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;
    if (m.kind == MethodKind::Static) flags |= METH_STATIC;
    if (m.kind == MethodKind::Class) flags |= METH_CLASS;
    return flags;
}

PyCFunction method_pointer(const Method& m) {
    if (m.noargs != nullptr) return m.noargs;
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.fastcall));
}

bool has_slot(std::span<const Slot> slots, int id) {
    for (const Slot& s : slots) {
        if (s.id == id) return true;
    }
    return false;
}

// Returns a new type, or null with an exception set. `storage` may then be partly filled, and the
// caller still has to keep it.
PyTypeObject* build_type(const TypeParts& parts, TypeStorage& storage) {
    std::string class_name(parts.name);
    for (const Method& m : parts.methods) {
        if (!prepare_signature(*m.signature, m.name, class_name + "." + m.name, m.doc, {m.params, m.param_count}))
            return nullptr;
        storage.methods.push_back(PyMethodDef{m.name, method_pointer(m), method_flags(m), m.doc});
    }
    // Python finds the end of the table by this null entry, so it has to come last.
    storage.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    for (const Property& p : parts.properties) {
        // The Property's address is passed to the getter and setter as their closure, so the
        // properties must live as long as the type.
        storage.getsets.push_back(PyGetSetDef{p.name, p.get, p.set, p.doc, const_cast<Property*>(&p)});
    }
    if (parts.instance_dict) {
        storage.getsets.push_back(
            PyGetSetDef{"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr});
    }
    storage.getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

    if (parts.constructor != nullptr) {
        const Constructor& c = *parts.constructor;
        // The constructor's parameters are read from the class docstring, whose signature line has
        // to start with the class name.
        if (!prepare_signature(*c.signature, class_name, class_name, parts.doc, {c.params, c.param_count}))
            return nullptr;
    }

    std::vector<PyType_Slot> slots;
    if (parts.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(parts.doc)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(parts.layout.dealloc)});
    if (parts.layout.traverse != nullptr) {
        slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(parts.layout.traverse)});
        slots.push_back({Py_tp_clear, reinterpret_cast<void*>(parts.layout.clear)});
    }
    if (parts.constructor != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(parts.constructor->tp_new)});
    // The address is taken only after the last push_back, because a growing vector moves its
    // elements.
    slots.push_back({Py_tp_methods, storage.methods.data()});
    slots.push_back({Py_tp_getset, storage.getsets.data()});
    if (parts.vectorcall_offset > 0) {
        // Python reads the instance's own call function at this offset (PEP 590).
        storage.members.push_back(
            PyMemberDef{"__vectorcalloffset__", Py_T_PYSSIZET, parts.vectorcall_offset, Py_READONLY, nullptr});
        storage.members.push_back(PyMemberDef{nullptr, 0, 0, 0, nullptr});
        slots.push_back({Py_tp_members, storage.members.data()});
    }
    for (const Slot& s : parts.slots) {
        if (s.id == Py_tp_call && s.signature != nullptr) {
            // The slot supplies only the "__call__(...)" text, so the end marker is added here for
            // find_text_signature to recognise it.
            storage.texts.push_back(std::string(s.text_signature != nullptr ? s.text_signature : "") + "\n--\n\n");
            if (!prepare_signature(*s.signature, "__call__", class_name + ".__call__", storage.texts.back().c_str(),
                                   {s.params, s.param_count}))
                return nullptr;
        }
        slots.push_back({s.id, s.function()});
    }
    for (const Slot& s : parts.fallback_slots) {
        // A fallback is used only where the class does not define that slot itself.
        if (!has_slot(parts.slots, s.id)) slots.push_back({s.id, s.function()});
    }
    slots.push_back({0, nullptr});

    // The immutable flag blocks attribute assignment on the class from Python, which is why
    // install_class_attributes writes to tp_dict directly.
    unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (parts.layout.traverse != nullptr) flags |= Py_TPFLAGS_HAVE_GC;
    if (parts.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (parts.instance_dict) flags |= Py_TPFLAGS_MANAGED_DICT | Py_TPFLAGS_HAVE_GC;
    if (parts.weakrefs) flags |= Py_TPFLAGS_MANAGED_WEAKREF;
    // Without this flag a class lacking a constructor could still be called through the tp_new
    // inherited from object.
    if (parts.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (parts.vectorcall_offset > 0) flags |= Py_TPFLAGS_HAVE_VECTORCALL;

    std::string qualified = std::string(parts.module != nullptr ? parts.module : kBareModule) + "." + class_name;
    PyType_Spec spec{qualified.c_str(), static_cast<int>(parts.layout.basicsize), 0, static_cast<unsigned int>(flags),
                     slots.data()};
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromMetaclass(nullptr, nullptr, &spec, nullptr));
    if (type != nullptr && parts.module == nullptr) {
        // The type owns a copy of the qualified name; the bare name is its tail.
        type->tp_name += std::strlen(kBareModule) + 1;
    }
    return type;
}

}  // namespace

// Returns a new reference, or null with a RuntimeError whose cause is the underlying failure.
// `context` is passed through to `install` unread.
PyTypeObject* create_heap_type(const TypeParts& parts, InstallAttributes install, const void* context) {
    std::string class_error = std::string("An error occurred while initializing class ") + parts.name;
    auto storage = std::make_unique<TypeStorage>();
    PyTypeObject* type = build_type(parts, *storage);
    // Descriptors made so far point into the tables, also when the type is abandoned.
    kept_storage().push_back(std::move(storage));
    if (type == nullptr) {
        raise_from_current(PyExc_RuntimeError, class_error);
        return nullptr;
    }
    if (install != nullptr && !install(type, context)) {
        // Two layers are added: the class error is caused by the `__dict__` error, which is caused
        // by the original one.
        raise_from_current(PyExc_RuntimeError,
                           std::string("An error occurred while initializing `") + parts.name + ".__dict__`");
        raise_from_current(PyExc_RuntimeError, class_error);
        Py_DECREF(type);
        return nullptr;
    }
    // Needed after direct writes to tp_dict: Python caches attribute lookups per type and would
    // not notice them.
    PyType_Modified(type);
    return type;
}

// `context` must point to a ClassSpec. Stops at the first failure and leaves earlier attributes in
// place; create_heap_type then drops the type.
bool install_class_attributes(PyTypeObject* type, const void* context) {
    const auto* spec = static_cast<const ClassSpec*>(context);
    for (const ClassAttribute& attribute : spec->attributes) {
        Ref value = attribute.make(type);
        if (!value) {
            // Returning false promises an exception, so one is supplied if the maker gave back
            // nothing without setting any.
            if (!PyErr_Occurred()) {
                raise_format(PyExc_SystemError, "class attribute `%s` was not made and no error was set",
                             attribute.name);
            }
            return false;
        }
        // The dict takes its own reference, and `value` drops ours at the end of the round.
        if (PyDict_SetItemString(type->tp_dict, attribute.name, value.get()) < 0) return false;
    }
    return true;
}

// Expects the creation error to be set. It is first reported through Python's unraisable hook,
// which also clears it, and then replaced by a panic that names only the class.
Raised raise_type_unavailable(const char* class_name) {
    PyErr_WriteUnraisable(nullptr);
    return raise_panic(std::string("failed to create type object for `") + class_name + "`");
}

}  // namespace morvel::py
