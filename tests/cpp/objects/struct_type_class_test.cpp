// MorvelStructType: binding a call's arguments to the fields (each refusal's text, the abstract
// check first, shared default objects), static methods and the suggestion on a miss, dir, name
// and repr, and the object the VM makes from a finished struct type.
#include "user_type_test_support.h"

#include "objects/types/py_struct_type.h"
#include "type_test_support.h"

#include <string>
#include <utility>
#include <vector>

namespace struct_type_class_test {

using morvel::types::bind_struct_arguments;
using morvel::types::MorvelStructType;
using morvel::types::plain_struct_type;
using usertypetest::eval_with;
using usertypetest::outcome;
using usertypetest::Ref;
using usertypetest::take_exception;

// Point(x, y=0) with the static methods origin and from_pair.
MorvelStructType point_type() {
    MorvelStructType type = plain_struct_type("Point", {"x", "y"});
    // An empty reference marks x as required; the 0 pushed next belongs to y.
    type.defaults.emplace_back();
    // PyLong_FromLong returns a new reference and steal takes it over, so nothing else has to
    // release it.
    type.defaults.push_back(Ref::steal(PyLong_FromLong(0)));
    // Insertion order matters: __dir__ is later expected to list origin before from_pair.
    type.static_methods.insert_or_assign("origin", eval_with("lambda: 'origin called'"));
    type.static_methods.insert_or_assign("from_pair", eval_with("lambda pair: pair"));
    return type;
}

// repr() of the bound values (a list), or the exception text; `args` and `kwargs` are Python
// expressions of a tuple and a dict.
std::string bound(const MorvelStructType& type, const char* args, const char* kwargs = "{}") {
    Ref positional = eval_with(args);
    Ref keywords = eval_with(kwargs);
    // A failed evaluation leaves a Python exception pending. Taking it here turns it into the
    // returned text and keeps it from disturbing the next evaluation.
    if (!positional || !keywords) return take_exception();
    // An empty dict is passed as null, the form in which CPython itself hands over a call without
    // keywords.
    auto values = bind_struct_arguments(type, positional.get(), PyDict_GET_SIZE(keywords.get()) ? keywords.get() : nullptr);
    if (!values.ok()) return take_exception();
    Ref list = Ref::steal(PyList_New(0));
    // PyList_Append takes a reference of its own, so the bound values keep theirs and are released
    // with the result.
    for (const Ref& value : values.value()) PyList_Append(list.get(), value.get());
    // outcome already gives the repr of the result and the expression is a repr too, so the
    // expected texts carry a second pair of quotes: the list [1, 0] appears as '[1, 0]' in quotes.
    return outcome("repr(v)", {{"v", list.get()}});
}

TEST(StructTypeCall, ArgumentsFillFieldsAndEachRefusalHasItsText) {
    const MorvelStructType point = point_type();
    struct Case {
        const char* args;
        const char* kwargs;
        const char* expected;
    };
    // The bound list follows field order: {'y': 1, 'x': 2} gives [2, 1]. With (1,) alone, x takes
    // 1 and y falls back to its default 0.
    const Case cases[] = {
        {"(1,)", "{}", "'[1, 0]'"},
        {"(1, 2)", "{}", "'[1, 2]'"},
        {"()", "{'y': 1, 'x': 2}", "'[2, 1]'"},
        {"(1, 2, 3)", "{}", "TypeError: Point() takes at most 2 argument(s) (3 given)"},
        {"()", "{'y': 5}", "TypeError: Point() missing required argument: 'x'"},
        {"(1,)", "{'x': 2}", "TypeError: Point() got multiple values for argument 'x'"},
        {"(1,)", "{'z': 2}", "TypeError: Point() got unexpected keyword argument 'z'"},
        // Keywords are taken in their order: the first refusal met is the one reported.
        {"(1,)", "{'z': 2, 'x': 3}", "TypeError: Point() got unexpected keyword argument 'z'"},
        {"(1,)", "{'x': 3, 'z': 2}", "TypeError: Point() got multiple values for argument 'x'"},
    };
    for (const Case& c : cases) EXPECT_EQ(bound(point, c.args, c.kwargs), c.expected) << c.args << " " << c.kwargs;
}

TEST(StructTypeCall, AnAbstractTypeIsRefusedBeforeItsArgumentsAreLookedAt) {
    // One field without a default, so the three calls below differ in what else could be said
    // about them: a fitting count, two values too many, and an unknown keyword. All of them get
    // the same abstract text.
    MorvelStructType shape = plain_struct_type("Shape", {"sides"});
    // The flag tells a static method (true) from an instance method (false). The message lists
    // both kinds by name alone.
    shape.abstract_methods = {{"area", false}, {"describe", true}};
    const char* expected = "TypeError: Cannot instantiate 'Shape': unresolved abstract method(s): area, describe";
    EXPECT_EQ(bound(shape, "(1,)"), expected);
    EXPECT_EQ(bound(shape, "(1, 2, 3)"), expected);
    EXPECT_EQ(bound(shape, "()", "{'nope': 1}"), expected);
}

TEST(StructTypeCall, DefaultsAreSharedObjectsAndMayCoverOnlyLeadingFields) {
    // Three fields but two defaults: the defaults may be shorter than the field list, and a field
    // past their end counts as required.
    MorvelStructType bag = plain_struct_type("Bag", {"items", "label", "extra"});
    Ref shared = eval_with("[]");
    // The clone is a second reference to the same list, so shared stays usable for the identity
    // checks at the end.
    bag.defaults.push_back(shared.clone());
    bag.defaults.push_back(Ref::steal(PyUnicode_FromString("none")));
    // "extra" lies beyond the defaults: it must be given.
    EXPECT_EQ(bound(bag, "()"), "TypeError: Bag() missing required argument: 'extra'");
    Ref kwargs = eval_with("{'extra': 1}");
    // Null stands for no positional arguments. The keyword supplies extra, so items and label come
    // from the defaults.
    auto one = bind_struct_arguments(bag, nullptr, kwargs.get());
    auto two = bind_struct_arguments(bag, nullptr, kwargs.get());
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(one.value()[0].get(), shared.get());
    EXPECT_EQ(two.value()[0].get(), shared.get()) << "both instances take the one default list";
}

TEST(StructTypeClass, StaticMethodsDirNameReprAndMisses) {
    Ref point = morvel::py::make_instance<MorvelStructType>(point_type());
    Ref empty = morvel::py::make_instance<MorvelStructType>(plain_struct_type("Empty", {}));
    ASSERT_TRUE(point && empty);
    struct Case {
        const char* expression;
        const char* expected;
    };
    // A suggestion needs a name that is close enough: orign is near origin, while zzz resembles
    // neither static method. The type e has no static methods at all, so its miss ends without a
    // suggestion.
    const Case cases[] = {
        {"p.origin()", "'origin called'"},
        {"p.__dir__(), e.__dir__()", "(['origin', 'from_pair'], [])"},
        {"p.__name__, repr(p), repr(e)", "('Point', \"<struct 'Point'>\", \"<struct 'Empty'>\")"},
        {"p.orign", "AttributeError: <struct 'Point'> has no attribute 'orign'. Did you mean 'origin'?"},
        {"p.zzz", "AttributeError: <struct 'Point'> has no attribute 'zzz'"},
        {"e.origin", "AttributeError: <struct 'Empty'> has no attribute 'origin'"},
        // Fields are no attributes of the type.
        {"p.x", "AttributeError: <struct 'Point'> has no attribute 'x'"},
        {"type(p).__module__, type(p).__name__", "('morvel._zolt', 'MorvelStructType')"},
        {"type(p)()", "TypeError: cannot create 'morvel._zolt.MorvelStructType' instances"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.expression, {{"p", point.get()}, {"e", empty.get()}}), c.expected) << c.expression;
    }
}

TEST(StructTypeClass, TheVmsObjectCarriesTheTypesTablesAndConvertedDefaults) {
    typetest::TypeWorld world;
    // The trait has to be in the table before the struct that implements it is defined below.
    world.add_trait({"Shown", {}, {"show"}});
    typetest::StructOutline outline{"Circle", {}, {"r"}, {"init", "area"}, {"unit"}};
    outline.implements = {"Shown"};
    morvel::types::StructDefinition definition = typetest::make_struct(outline);
    // The outline's field r has no default. Adding scale with the value 3 gives one field of each
    // kind, so the conversion of defaults is checked both for an absent and for a present one.
    definition.fields.emplace_back("scale", morvel::values::Value::small_int(3));
    // The definition is moved into the registry. What comes back is the position of the new type
    // in registry.types, used to fetch it below.
    auto index = morvel::types::define_struct_type(world.registry, world.traits, std::move(definition));
    ASSERT_TRUE(index.ok()) << index.error().text;

    Ref object = morvel::types::make_struct_type_object(world.registry.types[*index]);
    ASSERT_TRUE(object) << take_exception();
    // This reference points into object, which must outlive the checks that read made.
    const MorvelStructType& made = morvel::py::instance_of<MorvelStructType>(object.get())->value();
    EXPECT_EQ(made.name, "Circle");
    EXPECT_EQ(made.field_names, (std::vector<std::string>{"r", "scale"}));
    ASSERT_EQ(made.defaults.size(), 2u);
    // A field without a default still takes up a place, as an empty reference, so that positions
    // keep matching field_names.
    EXPECT_FALSE(made.defaults[0]);
    EXPECT_EQ(outcome("d", {{"d", made.defaults[1].get()}}), "3");
    // The struct's own methods come first, in their order, followed by show, which it gets from
    // the trait.
    EXPECT_EQ(made.methods.keys(), (std::vector<std::string>{"init", "area", "show"}));
    EXPECT_EQ(made.static_methods.keys(), std::vector<std::string>{"unit"});
    // The struct itself heads the resolution order, ahead of its trait.
    EXPECT_EQ(made.mro, (std::vector<std::string>{"Circle", "Shown"}));
    ASSERT_TRUE(made.init);
    // init is not a second conversion: it is the same Python object as the init entry of methods.
    EXPECT_EQ(made.init.get(), made.methods.find("init")->get());
    EXPECT_EQ(outcome("o.unit.__qualname__", {{"o", object.get()}}), "'Circle.unit'");
    // The finished object binds like a hand-built type: r takes 1 and scale takes the converted
    // default 3.
    EXPECT_EQ(bound(made, "(1,)"), "'[1, 3]'");
}

}  // namespace struct_type_class_test
