// Shared by the struct-instance tests: struct types registered by hand (a record in the VM's
// struct registry plus a Python object in its struct-type map), method objects that carry
// compiled code, and looks at instances in the registry.
#pragma once

#include "call_test_support.h"

#include "objects/types/struct_builder.h"
#include "values/object_ref.h"
#include "values/struct_registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm_test {

// A registered struct type: its index and the word of the object that stands for it (one count,
// for the caller to hand on, e.g. into a code constant).
struct RegisteredType {
    uint32_t index = 0;
    Value object;
};

// Defines the type in the VM's registry and records a fresh Python object for it in the VM's
// struct-type map.
RegisteredType register_struct(morvel::vm::VM& vm, morvel::types::StructDefinition definition);

// A method table entry for an object whose `vm_code` attribute holds `code`: the call
// instructions run it in a frame of the VM.
morvel::values::ObjectRef code_method(CodeRef code);
// A method table entry for the Python callable `expression` evaluates to.
morvel::values::ObjectRef python_method(const char* expression);
// A method table entry for a Python callable (a word from native_callable, handed over).
morvel::values::ObjectRef callable_method(Value callable);

// The field words of the live instance a struct word names (empty when it names none).
std::vector<Value> fields_of(morvel::vm::VM& vm, Value instance);
// str() of each field of the instance, joined with ", " ("" for a word that is no instance).
std::string field_texts(morvel::vm::VM& vm, Value instance);
// The name of the struct type of the instance ("" when it names none).
std::string type_name_of(morvel::vm::VM& vm, Value instance);

}  // namespace vm_test
