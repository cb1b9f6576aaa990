/*
 * Gives enum variants their Python behaviour: text, two readable names, equality, hash and truth.
 * The data is built either from two names, which enum_variant joins into the text, or from a
 * symbol that brings its own text, and make_enum_variant_object wraps both. Equality and hash read
 * the same two names and leave the text out; they must go on agreeing for variants to work as
 * dictionary keys. The functions that turn symbols into objects and back are handed to the runtime
 * at start.
 */
#include "objects/types/py_enum_variant.h"

#include "base/siphash.h"
#include "runtime/python_values.h"

#include <optional>
#include <utility>

namespace morvel::types {
namespace {

std::string variant_repr(const MorvelEnumVariant& variant) { return variant.qualified; }
std::string get_enum_name(const MorvelEnumVariant& variant) { return variant.enum_name; }
std::string get_variant_name(const MorvelEnumVariant& variant) { return variant.variant_name; }
bool variant_truth(const MorvelEnumVariant&) { return true; }

Py_hash_t variant_hash(const MorvelEnumVariant& variant) {
    return static_cast<Py_hash_t>(enum_variant_hash(variant.enum_name, variant.variant_name));
}

py::Ref variant_compare(const MorvelEnumVariant& variant, PyObject* other, int op) {
    // Variants have no order: for < and the like Python gets NotImplemented, tries the other
    // operand and then raises TypeError.
    if (op != Py_EQ && op != Py_NE) return py::Ref::borrow(Py_NotImplemented);
    bool equal = false;
    // Variants never take an exclusive borrow, so the other one can be read directly.
    if (auto* theirs = py::as_instance<MorvelEnumVariant>(other)) {
        const MorvelEnumVariant& them = theirs->value();
        equal = variant.enum_name == them.enum_name && variant.variant_name == them.variant_name;
    }
    // An object of another class leaves equal false, so == gives False; for != both sides of the
    // inner comparison are false, which gives True.
    return py::Ref::borrow(equal == (op == Py_EQ) ? Py_True : Py_False);
}

py::Ref make_from_symbol(std::string_view enum_name, std::string_view variant_name, std::string_view text) {
    return make_enum_variant_object(
        MorvelEnumVariant{std::string(enum_name), std::string(variant_name), std::string(text)});
}

std::optional<std::pair<std::string_view, std::string_view>> names_of(PyObject* object) {
    auto* instance = py::as_instance<MorvelEnumVariant>(object);
    if (instance == nullptr) return std::nullopt;
    const MorvelEnumVariant& variant = instance->value();
    // The views point into the object's own strings, so they last only while the caller keeps the
    // object alive.
    return std::pair<std::string_view, std::string_view>(variant.enum_name, variant.variant_name);
}

}  // namespace

MorvelEnumVariant enum_variant(std::string_view enum_name, std::string_view variant_name) {
    MorvelEnumVariant variant{std::string(enum_name), std::string(variant_name), {}};
    // Color and Red need 5 + 1 + 3 = 9 bytes, reserved at once.
    variant.qualified.reserve(enum_name.size() + 1 + variant_name.size());
    variant.qualified += enum_name;
    variant.qualified += '.';
    variant.qualified += variant_name;
    return variant;
}

py::Ref make_enum_variant_object(MorvelEnumVariant variant) { return py::make_instance<MorvelEnumVariant>(std::move(variant)); }

uint64_t enum_variant_hash(std::string_view enum_name, std::string_view variant_name) {
    hashing::SipHasher13 hasher(hashing::SipKey{});
    hasher.write(enum_name.data(), enum_name.size());
    // 0xFF occurs in no UTF-8 text, so it marks where a name ends: ab with c and a with bc feed
    // different bytes to the hasher.
    hasher.write_u8(0xFF);
    hasher.write(variant_name.data(), variant_name.size());
    hasher.write_u8(0xFF);
    return hasher.finish();
}

void install_enum_variant_forms() { vm::install_enum_variant_forms(vm::EnumVariantForms{&make_from_symbol, &names_of}); }

const py::ClassSpec& python_class(py::Tag<MorvelEnumVariant>) {
    static constexpr py::Property properties[] = {
        py::getter<&get_enum_name>("enum_name"),
        py::getter<&get_variant_name>("variant_name"),
    };
    static constexpr py::Slot slots[] = {
        py::slot_repr<&variant_repr>(),
        py::slot_str<&variant_repr>(),
        py::slot_hash<&variant_hash>(),
        py::slot_compare<&variant_compare>(),
        py::slot_bool<&variant_truth>(),
    };
    static const py::ClassSpec spec{
        .name = "MorvelEnumVariant",
        .doc = "Opaque Python object representing an enum variant.\n"
               "Equality is by (enum_name, variant_name), not by string content.",
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::types
