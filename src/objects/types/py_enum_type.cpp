/*
 * Lets Python read an enum's variants as attributes of the enum's name. A read goes through the
 * shared fallback helper, which is given a function that matches the name against the object's own
 * variant list and makes a variant object on a hit. The list is copied in when enum_type_init
 * builds the data, so the caller's strings need not outlive it.
 */
#include "objects/types/py_enum_type.h"

#include "objects/types/py_enum_variant.h"
#include "python/getattr_fallback.h"

#include <algorithm>

namespace morvel::types {
namespace {

std::string enum_type_repr(const MorvelEnumType& type) { return "<enum '" + type.name + "'>"; }
std::string enum_type_str(const MorvelEnumType& type) { return type.name; }

// tp_getattro: the class's own attributes first, then the variants.
PyObject* enum_type_get_attribute(PyObject* self, PyObject* name) {
    auto answer = [](const MorvelEnumType& type, std::string_view attribute) -> PyObject* {
        if (std::find(type.variants.begin(), type.variants.end(), attribute) != type.variants.end()) {
            // For Color and Red the new object's text is Color.Red. A failed creation leaves the
            // reference empty, so null goes back with the exception set.
            return make_enum_variant_object(enum_variant(type.name, attribute)).release();
        }
        return py::raise(PyExc_AttributeError, "enum '" + type.name + "' has no variant '" + std::string(attribute) + "'");
    };
    return py::getattr_with_fallback<MorvelEnumType>(self, name, "attr", answer);
}

}  // namespace

MorvelEnumType enum_type_init(std::string_view name, std::span<const std::string> variant_names) {
    return MorvelEnumType{std::string(name), std::vector<std::string>(variant_names.begin(), variant_names.end()), 0};
}

const py::ClassSpec& python_class(py::Tag<MorvelEnumType>) {
    // Not constexpr, because reinterpret_cast is not allowed in a constant expression.
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&enum_type_get_attribute)),
        py::slot_repr<&enum_type_repr>(),
        py::slot_str<&enum_type_str>(),
    };
    static const py::ClassSpec spec{
        .name = "MorvelEnumType",
        .doc = "Python object representing an enum type. Used as a global binding\n"
               "so that `EnumName.variant` resolves via __getattr__.",
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::types
