#include "engine/pragma/pragma_type.h"

#include <Python.h>

#include <string>

#include "python/binding.h"

namespace morvel::engine::pragma {
namespace {

struct KindRow {
    PragmaType type;
    std::string_view name;
};

constexpr KindRow kKinds[] = {
#define MORVEL_PRAGMA_TYPE(name, value, directive, upper) {PragmaType::name, #name},
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
};

const KindRow* row_of(PragmaType type) {
    for (const KindRow& row : kKinds) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

long number_of(PragmaType type) { return static_cast<long>(type); }

// Equal to a member of the same number or to an int (bool included) of that value; anything
// else is left to Python, which falls back to identity.
py::PyResult<py::Ref> compare(PragmaType type, PyObject* other, int op) {
    return py::compare_enum_variant(type, other, op);
}

py::Ref as_int(PragmaType type) { return py::Ref::steal(PyLong_FromLong(number_of(type))); }

long value_of(PragmaType type) { return number_of(type); }

std::string repr_of(PragmaType type) { return "PragmaType." + std::string(pragma_type_name(type)); }

// Members come out in the order of the .def list. A failure midway drops the half-filled list and
// passes on the Python error.
py::PyResult<py::Ref> all_variants(PyTypeObject*) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return py::error_already_set();
    for (const KindRow& row : kKinds) {
        py::Ref member = py::enum_value(row.type);
        if (!member || PyList_Append(list.get(), member.get()) < 0) return py::error_already_set();
    }
    return list;
}

}  // namespace

std::string_view pragma_type_name(PragmaType type) {
    const KindRow* row = row_of(type);
    return row != nullptr ? row->name : "?";
}

const py::EnumSpec& python_enum(py::Tag<PragmaType>) {
    static constexpr py::EnumVariant variants[] = {
#define MORVEL_PRAGMA_TYPE(name, value, directive, upper) {value, #name, #upper},
#include "ir/pragma_types.def"
#undef MORVEL_PRAGMA_TYPE
    };
    static constexpr py::Method methods[] = {
        py::class_method<&all_variants>("all_variants", "all_variants($cls)\n--\n\nReturn all enum variants as a list."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&value_of>("value", "Get the integer value of this pragma type."),
    };
    // The hash slot makes hash(member) raise TypeError, so a member cannot be a dict key or a set
    // element. The arrays are static because the spec, returned by reference, goes on pointing at
    // them.
    static const py::Slot slots[] = {
        py::slot_compare<&compare>(),
        py::slot_unary<Py_nb_int, &as_int>(),
        py::slot_repr<&repr_of>(),
        py::slot_str<&repr_of>(),
        py::raw_slot(Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)),
    };
    static const py::EnumSpec spec{
        .name = "PragmaType",
        .module = "morvel._zolt",
        .doc = "Types of pragmas supported.",
        .variants = variants,
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::engine::pragma
