// Shared helpers of the struct-type tests: labelled Python functions as methods, short builders
// for trait and struct definitions, and a VM-like pair of struct registry and trait table.
#pragma once

#include "objects/types/struct_builder.h"
#include "objects/types/trait_table.h"
#include "values/object_ref.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace typetest {

using namespace morvel::types;
using namespace morvel::values;

// A new Python function whose __qualname__ is the label, so tests can tell methods apart.
inline PyObject* new_function(std::string_view label) {
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* ran = PyRun_String("def f(self, *args):\n    return None\n", Py_file_input, globals, globals);
    EXPECT_NE(ran, nullptr);
    Py_XDECREF(ran);
    PyObject* function = Py_NewRef(PyDict_GetItemString(globals, "f"));
    Py_DECREF(globals);
    PyObject* name = PyUnicode_FromStringAndSize(label.data(), static_cast<Py_ssize_t>(label.size()));
    PyObject_SetAttrString(function, "__qualname__", name);
    Py_DECREF(name);
    return function;
}

inline ObjectRef function_ref(std::string_view label) { return ObjectRef::from_owned(new_function(label)).value(); }

inline std::string label_of(const ObjectRef& ref) {
    auto object = ref.object();
    if (!object) return "<dead>";
    PyObject* name = PyObject_GetAttrString(*object, "__qualname__");
    std::string label = name != nullptr ? PyUnicode_AsUTF8(name) : "<unnamed>";
    Py_XDECREF(name);
    Py_DECREF(*object);
    return label;
}

// The label of the method stored under `name`, or "<absent>".
inline std::string method_label(const MethodTable& table, std::string_view name) {
    const ObjectRef* ref = table.find(name);
    return ref == nullptr ? "<absent>" : label_of(*ref);
}

// Methods labelled "<owner>.<name>".
inline MethodTable methods_of(std::string_view owner, std::initializer_list<std::string_view> names) {
    MethodTable table;
    for (std::string_view name : names) {
        std::string label(owner);
        label += '.';
        label += name;
        table.insert_or_assign(name, function_ref(label));
    }
    return table;
}

// "<prefix><n>", built by appending (GCC 12 misreports "S" + std::to_string(n) under -Wrestrict).
inline std::string numbered(std::string_view prefix, int n) {
    std::string name(prefix);
    name += std::to_string(n);
    return name;
}

// The names of a successful result, or one entry carrying the error text, so a failure shows up
// in the comparison instead of reading a missing value.
inline std::vector<std::string> names_or_error(const morvel::Result<std::vector<std::string>, TypeDefinitionError>& result) {
    if (result.ok()) return result.value();
    return {"error: " + result.error().text};
}

inline std::vector<FieldSpec> plain_fields(std::initializer_list<std::string_view> names) {
    std::vector<FieldSpec> fields;
    for (std::string_view name : names) fields.emplace_back(std::string(name));
    return fields;
}

inline std::vector<std::string> names_of(const std::vector<FieldSpec>& fields) {
    std::vector<std::string> names;
    for (const FieldSpec& field : fields) names.push_back(field.name);
    return names;
}

inline std::vector<std::string> keys_of(const MethodTable& table) { return table.keys(); }

inline AbstractMethodSet abstract_set(std::initializer_list<AbstractMethod> methods) { return AbstractMethodSet(methods); }

struct TraitOutline {
    std::string name{};
    std::vector<std::string> parents{};
    std::vector<std::string_view> methods{};
    std::vector<std::string_view> static_methods{};
    AbstractMethodSet abstract_methods{};
    std::vector<std::string_view> fields{};
};

// A trait whose methods are labelled "<trait>.<method>".
inline TraitDefinition make_trait(const TraitOutline& outline) {
    TraitDefinition trait;
    trait.name = outline.name;
    trait.parents = outline.parents;
    for (std::string_view field : outline.fields) trait.fields.emplace_back(std::string(field));
    for (std::string_view name : outline.methods) trait.methods.insert_or_assign(name, function_ref(outline.name + "." + std::string(name)));
    for (std::string_view name : outline.static_methods)
        trait.static_methods.insert_or_assign(name, function_ref(outline.name + "." + std::string(name)));
    trait.abstract_methods = outline.abstract_methods;
    return trait;
}

struct StructOutline {
    std::string name{};
    std::vector<std::string> bases{};
    std::vector<std::string_view> fields{};
    std::vector<std::string_view> methods{};
    std::vector<std::string_view> static_methods{};
    AbstractMethodSet abstract_methods{};
    std::vector<std::string> implements{};
};

// A definition whose methods are labelled "<struct>.<method>".
inline StructDefinition make_struct(const StructOutline& outline) {
    StructDefinition definition;
    definition.name = outline.name;
    for (std::string_view field : outline.fields) definition.fields.emplace_back(std::string(field));
    for (std::string_view name : outline.methods)
        definition.methods.insert_or_assign(name, function_ref(outline.name + "." + std::string(name)));
    for (std::string_view name : outline.static_methods)
        definition.static_methods.insert_or_assign(name, function_ref(outline.name + "." + std::string(name)));
    definition.abstract_methods = outline.abstract_methods;
    definition.implements = outline.implements;
    definition.bases = outline.bases;
    return definition;
}

// The tables of one VM, its registry current on this thread.
struct TypeWorld {
    StructRegistry registry;
    TraitTable traits;
    VmContextScope scope{VmThreadContext{nullptr, nullptr, nullptr, &registry}};

    void add_trait(const TraitOutline& outline) { ASSERT_TRUE(register_trait(traits, make_trait(outline), &registry).ok()); }

    morvel::Result<uint32_t, TypeDefinitionError> define(const StructOutline& outline) {
        return define_struct_type(registry, traits, make_struct(outline));
    }

    // Defines and expects success; returns the new record.
    const StructType& defined(const StructOutline& outline) {
        static const StructType kNone;
        auto index = define(outline);
        if (!index) {
            ADD_FAILURE() << "defining " << outline.name << " failed: " << index.error().text;
            return kNone;
        }
        return registry.types[*index];
    }
};

}  // namespace typetest
