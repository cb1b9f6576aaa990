// User-type values a pipeline hands to Python: an instance whose method Python calls, a union
// variant and an enum value. Whatever order Python and the pipeline let go of them in, the
// struct registry they lived in ends with no live slot.
#include "engine/pipeline/pipeline.h"

#include "host_package_path.h"

#include "engine/standalone_builtins.h"
#include "exec/vm/vm.h"
#include "host/vm_function.h"
#include "objects/types/py_enum_variant.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/struct_proxy_conversion.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/struct_registry.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace user_types_round_trip_test {

using morvel::engine::Pipeline;
using morvel::py::Ref;
using morvel::values::StructRegistry;

constexpr const char* kProgram = R"(
struct Point {
    x
    y = 2
    total(self) => { self.x + self.y }
    moved(self, dx) => { Point(self.x + dx, self.y) }
}
union Shape { Circle(r); Square(side) }
enum Colour { Red; Blue }
)";

std::string str_of(PyObject* object) {
    return object == nullptr ? "<null>" : morvel::vm::python_str_or_empty(object);
}

long long_of(PyObject* object) { return object == nullptr ? -1 : PyLong_AsLong(object); }

struct Returned {
    Ref instance;
    Ref variant;
    Ref colour;
};

// What the engine module installs when it starts: the Python forms of function, enum and
// struct words, and the builtins a pipeline's host adds.
void start_engine() {
    put_host_package_on_path();
    morvel::hosts::install_vm_function_forms();
    morvel::engine::install_standalone_builtins();
    morvel::types::install_enum_variant_forms();
    morvel::types::install_struct_word_forms();
    morvel::types::install_struct_type_lookups();
}

Returned run_program(Pipeline& pipeline) {
    start_engine();
    Returned returned;
    auto defined = pipeline.execute(kProgram);
    EXPECT_TRUE(defined.ok()) << (defined.ok() ? "" : defined.error().message);
    auto instance = pipeline.execute("Point(5)");
    auto variant = pipeline.execute("Shape.Circle(r=3)");
    auto colour = pipeline.execute("Colour.Blue");
    EXPECT_TRUE(instance.ok() && variant.ok() && colour.ok());
    if (instance.ok()) returned.instance = std::move(*instance);
    if (variant.ok()) returned.variant = std::move(*variant);
    if (colour.ok()) returned.colour = std::move(*colour);
    return returned;
}

// Python calls the returned instance's methods; one makes a second instance in the registry.
void use_from_python(const Returned& returned) {
    Ref total = Ref::steal(PyObject_CallMethod(returned.instance.get(), "total", nullptr));
    EXPECT_EQ(long_of(total.get()), 7);
    Ref moved = Ref::steal(PyObject_CallMethod(returned.instance.get(), "moved", "i", 10));
    ASSERT_TRUE(moved) << "moved() raised";
    Ref x = Ref::steal(PyObject_GetAttrString(moved.get(), "x"));
    EXPECT_EQ(long_of(x.get()), 15);
    PyErr_Clear();
}

TEST(UserTypesRoundTrip, ValuesArriveAsTheirPythonForms) {
    Pipeline pipeline;
    Returned returned = run_program(pipeline);
    EXPECT_EQ(str_of(returned.instance.get()), "Point(x=5, y=2)");
    EXPECT_EQ(str_of(returned.variant.get()), "Shape.Circle(r=3)");
    EXPECT_EQ(str_of(returned.colour.get()), "Colour.Blue");
    use_from_python(returned);
}

TEST(UserTypesRoundTrip, RegistryIsEmptyWhenPythonLetsGoFirst) {
    Pipeline pipeline;
    Returned returned = run_program(pipeline);
    use_from_python(returned);
    std::shared_ptr<StructRegistry> registry = pipeline.executor->vm.struct_registry;
    EXPECT_GT(morvel::values::struct_registry_live_count(*registry), 0u);
    returned = Returned{};
    pipeline.reset();
    EXPECT_EQ(morvel::values::struct_registry_live_count(*registry), 0u);
}

TEST(UserTypesRoundTrip, RegistryIsEmptyWhenThePipelineResetsFirst) {
    Pipeline pipeline;
    Returned returned = run_program(pipeline);
    use_from_python(returned);
    std::shared_ptr<StructRegistry> registry = pipeline.executor->vm.struct_registry;
    pipeline.reset();
    // The proxies still read their values after the reset.
    Ref x = Ref::steal(PyObject_GetAttrString(returned.instance.get(), "x"));
    EXPECT_EQ(long_of(x.get()), 5);
    PyErr_Clear();
    returned = Returned{};
    EXPECT_EQ(morvel::values::struct_registry_live_count(*registry), 0u);
}

}  // namespace user_types_round_trip_test
