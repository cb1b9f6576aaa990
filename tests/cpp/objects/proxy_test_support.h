// Shared helpers of the struct proxy and method object tests: a VM-like registry shared by
// counted reference and current on this thread, struct types whose methods are small Python
// functions, and Python snippets run against named objects.
#pragma once

#include "objects/types/py_method_objects.h"
#include "objects/types/py_struct_proxy.h"
#include "objects/types/struct_proxy_conversion.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/object_ref.h"
#include "values/object_table.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxytest {

using morvel::py::Ref;
using namespace morvel::types;
using namespace morvel::values;

// Runs statements with the named objects as globals; returns the globals dict afterwards, or an
// empty Ref (the error printed) when the code raised.
inline Ref run(const std::string& code, const std::map<std::string, PyObject*>& names = {}) {
    Ref scope = Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    for (const auto& [name, object] : names) PyDict_SetItemString(scope.get(), name.c_str(), object);
    Ref ran = Ref::steal(PyRun_String(code.c_str(), Py_file_input, scope.get(), scope.get()));
    if (!ran) {
        PyErr_Print();
        ADD_FAILURE() << "Python code raised:\n" << code;
        return {};
    }
    return scope;
}

// The value of an expression over the named objects.
inline Ref eval(const std::string& expression, const std::map<std::string, PyObject*>& names = {}) {
    Ref scope = run("", names);
    if (!scope) return {};
    Ref value = Ref::steal(PyRun_String(expression.c_str(), Py_eval_input, scope.get(), scope.get()));
    if (!value) {
        PyErr_Print();
        ADD_FAILURE() << "Python expression raised: " << expression;
    }
    return value;
}

inline std::string text_of(PyObject* object) {
    if (object == nullptr) return "<null>";
    Ref text = Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return "<str failed>";
    }
    return PyUnicode_AsUTF8(text.get());
}

// The exception an expression raises, as "TypeName: message"; "no exception" when none.
inline std::string raised_by(const std::string& code, const std::map<std::string, PyObject*>& names = {}) {
    Ref scope = run("", names);
    if (!scope) return "<setup failed>";
    Ref ran = Ref::steal(PyRun_String(code.c_str(), Py_file_input, scope.get(), scope.get()));
    if (ran) return "no exception";
    Ref exception = Ref::steal(PyErr_GetRaisedException());
    return std::string(Py_TYPE(exception.get())->tp_name) + ": " + text_of(exception.get());
}

// A Python function made from source text `def f(...): ...`, as a method table entry.
inline Ref python_function(const std::string& source) {
    Ref scope = run(source);
    if (!scope) return {};
    return Ref::borrow(PyDict_GetItemString(scope.get(), "f"));
}

inline ObjectRef table_entry(const std::string& source) {
    Ref function = python_function(source);
    return ObjectRef::from_owned(function.release()).value();
}

// A method that returns what it was called with: (self, args, kwargs).
inline const char* const kEcho = "def f(self, *args, **kwargs):\n    return (self, args, kwargs)\n";

struct TypeOutline {
    std::string name;
    std::vector<std::string> fields{};
    std::vector<std::string> methods{};
    std::vector<std::string> static_methods{};
};

// The tables of one VM: its registry, shared by counted reference and current on this thread.
struct ProxyWorld {
    std::shared_ptr<StructRegistry> registry = std::make_shared<StructRegistry>();
    VmContextScope scope{VmThreadContext{nullptr, nullptr, nullptr, registry.get()}};

    // A type whose methods and static methods echo their arguments.
    uint32_t add_type(const TypeOutline& outline) {
        StructType type(outline.name, outline.fields);
        for (const std::string& name : outline.methods) type.methods.insert_or_assign(name, table_entry(kEcho));
        for (const std::string& name : outline.static_methods)
            type.static_methods.insert_or_assign(name, table_entry(kEcho));
        return struct_registry_add_type(*registry, std::move(type));
    }

    // A new instance with count 1, the words owned by the slot.
    uint32_t make(uint32_t type_index, std::vector<Value> fields) {
        return struct_registry_alloc(*registry, type_index, std::move(fields)).value();
    }

    uint32_t count(uint32_t handle) const { return registry->slots[handle].load_count(); }
    bool live(uint32_t handle) const { return handle < registry->slots.size() && registry->slots[handle].live; }

    Ref proxy_of(uint32_t handle) {
        auto made = struct_to_pyobject(*registry, handle);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message());
        return made.ok() ? std::move(made).value() : Ref();
    }
};

// The data of a proxy object (the test holds the object).
inline const MorvelStruct& data_of(PyObject* proxy) { return as_struct_proxy(proxy)->value(); }

inline Value py_word(PyObject* object) {
    return Value::py_handle(object_table_insert(Py_NewRef(object)).value());
}

// Makes sure the classes exist, so objects can be recognised before the first one is made.
inline void ensure_classes() {
    ASSERT_NE(morvel_struct_type_object(), nullptr);
    ASSERT_NE(bound_morvel_method_type_object(), nullptr);
    ASSERT_NE(super_proxy_type_object(), nullptr);
    ASSERT_NE(morvel_method_type_object(), nullptr);
    install_struct_word_forms();
}

inline void collect_garbage() { (void)PyGC_Collect(); }

}  // namespace proxytest
