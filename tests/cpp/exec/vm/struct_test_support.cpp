// Struct types, method objects and instance looks for the struct-instance tests.
#include "struct_test_support.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/value_ops.h"

namespace vm_test {

using morvel::values::ObjectRef;

// Defines the type against an empty trait table, then makes a bare Python object() to stand for
// it. The VM maps that object's pointer to the type index, which is how a Call or CallMethod on
// the returned word finds the struct type. The caller gives the word back with release.
RegisteredType register_struct(morvel::vm::VM& vm, morvel::types::StructDefinition definition) {
    morvel::types::TraitTable traits;
    auto index = morvel::types::define_struct_type(vm.structs(), traits, std::move(definition));
    // EXPECT does not stop the helper, so a failed definition is reported here and index 0 fills
    // in below.
    EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error().text);
    morvel::py::Ref object = morvel::py::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    vm.struct_type_objects.insert(object.get(), index.ok() ? *index : 0);
    auto word = morvel::vm::value_from_python(object.get());
    EXPECT_TRUE(word.ok());
    return RegisteredType{index.ok() ? *index : 0, word.ok() ? *word : Value::nil()};
}

// A method is a SimpleNamespace whose vm_code attribute holds the code constant in its Python
// form.
ObjectRef code_method(CodeRef code) {
    Value constant = code_constant(std::move(code));
    auto holder = morvel::vm::value_to_python(constant);
    EXPECT_TRUE(holder.ok());
    morvel::py::Ref types = morvel::py::Ref::steal(PyImport_ImportModule("types"));
    morvel::py::Ref factory = morvel::py::Ref::steal(PyObject_GetAttrString(types.get(), "SimpleNamespace"));
    morvel::py::Ref no_args = morvel::py::Ref::steal(PyTuple_New(0));
    morvel::py::Ref keywords = morvel::py::Ref::steal(PyDict_New());
    PyDict_SetItemString(keywords.get(), "vm_code", holder->get());
    PyObject* method = PyObject_Call(factory.get(), no_args.get(), keywords.get());
    EXPECT_NE(method, nullptr);
    // The namespace holds its own reference to the code by now, so the constant's count can go.
    EXPECT_TRUE(morvel::values::value_drop(constant).ok());
    // PyObject_Call returned a new reference, and from_owned takes it over; wrapping it in a Ref
    // as well would release it twice.
    auto ref = ObjectRef::from_owned(method);
    EXPECT_TRUE(ref.ok());
    return ref.ok() ? std::move(*ref) : ObjectRef();
}

ObjectRef python_method(const char* expression) { return ObjectRef::adopt(py_eval(expression).index()); }

ObjectRef callable_method(Value callable) { return ObjectRef::adopt(callable.index()); }

std::vector<Value> fields_of(morvel::vm::VM& vm, Value instance) {
    morvel::values::StructRegistry& registry = vm.structs();
    // The kind is tested first because other words, such as objects, carry an index too.
    if (!instance.is_struct() || instance.index() >= registry.slots.size()) return {};
    const morvel::values::StructSlot& slot = registry.slots[instance.index()];
    if (!slot.live) return {};
    return slot.fields;
}

std::string field_texts(morvel::vm::VM& vm, Value instance) {
    std::string text;
    for (Value field : fields_of(vm, instance)) {
        if (!text.empty()) text += ", ";
        // A nested instance shows only its type name, so instances that refer to each other cannot
        // recurse: 3 and a Top give "3, <Top>".
        if (field.is_struct()) {
            text += '<';
            text += type_name_of(vm, field);
            text += '>';
        } else {
            text += text_of(field);
        }
    }
    return text;
}

// Gives "" for a non-struct word, a slot no longer live or a type index out of range.
std::string type_name_of(morvel::vm::VM& vm, Value instance) {
    morvel::values::StructRegistry& registry = vm.structs();
    if (!instance.is_struct() || instance.index() >= registry.slots.size()) return "";
    const morvel::values::StructSlot& slot = registry.slots[instance.index()];
    if (!slot.live || slot.type_index >= registry.types.size()) return "";
    return registry.types[slot.type_index].name;
}

}  // namespace vm_test
