// Union types: variants with fields become struct types named "Union.Variant", unit variants
// become variant objects equal to the enum variant of the same names; the variant names keep
// their order, reads give the stored objects, and a repeated variant name is refused.
#include "user_type_test_support.h"

#include "objects/types/py_enum_variant.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/py_union_type.h"

#include <string>
#include <vector>

namespace {

using morvel::types::make_union_type;
using morvel::types::MorvelStructType;
using morvel::types::MorvelUnionType;
using morvel::types::UnionVariantSpec;
using usertypetest::outcome;
using usertypetest::Ref;
using usertypetest::take_exception;

// Mixes unit variants (Empty, Dot) with variants that have fields (Circle, Rect), so one union
// covers both kinds and their declaration order. The check on made does not stop the test: on
// failure the caller goes on with an empty Ref.
Ref shape_union(std::vector<std::string> params = {}) {
    auto made = make_union_type("Shape", std::move(params),
                                {{"Empty", {}}, {"Circle", {"radius"}}, {"Rect", {"w", "h"}}, {"Dot", {}}});
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::move(made).value() : Ref();
}

TEST(UnionType, VariantObjectsNamesAndTexts) {
    Ref shape = shape_union();
    Ref pair = shape_union({"T", "U"});
    // Built apart from the union, so the row `s.Empty == e` tests equality by enum and variant
    // name rather than identity. `s.Dot == e` shares the enum name and differs in the variant
    // name, which is enough to make them unequal.
    Ref red = morvel::types::make_enum_variant_object(morvel::types::enum_variant("Shape", "Empty"));
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Each expected text is the repr of the expression's value, hence the tuple parentheses and
    // inner quotes, or "Type: message" when it raises. In the __doc__ row the line break therefore
    // appears as a backslash followed by n.
    const Case cases[] = {
        {"s.variants()", "['Empty', 'Circle', 'Rect', 'Dot']"},
        {"repr(s), str(s)", "(\"<union 'Shape'>\", 'Shape')"},
        {"repr(p), str(p)", "(\"<union 'Shape[T, U]'>\", 'Shape')"},
        {"s.Circle, s.Circle.__name__, s.Circle.__dir__()", "(<struct 'Shape.Circle'>, 'Shape.Circle', [])"},
        {"s.Empty, s.Empty.enum_name, s.Empty.variant_name", "(Shape.Empty, 'Shape', 'Empty')"},
        {"s.Empty is s.Empty, s.Circle is s.Circle", "(True, True)"},
        {"s.Empty == e, s.Dot == e", "(True, False)"},
        {"s.Hexagon", "AttributeError: union 'Shape' has no variant 'Hexagon'"},
        {"s.variants.__doc__",
         "'Return variant names in declaration order. Used by the linter\\nexhaustiveness check.'"},
        {"type(s).__module__", "'builtins'"},
        {"type(s)()", "TypeError: cannot create 'MorvelUnionType' instances"},
    };
    for (const Case& c : cases) {
        // The bindings borrow their objects, so shape, pair and red have to stay alive through the
        // loop.
        EXPECT_EQ(outcome(c.expression, {{"s", shape.get()}, {"p", pair.get()}, {"e", red.get()}}), c.expected)
            << c.expression;
    }
}

TEST(UnionType, StoredVariantsCarryTheirKindAndFields) {
    Ref shape = shape_union();
    const MorvelUnionType& type = morvel::py::instance_of<MorvelUnionType>(shape.get())->value();
    ASSERT_TRUE(type.variants);
    const auto* rect = type.variants->find("Rect");
    const auto* dot = type.variants->find("Dot");
    // Stops the test here because both pointers are dereferenced below.
    ASSERT_TRUE(rect && dot);
    EXPECT_FALSE(rect->is_unit);
    EXPECT_TRUE(dot->is_unit);
    auto* rect_type = morvel::py::as_instance<MorvelStructType>(rect->object.get());
    ASSERT_NE(rect_type, nullptr);
    const MorvelStructType& fields = rect_type->value();
    EXPECT_EQ(fields.field_names, (std::vector<std::string>{"w", "h"}));
    EXPECT_TRUE(fields.defaults.empty());
    EXPECT_TRUE(fields.methods.empty() && fields.static_methods.empty() && fields.abstract_methods.empty());
    EXPECT_EQ(fields.mro, std::vector<std::string>{"Shape.Rect"});
    EXPECT_FALSE(fields.init);

    // Variants with fields have no defaults: every field must be given.
    auto missing = morvel::types::bind_struct_arguments(fields, nullptr, nullptr);
    // A failed bind leaves its Python exception set. take_exception() reads and clears it, so it
    // cannot leak into later tests. Of the two missing fields the message names the first in
    // declaration order, w.
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(take_exception(), "TypeError: Shape.Rect() missing required argument: 'w'");
}

TEST(UnionType, EmptyAndDuplicateDefinitions) {
    // A union without variants is accepted, and its variant table still exists and is empty, which
    // is why the last line of this part can dereference it.
    auto empty = make_union_type("Never", {}, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(outcome("u.variants(), repr(u)", {{"u", empty.value().get()}}), "([], \"<union 'Never'>\")");
    EXPECT_TRUE(morvel::py::instance_of<MorvelUnionType>(empty.value().get())->value().variants->empty());

    // The second Circle is a unit variant while the first has a field, and Empty stands between
    // them: the name alone decides, whatever the kind and distance of the two entries.
    auto repeated = make_union_type("Shape", {"T"}, {{"Circle", {"r"}}, {"Empty", {}}, {"Circle", {}}});
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(take_exception(), "ValueError: union 'Shape': duplicate variant 'Circle'");
}

}  // namespace
