/*
 * Builds callable struct types from VM definitions or plain field lists, and turns each call on
 * one into a struct proxy. A call binds its arguments to the fields, then hands the proxy the
 * values, its own copies of the method tables and a reference to the type. That reference later
 * lets a static method missing on the proxy be looked up here, through the hook given to the proxy
 * code. Attribute reads on the type itself end in the same static method table. Failures travel as
 * an empty result with the Python exception already set.
 */
#include "objects/types/py_struct_type.h"

#include "base/suggest.h"
#include "python/getattr_fallback.h"
#include "runtime/python_values.h"
#include "values/value_fault.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace morvel::types {
namespace {

std::string struct_type_repr(const MorvelStructType& type) { return "<struct '" + type.name + "'>"; }
std::string struct_type_get_name(const MorvelStructType& type) { return type.name; }
// Lists static method names only, so `__name__` can be read on the type but does not appear here.
std::vector<std::string> struct_type_dir(const MorvelStructType& type) { return type.static_methods.keys(); }

py::Raised raise_type_error(std::string message) { return py::raise(PyExc_TypeError, message); }

std::string abstract_names(const values::AbstractMethodSet& methods) {
    std::string joined;
    for (const values::AbstractMethod& method : methods) {
        if (!joined.empty()) joined += ", ";
        joined += method.name;
    }
    return joined;
}

py::Raised raise_no_attribute(const MorvelStructType& type, std::string_view name) {
    std::vector<std::string_view> candidates;
    candidates.reserve(type.static_methods.size());
    // The candidates are views of the table's own keys, so the table must stay unchanged until the
    // hint has been made.
    for (const auto& entry : type.static_methods) candidates.push_back(entry.key);
    std::string message = "<struct '" + type.name + "'> has no attribute '" + std::string(name) + "'";
    if (auto hint = suggest::did_you_mean(name, candidates)) {
        message += ". ";
        message += *hint;
    }
    return py::raise(PyExc_AttributeError, message);
}

// tp_getattro: the class's own attributes first, then the static methods.
PyObject* struct_type_get_attribute(PyObject* self, PyObject* name) {
    auto answer = [](const MorvelStructType& type, std::string_view attribute) -> PyObject* {
        // The clone is a reference of its own, and release hands it to the caller, so the table
        // keeps the one it holds.
        if (const py::Ref* method = type.static_methods.find(attribute)) return method->clone().release();
        return raise_no_attribute(type, attribute);
    };
    return py::getattr_with_fallback<MorvelStructType>(self, name, "name", answer);
}

// Gives each proxy a separate table in the same order. The callables are shared, with one more
// reference taken for each.
PyMethodTable struct_type_copy_table(const PyMethodTable& table) {
    PyMethodTable copy;
    for (const auto& entry : table) copy.insert_or_assign(entry.key, entry.value.clone());
    return copy;
}

// tp_call: the instance owns its values and keeps the type for its static methods; no init
// method runs here.
PyObject* struct_type_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            auto* instance = py::instance_of<MorvelStructType>(self);
            py::SharedBorrow borrow;
            // Held until the lambda returns, because `type` refers into the instance while its
            // names, defaults and tables are being read.
            if (!borrow.acquire(instance->header.borrow)) return nullptr;
            const MorvelStructType& type = instance->value();
            auto values = bind_struct_arguments(type, args, kwargs);
            if (!values.ok()) return nullptr;
            // The bound values are moved into the proxy, while names and tables are copied, so the
            // type stays ready for the next call.
            auto made = make_struct_proxy(type.name, type.field_names, std::move(values).value(),
                                          struct_type_copy_table(type.methods),
                                          struct_type_copy_table(type.static_methods), py::Ref::borrow(self));
            return made.ok() ? std::move(made).value().release() : nullptr;
        },
        nullptr);
}

// A static method of a struct type object, for the proxies it made.
PyObject* static_method_of(PyObject* struct_type, std::string_view name) {
    auto* instance = py::as_instance<MorvelStructType>(struct_type);
    if (instance == nullptr) return nullptr;
    py::SharedBorrow borrow;
    if (!borrow.acquire(instance->header.borrow)) return nullptr;
    // An unknown name gives null with no exception set, which the lookup's contract requires for a
    // miss.
    const py::Ref* method = instance->value().static_methods.find(name);
    return method != nullptr ? method->clone().release() : nullptr;
}

// The functions of a VM method table as Python objects; a table that cannot give one back is
// broken, and the type is not made.
bool copy_methods(const values::MethodTable& table, PyMethodTable& copy) {
    // A failure part way leaves the entries copied so far in `copy`, so the caller must discard
    // the whole type on false.
    for (const auto& entry : table) {
        auto object = entry.value.object();
        if (!object) {
            py::raise_internal_fault(values::value_fault_text(object.error()));
            return false;
        }
        copy.insert_or_assign(entry.key, py::Ref::steal(*object));
    }
    return true;
}

void visit_table(const PyMethodTable& table, visitproc visit, void* arg, int& rc) {
    for (const auto& entry : table) {
        if (rc == 0 && entry.value) rc = visit(entry.value.get(), arg);
    }
}

}  // namespace

int MorvelStructType::traverse(visitproc visit, void* arg) const {
    // The first nonzero result from `visit` ends the walk: later visits are skipped and that value
    // is returned, as the garbage collector's protocol requires. Empty references, such as the
    // entry of a field without a default, are never passed to `visit`.
    int rc = 0;
    for (const py::Ref& value : defaults) {
        if (rc == 0 && value) rc = visit(value.get(), arg);
    }
    visit_table(methods, visit, arg, rc);
    visit_table(static_methods, visit, arg, rc);
    // `init` owns a reference besides the one in `methods`, so the same callable is reported
    // twice, once for each reference.
    if (rc == 0 && init) rc = visit(init.get(), arg);
    return rc;
}

void MorvelStructType::clear_references() {
    // Moved out first: releasing a reference can run code that reads this type again.
    std::vector<py::Ref> old_defaults = std::move(defaults);
    PyMethodTable old_methods = std::move(methods);
    PyMethodTable old_static = std::move(static_methods);
    py::Ref old_init = std::move(init);
    // Leaves the members empty before the locals release the old references at the end of the
    // function. `field_names` stays, so `defaults` is now shorter than it, which argument binding
    // accepts as fields without defaults.
    defaults.clear();
    methods.clear();
    static_methods.clear();
}

MorvelStructType plain_struct_type(std::string name, std::vector<std::string> field_names) {
    MorvelStructType type;
    // Copies the name before the next line moves it away; in the other order `mro` would get a
    // moved-from string.
    type.mro.push_back(name);
    type.name = std::move(name);
    type.field_names = std::move(field_names);
    return type;
}

py::Ref make_struct_type_object(const values::StructType& source) {
    MorvelStructType type;
    type.name = source.name;
    type.field_names.reserve(source.fields.size());
    type.defaults.reserve(source.fields.size());
    for (const values::FieldSpec& field : source.fields) {
        type.field_names.push_back(field.name);
        // An empty entry keeps `defaults` in step with `field_names`: for fields x and y with only
        // y defaulting to 5, it holds an empty reference, then 5.
        if (!field.has_default) {
            type.defaults.emplace_back();
            continue;
        }
        auto converted = vm::value_to_python(field.default_value);
        if (!converted) {
            py::raise(PyExc_RuntimeError, vm::vm_error_display(converted.error()));
            return {};
        }
        type.defaults.push_back(std::move(*converted));
    }
    // Either failure has already set the exception, and the half-filled type is dropped here.
    if (!copy_methods(source.methods, type.methods) || !copy_methods(source.static_methods, type.static_methods)) return {};
    type.bases = source.bases;
    type.mro = source.mro;
    type.abstract_methods = source.abstract_methods;
    // Reads the copied table, so it must come after the methods are copied; `init` is then the
    // same callable as the entry there.
    if (const py::Ref* init = type.methods.find("init")) type.init = init->clone();
    return py::make_instance<MorvelStructType>(std::move(type));
}

py::PyResult<std::vector<py::Ref>> bind_struct_arguments(const MorvelStructType& type, PyObject* args, PyObject* kwargs) {
    // Checked before the arguments, so a type with abstract methods left reports those even when
    // the call is also malformed.
    if (!type.abstract_methods.empty()) {
        return raise_type_error("Cannot instantiate '" + type.name +
                                "': unresolved abstract method(s): " + abstract_names(type.abstract_methods));
    }
    const size_t given = args != nullptr ? static_cast<size_t>(PyTuple_GET_SIZE(args)) : 0;
    const size_t fields = type.field_names.size();
    if (given > fields) {
        return raise_type_error(type.name + "() takes at most " + std::to_string(fields) + " argument(s) (" +
                                std::to_string(given) + " given)");
    }
    // An empty entry means not yet filled, and each later step relies on that. A Python None
    // passed by the caller is a real object, so it counts as given and no default replaces it.
    std::vector<py::Ref> values(fields);
    for (size_t i = 0; i < given; ++i) values[i] = py::Ref::borrow(PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)));
    if (kwargs != nullptr) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            py::Arg<std::string_view> keyword;
            if (!py::detail::load_named(keyword, key, "kwargs")) return py::error_already_set();
            // Linear search in field order; ending at `fields` means that no field has this name.
            size_t slot = 0;
            while (slot < fields && type.field_names[slot] != keyword.get()) ++slot;
            if (slot == fields) {
                return raise_type_error(type.name + "() got unexpected keyword argument '" + std::string(keyword.get()) + "'");
            }
            // Already filled, as by a positional argument: with first field x, the call (1, x=2)
            // stops here.
            if (values[slot]) {
                return raise_type_error(type.name + "() got multiple values for argument '" + std::string(keyword.get()) + "'");
            }
            values[slot] = py::Ref::borrow(value);
        }
    }
    // Runs after both kinds of argument, so a default never displaces a given value. For fields x,
    // y, z where only y has a default, 5, the call (1, z=3) has left [1, empty, 3], and this makes
    // it [1, 5, 3]. The minimum covers types whose `defaults` is shorter than their fields, such
    // as plain types, where it is 0.
    const size_t with_defaults = std::min(fields, type.defaults.size());
    for (size_t i = 0; i < with_defaults; ++i) {
        if (!values[i] && type.defaults[i]) values[i] = type.defaults[i].clone();
    }
    // Names only the first field still empty: in that example the call (1) reports z. Past this
    // loop every entry holds an object.
    for (size_t i = 0; i < fields; ++i) {
        if (!values[i]) return raise_type_error(type.name + "() missing required argument: '" + type.field_names[i] + "'");
    }
    return values;
}

void install_struct_type_lookups() { install_struct_type_static_method_lookup(&static_method_of); }

const py::ClassSpec& python_class(py::Tag<MorvelStructType>) {
    static constexpr py::Method methods[] = {
        py::method<&struct_type_dir>("__dir__", "__dir__($self)\n--\n\n"),
    };
    static constexpr py::Property properties[] = {
        py::getter<&struct_type_get_name>("__name__", "Expose name as a Python attribute for introspection"),
    };
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_call, reinterpret_cast<void*>(&struct_type_call)),
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&struct_type_get_attribute)),
        py::slot_repr<&struct_type_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "MorvelStructType",
        .module = "morvel._zolt",
        .doc = "Callable struct type for AST mode. Replaces `dataclasses.make_dataclass`.\n\n"
               "Acts as the constructor: `Point(1, 2)` calls `MorvelStructType.__call__`\n"
               "which creates a `MorvelStructProxy` with the field values.",
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::types
