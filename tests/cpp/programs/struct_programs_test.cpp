// Compiled programs that use struct types registered by hand (the compilers do not define types
// yet): instantiation with positional and keyword arguments, init, method calls, and counts that
// balance once the program's values are gone. Methods are lambdas compiled from source and run
// on the same VM, so their code belongs to it.
#include "program_rows.h"

#include "bytecode/python/nested_code_constant.h"
#include "exec/vm/run_loop.h"
#include "objects/types/struct_builder.h"
#include "objects/types/struct_proxy_conversion.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_ref.h"
#include "values/struct_registry.h"
#include "values/value_ops.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace programs_test {
namespace {

using morvel::types::StructDefinition;
using morvel::values::ObjectRef;
using morvel::values::Value;

// A method table entry for the lambda `source` compiles to: an object whose `vm_code` holds the
// lambda's code, which the VM runs in a frame of its own.
ObjectRef method(morvel::vm::VM& vm, ProgramHost& host, const char* source) {
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << source << ": " << (code.ok() ? "" : code.error());
    if (!code) return ObjectRef();
    auto made = morvel::vm::vm_run_code(vm, *code, {}, host);
    EXPECT_TRUE(made.ok() && made->is_function()) << source;
    if (!made || !made->is_function()) return ObjectRef();
    morvel::values::FunctionEntry* entry = vm.functions().find(*made);
    EXPECT_NE(entry, nullptr);
    auto constant = morvel::compiler::nested_code_constant(entry->code);
    EXPECT_TRUE(constant.ok());
    auto holder = morvel::vm::value_to_python(*constant);
    EXPECT_TRUE(holder.ok());
    morvel::py::Ref namespace_type = morvel::py::Ref::steal(PyImport_ImportModule("types"));
    morvel::py::Ref factory = morvel::py::Ref::steal(PyObject_GetAttrString(namespace_type.get(), "SimpleNamespace"));
    morvel::py::Ref no_args = morvel::py::Ref::steal(PyTuple_New(0));
    morvel::py::Ref keywords = morvel::py::Ref::steal(PyDict_New());
    PyDict_SetItemString(keywords.get(), "vm_code", holder->get());
    PyObject* object = PyObject_Call(factory.get(), no_args.get(), keywords.get());
    EXPECT_NE(object, nullptr);
    EXPECT_TRUE(morvel::values::value_drop(*constant).ok());
    auto ref = ObjectRef::from_owned(object);
    EXPECT_TRUE(ref.ok());
    return ref.ok() ? std::move(*ref) : ObjectRef();
}

// Defines the type and binds a fresh object that stands for it under the type's name.
void define(morvel::vm::VM& vm, ProgramHost& host, StructDefinition definition) {
    const std::string name = definition.name;
    morvel::types::TraitTable traits;
    auto index = morvel::types::define_struct_type(vm.structs(), traits, std::move(definition));
    ASSERT_TRUE(index.ok()) << index.error().text;
    morvel::py::Ref object = morvel::py::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    vm.struct_type_objects.insert(object.get(), *index);
    host.bind_python(name, object.get());
}

struct Row {
    const char* label;
    const char* source;
    const char* result = "";
    const char* error_kind = "";
    const char* error_text = "";
};

// Point(x, y = 0): norm1(self), scaled(self, k), shifted(self, dx, dy); Counter(n = 0) whose
// init doubles n and returns a value of its own; Stamp(n = 1) and Needy, whose inits take a
// parameter beyond self, with and without a default.
void define_geometry(morvel::vm::VM& vm, ProgramHost& host) {
    StructDefinition point;
    point.name = "Point";
    point.fields.emplace_back("x");
    point.fields.emplace_back("y", Value::small_int(0));
    point.methods.insert_or_assign("norm1", method(vm, host, "(self) => { abs(self.x) + abs(self.y) }"));
    point.methods.insert_or_assign("scaled", method(vm, host, "(self, k) => { Point(self.x * k, y = self.y * k) }"));
    point.methods.insert_or_assign("shifted",
                                   method(vm, host, "(self, dx, dy) => { Point(self.x + dx, self.y + dy) }"));
    define(vm, host, std::move(point));

    StructDefinition counter;
    counter.name = "Counter";
    counter.fields.emplace_back("n", Value::small_int(0));
    counter.methods.insert_or_assign("init", method(vm, host, "(self) => { self.n = self.n * 2\n99 }"));
    define(vm, host, std::move(counter));

    // An init binds as any call: Stamp's takes its default, Needy's asks for what it never gets.
    StructDefinition stamp;
    stamp.name = "Stamp";
    stamp.fields.emplace_back("n", Value::small_int(1));
    stamp.methods.insert_or_assign("init", method(vm, host, "(self, k = 5) => { self.n = self.n + k }"));
    define(vm, host, std::move(stamp));
    StructDefinition needy;
    needy.name = "Needy";
    needy.methods.insert_or_assign("init", method(vm, host, "(self, extra) => { 0 }"));
    define(vm, host, std::move(needy));
}

// Animal(name).speak; Dog(Animal).speak adds to super's; Puppy(Dog).speak puts a word before
// it; Tired(Dog) keeps Dog's speak; Loud(Dog).shout reads super.speak as a value first.
void define_animals(morvel::vm::VM& vm, ProgramHost& host) {
    StructDefinition animal;
    animal.name = "Animal";
    animal.fields.emplace_back("name");
    animal.methods.insert_or_assign("speak", method(vm, host, "(self) => { self.name + \" makes a sound\" }"));
    define(vm, host, std::move(animal));
    StructDefinition dog;
    dog.name = "Dog";
    dog.bases.push_back("Animal");
    dog.methods.insert_or_assign("speak", method(vm, host, "(self) => { super.speak() + \" (woof)\" }"));
    define(vm, host, std::move(dog));
    StructDefinition puppy;
    puppy.name = "Puppy";
    puppy.bases.push_back("Dog");
    puppy.methods.insert_or_assign("speak", method(vm, host, "(self) => { \"small \" + super.speak() }"));
    define(vm, host, std::move(puppy));
    StructDefinition tired;
    tired.name = "Tired";
    tired.bases.push_back("Dog");
    define(vm, host, std::move(tired));
    StructDefinition loud;
    loud.name = "Loud";
    loud.bases.push_back("Dog");
    loud.methods.insert_or_assign("shout", method(vm, host, "(self) => { s = super.speak\ns().upper() }"));
    define(vm, host, std::move(loud));
}

// Runs each row on a VM of its own with every type of this file defined.
void expect_rows(std::span<const Row> rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.label) + ":\n" + row.source);
        morvel::vm::VM vm;
        {
            ProgramHost host;
            define_geometry(vm, host);
            define_animals(vm, host);
            auto code = compile_source(row.source);
            ASSERT_TRUE(code.ok()) << code.error();
            ProgramOutcome outcome = run_code(vm, host, *code);
            EXPECT_EQ(outcome.error_kind, row.error_kind) << outcome.error_text;
            EXPECT_EQ(outcome.error_text, row.error_text);
            EXPECT_EQ(outcome.result, row.result);
        }
        // The host's globals and the VM's names held the program's instances; nothing else may.
        for (const auto& entry : vm.vm_globals.entries()) morvel::vm::vm_value_discard(vm.structs(), entry.value);
        vm.vm_globals.clear();
        EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u) << "instances left alive";
    }
}

using StructPrograms = ProgramTest;

TEST_F(StructPrograms, InstancesFieldsAndMethods) {
    const Row rows[] = {
        {"positional fields", "p = Point(3, 4)\ntuple(p.x, p.y)", "(3, 4)"},
        {"a default", "Point(3).y", "0"},
        {"keywords in any order", "p = Point(y = 5, x = -1)\ntuple(p.x, p.y)", "(-1, 5)"},
        {"a method gets the instance first", "Point(3, -4).norm1()", "7"},
        {"three arguments reach a method of two parameters", "Point(1, 2).shifted(10, 20).norm1()", "33"},
        {"methods make instances", "Point(1, 2).scaled(10).norm1()", "30"},
        {"fields can be assigned", "p = Point(1)\np.y = 8\np.norm1()", "9"},
        {"init runs and its own value is dropped", "tuple(Counter(4).n, Counter().n)", "(8, 0)"},
        {"a missing field", "Point()", "", "TypeError", "TypeError: Point() missing required argument: 'x'"},
        {"too many fields", "Point(1, 2, 3)", "", "TypeError", "TypeError: Point() takes 2 argument(s) but 3 were given"},
        {"an unknown keyword", "Point(1, z = 2)", "", "TypeError",
         "TypeError: Point() got an unexpected keyword argument 'z'"},
        {"a method that is not there", "Point(1).norm2()", "", "RuntimeError",
         "'Point' has no attribute 'norm2'. Did you mean 'norm1'?"},
        {"a method missing its last argument", "Point(1, 2).shifted(10)", "", "TypeError",
         "TypeError: Missing required argument: 'dy'"},
        {"a method missing one named by the other", "Point(1, 2).shifted(dy = 10)", "", "TypeError",
         "TypeError: Missing required argument: 'dx'"},
        {"init takes its default", "Stamp().n", "6"},
        {"init missing a parameter", "Needy()", "", "TypeError", "TypeError: Missing required argument: 'extra'"},
    };
    expect_rows(rows);
}

TEST_F(StructPrograms, BoundMethodsAndSuper) {
    // Bound methods and super hand instances to Python as proxies.
    morvel::types::install_struct_word_forms();
    const Row rows[] = {
        {"a method read as a value", "m = Point(3, -4).norm1\nm()", "7"},
        {"a bound method is a Python object", "Point(1).norm1", "<BoundMorvelMethod>"},
        {"a bound method called with two arguments", "s = Point(1, 2).shifted\ns(10, dy = 20).norm1()", "33"},
        {"super in the direct parent", "Dog(\"Rex\").speak()", "Rex makes a sound (woof)"},
        {"super continues above the defining type", "Puppy(\"Rex\").speak()", "small Rex makes a sound (woof)"},
        {"an inherited method's super", "Tired(\"Rex\").speak()", "Rex makes a sound (woof)"},
        {"super read as a value", "Loud(\"Rex\").shout()", "REX MAKES A SOUND (WOOF)"},
        {"a bound inherited method", "f = Puppy(\"Rex\").speak\nf()", "small Rex makes a sound (woof)"},
        {"a bound method missing an argument", "s = Point(1, 2).shifted\ns(10)", "", "TypeError",
         "TypeError: Missing required argument: 'dy'"},
    };
    expect_rows(rows);
}

}  // namespace
}  // namespace programs_test

namespace programs_test {
namespace {

// A closure holds a captured instance as its Python proxy: assigning a field through it changes
// the proxy's snapshot only, never the instance the creating function still sees.
TEST_F(StructPrograms, ClosuresCaptureInstancesAsProxies) {
    morvel::types::install_struct_word_forms();
    const char* source =
        "make = () => {\n"
        "  p = Point(3, 4)\n"
        "  poke = () => { p.x = 9\n p.x }\n"
        "  tuple(poke(), p.x)\n"
        "}\n"
        "make()";
    morvel::vm::VM vm;
    ProgramHost host;
    define_geometry(vm, host);
    auto code = compile_source(source);
    ASSERT_TRUE(code.ok()) << code.error();
    ProgramOutcome outcome = run_code(vm, host, *code);
    EXPECT_EQ(outcome.error_text, "");
    EXPECT_EQ(outcome.result, "(9, 3)");
}

}  // namespace
}  // namespace programs_test
