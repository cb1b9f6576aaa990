/*
 * Builds a union as a Python namespace object whose attributes are its variants. Construction
 * makes one object per variant up front: a finished value for a variant without fields, a callable
 * struct type for one with fields. Attribute reads then hand out those stored objects, so repeated
 * reads of a variant give the same one. The variant names are also kept as a list, which
 * `variants()` returns.
 */
#include "objects/types/py_union_type.h"

#include "objects/types/py_enum_variant.h"
#include "objects/types/py_struct_type.h"
#include "python/getattr_fallback.h"

#include <string_view>
#include <utility>

namespace morvel::types {
namespace {

std::string union_type_repr(const MorvelUnionType& type) {
    // Type parameters show only here, not in str(): a union R with parameters T and E reads <union
    // 'R[T, E]'>, and without parameters <union 'R'>.
    if (type.type_params.empty()) return "<union '" + type.name + "'>";
    std::string text = "<union '" + type.name + "[";
    for (size_t i = 0; i < type.type_params.size(); ++i) {
        if (i > 0) text += ", ";
        text += type.type_params[i];
    }
    text += "]'>";
    return text;
}

std::string union_type_str(const MorvelUnionType& type) { return type.name; }
std::vector<std::string> union_type_variants(const MorvelUnionType& type) { return type.variant_names; }

// tp_getattro: the class's own attributes first, then the stored variant objects.
PyObject* union_type_get_attribute(PyObject* self, PyObject* name) {
    auto answer = [](const MorvelUnionType& type, std::string_view attribute) -> PyObject* {
        // A union without a variant map is treated like one that lacks the name, and ends in the
        // AttributeError below.
        if (type.variants) {
            if (const UnionVariant* variant = type.variants->find(attribute)) return variant->object.clone().release();
        }
        return py::raise(PyExc_AttributeError,
                         "union '" + type.name + "' has no variant '" + std::string(attribute) + "'");
    };
    return py::getattr_with_fallback<MorvelUnionType>(self, name, "attr", answer);
}

}  // namespace

py::PyResult<py::Ref> make_union_type(std::string name, std::vector<std::string> type_params,
                                      const std::vector<UnionVariantSpec>& variants) {
    auto map = std::make_shared<UnionVariantMap>();
    for (const UnionVariantSpec& spec : variants) {
        // Needed because the insert at the end of the loop would replace the earlier variant of
        // that name without an error.
        if (map->contains(spec.name)) {
            return py::raise(PyExc_ValueError, "union '" + name + "': duplicate variant '" + spec.name + "'");
        }
        MorvelEnumVariant unit = enum_variant(name, spec.name);
        UnionVariant variant;
        // An empty field list alone decides the kind of variant.
        variant.is_unit = spec.fields.empty();
        if (variant.is_unit) {
            variant.object = make_enum_variant_object(std::move(unit));
        } else {
            // The struct type takes the variant's qualified name and has no defaults, so calling
            // it needs a value for every field.
            variant.object = py::make_instance<MorvelStructType>(plain_struct_type(std::move(unit.qualified), spec.fields));
        }
        // Both makers signal failure by an empty reference; the map and the variants built so far
        // are released on return.
        if (!variant.object) return py::error_already_set();
        map->insert_or_assign(spec.name, std::move(variant));
    }
    MorvelUnionType type;
    // Moved only now, since each pass of the loop still needed `name` for the qualified names and
    // the duplicate message.
    type.name = std::move(name);
    // Must be read before the map is moved into the type below.
    type.variant_names = map->keys();
    type.type_params = std::move(type_params);
    type.variants = std::move(map);
    py::Ref made = py::make_instance<MorvelUnionType>(std::move(type));
    if (!made) return py::error_already_set();
    return made;
}

const py::ClassSpec& python_class(py::Tag<MorvelUnionType>) {
    static constexpr py::Method methods[] = {
        py::method<&union_type_variants>("variants",
                                         "variants($self)\n--\n\nReturn variant names in declaration order. Used by the linter\n"
                                         "exhaustiveness check."),
    };
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&union_type_get_attribute)),
        py::slot_repr<&union_type_repr>(),
        py::slot_str<&union_type_str>(),
    };
    static const py::ClassSpec spec{
        .name = "MorvelUnionType",
        .doc = "Python-visible namespace object for a tagged union.\n\n"
               "Holds an ordered map of variant names so the linter and pattern\n"
               "exhaustiveness check can enumerate variants in declaration order.",
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::types
