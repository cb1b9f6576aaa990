// Calling a MorvelStructType from Python: the instance is a proxy without a slot that owns its
// values and keeps the type for its static methods; refusals raise before anything is made.
#include "user_type_test_support.h"

#include "objects/types/py_struct_proxy.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/py_union_type.h"

#include <string>
#include <vector>

namespace struct_type_call_test {

using morvel::types::MorvelStructType;
using morvel::types::plain_struct_type;
using usertypetest::eval_with;
using usertypetest::outcome;
using usertypetest::Ref;

class StructTypeCallFromPython : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so no test depends on another one having installed
    // the lookups first.
    void SetUp() override { morvel::types::install_struct_type_lookups(); }
};

Ref point_type() {
    MorvelStructType type = plain_struct_type("Point", {"x", "y"});
    // Defaults line up with the fields by position. The empty reference in first place says that x
    // has no default, which is why P(y=5) is refused.
    type.defaults.emplace_back();
    // The list is made once, here, and calls hand out this object and not a copy of it, so P(1).y
    // is P(2).y holds.
    type.defaults.push_back(eval_with("[]"));
    type.methods.insert_or_assign("norm", eval_with("lambda self: abs(self.x)"));
    type.static_methods.insert_or_assign("origin", eval_with("lambda: 'the origin'"));
    return morvel::py::make_instance<MorvelStructType>(std::move(type));
}

TEST_F(StructTypeCallFromPython, MakesProxiesThatOwnTheirValues) {
    Ref point = point_type();
    ASSERT_TRUE(point);
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Values are shown in field order, whatever the order of the keywords: P(y=2, x=-3) prints x
    // first. P(-4).norm() runs abs(self.x) with the proxy as self and gives 4.
    const Case cases[] = {
        {"P(1)", "Point(x=1, y=[])"},
        {"P(y=2, x=-3)", "Point(x=-3, y=2)"},
        {"type(P(1)).__name__", "'MorvelStruct'"},
        {"P(-4).norm()", "4"},
        {"P(1).origin()", "'the origin'"},
        {"P(1).y is P(2).y", "True"},
        {"P(1, 2, 3)", "TypeError: Point() takes at most 2 argument(s) (3 given)"},
        {"P(y=5)", "TypeError: Point() missing required argument: 'x'"},
        {"P(1, x=2)", "TypeError: Point() got multiple values for argument 'x'"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.expression, {{"P", point.get()}}), c.expected) << c.expression;

    Ref made = eval_with("P(7)", {{"P", point.get()}});
    ASSERT_TRUE(made);
    // The reference points into the object held by made, so made has to stay alive for the checks
    // below.
    const morvel::types::MorvelStruct& proxy = morvel::types::as_struct_proxy(made.get())->value();
    EXPECT_FALSE(proxy.handle.has_value());
    // Compared by address: the proxy refers to the very type object that was called.
    EXPECT_EQ(proxy.struct_type.get(), point.get());
    // Static methods are not among the proxy's methods. The case P(1).origin() above works
    // although origin is missing from this list.
    EXPECT_EQ(proxy.methods.keys(), std::vector<std::string>{"norm"});
    EXPECT_EQ(proxy.field_names, (std::vector<std::string>{"x", "y"}));
}

TEST_F(StructTypeCallFromPython, AbstractTypesAndUnionVariantsRefuseBeforeMakingAnything) {
    // Shape has no fields, so S(1, 2) would also have too many arguments. The abstract method is
    // what gets reported, which shows that this check comes first.
    MorvelStructType abstract = plain_struct_type("Shape", {});
    abstract.abstract_methods = {{"area", false}};
    Ref shape = morvel::py::make_instance<MorvelStructType>(std::move(abstract));
    // The union shares the name Shape with the abstract struct but is a separate object. Its
    // variants are refused with the qualified name, as in Shape.Circle().
    auto shapes = morvel::types::make_union_type("Shape", {}, {{"Circle", {"radius"}}, {"Empty", {}}});
    ASSERT_TRUE(shape && shapes.ok());
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"S(1, 2)", "TypeError: Cannot instantiate 'Shape': unresolved abstract method(s): area"},
        {"U.Circle()", "TypeError: Shape.Circle() missing required argument: 'radius'"},
        {"U.Circle(2.0)", "Shape.Circle(radius=2.0)"},
        {"U.Circle(radius=1) == U.Circle(1)", "True"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.expression, {{"S", shape.get()}, {"U", shapes.value().get()}}), c.expected) << c.expression;
    }
}

TEST_F(StructTypeCallFromPython, AWriterOfTheTypeBlocksCallsAndStaticMethodReads) {
    Ref point = point_type();
    ASSERT_TRUE(point);
    auto* instance = morvel::py::instance_of<MorvelStructType>(point.get());
    {
        morvel::py::ExclusiveBorrow writer;
        // While this borrow is held, calling the type and reading its attributes are both refused,
        // even for __name__. The inner block ends the borrow at its closing brace.
        ASSERT_TRUE(writer.acquire(instance->header.borrow));
        for (const char* expression : {"P(1)", "P.origin", "P.__dir__()", "P.__name__"}) {
            EXPECT_EQ(outcome(expression, {{"P", point.get()}}), "RuntimeError: Already mutably borrowed") << expression;
        }
    }
    // The same lookup succeeds once the writer is gone, so the refused attempts left no borrow
    // behind.
    EXPECT_EQ(outcome("P.origin()", {{"P", point.get()}}), "'the origin'");
}

}  // namespace struct_type_call_test
