// Which ancestor methods `super` reaches and which type each belongs to, on a diamond of struct
// types: the first definition along the resolution order wins, the start follows the defining
// type, and an inherited table entry belongs to the type that defines it.
#include "struct_test_support.h"

#include "exec/vm/super_proxy_support.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace super_methods_test {

using morvel::types::StructDefinition;
using morvel::vm::VM;

class SuperMethodsTest : public CountedTest {};

StructDefinition type_named(const char* name, std::vector<std::string> bases) {
    StructDefinition definition;
    definition.name = name;
    definition.bases = std::move(bases);
    return definition;
}

// Top.speak, Top.rest; Left(Top).speak; Right(Top).speak, Right.run; Bottom(Left, Right);
// Leaf(Bottom).run.
void define_diamond(VM& vm) {
    StructDefinition top = type_named("Top", {});
    top.methods.insert_or_assign("speak", python_method("lambda self: 'top'"));
    top.methods.insert_or_assign("rest", python_method("lambda self: 'rest'"));
    StructDefinition left = type_named("Left", {"Top"});
    left.methods.insert_or_assign("speak", python_method("lambda self: 'left'"));
    StructDefinition right = type_named("Right", {"Top"});
    right.methods.insert_or_assign("speak", python_method("lambda self: 'right'"));
    right.methods.insert_or_assign("run", python_method("lambda self: 'run'"));
    StructDefinition bottom = type_named("Bottom", {"Left", "Right"});
    StructDefinition leaf = type_named("Leaf", {"Bottom"});
    leaf.methods.insert_or_assign("run", python_method("lambda self: 'leaf run'"));
    for (StructDefinition* definition : {&top, &left, &right, &bottom, &leaf}) {
        release(vm, register_struct(vm, std::move(*definition)).object);
    }
}

const morvel::values::StructType& type_of(VM& vm, const std::string& name) {
    for (const auto& type : vm.structs().types) {
        if (type.name == name) return type;
    }
    ADD_FAILURE() << name;
    return vm.structs().types.front();
}

// "name:source" for every method super reaches, in order.
std::string reached(VM& vm, const std::string& own, std::optional<std::string_view> defining) {
    morvel::vm::SuperMethods methods = morvel::vm::collect_super_methods(vm.structs().types, type_of(vm, own), defining);
    std::string text;
    for (const auto& entry : methods.methods) {
        const std::string* source = methods.sources.find(entry.key);
        if (!text.empty()) text += " ";
        text += entry.key + ":" + (source != nullptr ? *source : "?");
    }
    return text;
}

TEST_F(SuperMethodsTest, the_first_definition_along_the_order_wins_from_the_start_after_the_defining_type) {
    VM vm;
    define_diamond(vm);
    struct Case {
        const char* own;
        std::optional<std::string_view> defining;
        const char* expected;
    };
    const Case cases[] = {
        {"Bottom", std::nullopt, "speak:Left rest:Top run:Right"},
        {"Bottom", "Left", "speak:Right rest:Top run:Right"},
        {"Bottom", "Right", "speak:Top rest:Top"},
        {"Bottom", "Nowhere", "speak:Left rest:Top run:Right"},  // not in the order: start after the type
        {"Bottom", "Top", ""},
        {"Leaf", std::nullopt, "speak:Left rest:Top run:Right"},  // Bottom's entries belong to their definers
        {"Top", std::nullopt, ""},                                // no bases, no super
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reached(vm, c.own, c.defining), c.expected) << c.own << " from " << c.defining.value_or("-");
    }
}

TEST_F(SuperMethodsTest, a_method_belongs_to_the_furthest_type_holding_the_same_function) {
    VM vm;
    define_diamond(vm);
    struct Case {
        const char* own;
        const char* method;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Bottom", "speak", "Left"}, {"Bottom", "rest", "Top"},  {"Bottom", "run", "Right"},
        {"Leaf", "run", "Leaf"},     {"Leaf", "speak", "Left"}, {"Top", "speak", "Top"},
        {"Top", "missing", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(morvel::vm::method_definer(vm.structs().types, type_of(vm, c.own), c.method), c.expected)
            << c.own << "." << c.method;
    }
}

}  // namespace super_methods_test
}  // namespace vm_test
