/*
 * Builds an enum type whose variants are preallocated objects. create_enum_type describes the type
 * and passes install_variants as a hook, which allocates one object per variant, files it in the
 * by_number table and publishes it under its names in the type's dict. Table and dict hold
 * separate references to the same object, and enum_repr relies on that identity to find a
 * variant's name. A failure at any point yields nullopt with the table emptied.
 */
#include "python/enum_class.h"

#include <string>

namespace morvel::py {
namespace {

// The type is read first because tp_free destroys self. An instance of a heap type owns a
// reference to its type, and dropping it last keeps the type alive until the memory is returned.
void dealloc_enum(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// "Color.Red": the class's qualified name and the first attribute naming this very object.
PyObject* enum_repr(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Ref qualname = Ref::steal(PyType_GetQualName(type));
    if (!qualname) return nullptr;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Dicts iterate in insertion order and install_variants stores the name before the alias, so a
    // variant with both prints its name.
    while (PyDict_Next(type->tp_dict, &pos, &key, &value)) {
        if (value == self) return PyUnicode_FromFormat("%U.%U", qualname.get(), key);
    }
    // Reached when no class attribute holds this object any more, for instance after the attribute
    // was rebound.
    return PyUnicode_FromFormat("<%U variant %u>", qualname.get(),
                                static_cast<unsigned>(reinterpret_cast<EnumObject*>(self)->variant));
}

void* resolve_enum_repr() { return reinterpret_cast<void*>(&enum_repr); }

const Slot kDefaultEnumSlots[] = {
    Slot{.id = Py_tp_repr, .resolve = &resolve_enum_repr},
};

struct EnumBuild {
    const EnumSpec* spec;
    EnumTypeData* data;
};

bool set_variant_attribute(PyTypeObject* type, const char* name, PyObject* value) {
    return PyDict_SetItemString(type->tp_dict, name, value) == 0;
}

bool install_variants(PyTypeObject* type, const void* context) {
    const auto* build = static_cast<const EnumBuild*>(context);
    for (const EnumVariant& variant : build->spec->variants) {
        if (build->data->by_number[variant.number] != nullptr) {
            raise_format(PyExc_RuntimeError, "variant number %u of `%s` is declared twice",
                         static_cast<unsigned>(variant.number), build->spec->name);
            return false;
        }
        PyObject* object = type->tp_alloc(type, 0);
        if (object == nullptr) return false;
        reinterpret_cast<EnumObject*>(object)->variant = variant.number;
        // The table owns the singleton from here on; it is released only if the type is abandoned.
        build->data->by_number[variant.number] = object;
        // The dict takes its own reference, so the table's reference stays valid even if the
        // attribute is later removed.
        if (!set_variant_attribute(type, variant.name, object)) return false;
        if (variant.alias != nullptr && !set_variant_attribute(type, variant.alias, object)) return false;
    }
    return true;
}

}  // namespace

std::optional<EnumTypeData> create_enum_type(const EnumSpec& spec) {
    TypeParts parts;
    parts.name = spec.name;
    parts.module = spec.module;
    parts.doc = spec.doc;
    parts.methods = spec.methods;
    parts.properties = spec.properties;
    parts.slots = spec.slots;
    parts.fallback_slots = kDefaultEnumSlots;
    parts.layout.basicsize = sizeof(EnumObject);
    parts.layout.dealloc = &dealloc_enum;
    EnumTypeData data;
    EnumBuild build{&spec, &data};
    data.type = create_heap_type(parts, &install_variants, &build);
    if (data.type == nullptr) {
        // Slots never filled are null and Py_CLEAR skips them, so a build that stopped halfway is
        // released correctly.
        for (PyObject*& object : data.by_number) Py_CLEAR(object);
        return std::nullopt;
    }
    return data;
}

Raised raise_unknown_variant(const char* enum_name, unsigned number) {
    return raise_panic(concat({"no variant number ", std::to_string(number), " in `", enum_name, "`"}));
}

}  // namespace morvel::py
