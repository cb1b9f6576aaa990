// MorvelEnumVariant and MorvelEnumType as Python sees them: texts, attributes, truth, equality
// and hashing by the two names, variant reads on the enum type, and the absence of constructors.
#include "user_type_test_support.h"

#include "base/siphash.h"
#include "objects/types/py_enum_type.h"
#include "objects/types/py_enum_variant.h"

#include <string>
#include <vector>

namespace {

using morvel::types::enum_variant;
using morvel::types::make_enum_variant_object;
using morvel::types::MorvelEnumType;
using morvel::types::MorvelEnumVariant;
using usertypetest::outcome;
using usertypetest::Ref;

// Builds the Python object through the same two steps for all tests: the plain variant value from
// the two names, then its wrapper. Two calls with equal names give two distinct objects, which the
// equality test relies on.
Ref variant_object(const char* enum_name, const char* variant_name) {
    Ref made = make_enum_variant_object(enum_variant(enum_name, variant_name));
    EXPECT_TRUE(made);
    return made;
}

// The third variant deliberately bears the name of an attribute that every Python object has, so
// that a test can show which of the two a read returns.
Ref color_type() {
    const std::vector<std::string> variants = {"Red", "Green", "__class__"};
    Ref made = morvel::py::make_instance<MorvelEnumType>(morvel::types::enum_type_init("Color", variants));
    EXPECT_TRUE(made);
    return made;
}

// Expected strings are reprs of the evaluated expression, so a str result appears with its quotes.
// The `n` row shows the split at the first dot: enum 'Outer', variant 'Inner.Leaf', while the
// joined text stays whole.
TEST(EnumVariantClass, TextsAttributesAndTruth) {
    Ref red = variant_object("Color", "Red");
    // A symbol whose text has two dots splits at the first: the rest is the variant name.
    Ref nested = variant_object("Outer", "Inner.Leaf");
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"repr(v)", "'Color.Red'"},
        {"str(v)", "'Color.Red'"},
        {"v.enum_name", "'Color'"},
        {"v.variant_name", "'Red'"},
        {"bool(v)", "True"},
        {"str(n), n.enum_name, n.variant_name", "('Outer.Inner.Leaf', 'Outer', 'Inner.Leaf')"},
        {"type(v).__doc__",
         "'Opaque Python object representing an enum variant.\\nEquality is by (enum_name, variant_name), not by "
         "string content.'"},
        {"type(v).__module__", "'builtins'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.expression, {{"v", red.get()}, {"n", nested.get()}}), c.expected) << c.expression;
    }
}

// Equal objects must have equal hashes, or sets and dicts would hold duplicates. The set row
// checks both together: a, b and o carry the same names and collapse into one entry, g stays
// apart, so the length is 2. Comparing with a plain str is false from either side, even when the
// text matches. Ordering is not defined.
TEST(EnumVariantClass, EqualityAndHashGoByTheTwoNames) {
    Ref red = variant_object("Color", "Red");
    Ref red_again = variant_object("Color", "Red");
    Ref green = variant_object("Color", "Green");
    Ref other_enum = variant_object("Paint", "Red");
    // Same names, another text: still equal, as only the names are compared.
    Ref odd_text = make_enum_variant_object(MorvelEnumVariant{"Color", "Red", "something else"});
    // Moving the separator between the names must change the hash.
    Ref shifted = variant_object("Colo", "rRed");
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"a == b, a != b, a is b", "(True, False, False)"},
        {"hash(a) == hash(b)", "True"},
        {"a == g, a != g", "(False, True)"},
        {"a == p", "False"},
        {"a == o, hash(a) == hash(o)", "(True, True)"},
        {"a == 'Color.Red', a != 'Color.Red', 'Color.Red' == a", "(False, True, False)"},
        {"hash(a) == hash(s)", "False"},
        {"len({a, b, g, o})", "2"},
        {"a < b", "TypeError: '<' not supported between instances of 'MorvelEnumVariant' and 'MorvelEnumVariant'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.expression, {{"a", red.get()},
                                         {"b", red_again.get()},
                                         {"g", green.get()},
                                         {"p", other_enum.get()},
                                         {"o", odd_text.get()},
                                         {"s", shifted.get()}}),
                  c.expected)
            << c.expression;
    }
}

// Pins the exact bytes that are hashed: each name followed by 0xFF. That byte does not occur in
// valid UTF-8, so it cannot be mistaken for part of a name. Without it, "Color" + "Red" and "Colo"
// + "rRed" would both give the bytes "ColorRed" and collide.
TEST(EnumVariantClass, HashIsSipHashOfTheNamesWithSeparators) {
    const std::string bytes = std::string("Color") + '\xFF' + "Red" + '\xFF';
    const uint64_t expected = morvel::hashing::siphash_1_3(
        {}, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(morvel::types::enum_variant_hash("Color", "Red"), expected);

    Ref red = variant_object("Color", "Red");
    const Py_hash_t python = PyObject_Hash(red.get());
    // The unsigned 64-bit hash is reinterpreted as signed, so hashes with the top bit set become
    // negative numbers in Python.
    const Py_hash_t engine = static_cast<Py_hash_t>(expected);
    // CPython reserves -1 from a hash function as the sign of an error, so a hash that comes out
    // as -1 is reported as -2.
    EXPECT_EQ(python, engine == -1 ? -2 : engine);
}

// Each read of a variant makes a new object, so `t.Red is t.Red` is false while `==` holds: code
// must compare variants by equality, not identity. Variants are consulted after the ordinary
// attribute lookup has missed, and a name found in neither raises AttributeError with the enum's
// name. Neither class can be instantiated from Python, so their objects come from the engine side.
TEST(EnumTypeClass, VariantReadsTextsAndMisses) {
    Ref color = color_type();
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"repr(t), str(t)", "(\"<enum 'Color'>\", 'Color')"},
        {"t.Green", "Color.Green"},
        {"t.Red == t.Red, t.Red is t.Red", "(True, False)"},
        {"t.Purple", "AttributeError: enum 'Color' has no variant 'Purple'"},
        // The ordinary lookup answers first: a variant cannot hide the class's own attributes.
        {"t.__class__ is type(t)", "True"},
        {"type(t).__module__", "'builtins'"},
        {"type(t)()", "TypeError: cannot create 'MorvelEnumType' instances"},
        {"type(t.Red)('Color', 'Red')", "TypeError: cannot create 'MorvelEnumVariant' instances"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.expression, {{"t", color.get()}}), c.expected) << c.expression;
}

// The variants keep their given order, and an enum without variants is accepted.
TEST(EnumTypeClass, InitCopiesTheVariantsWithIdZero) {
    const std::vector<std::string> variants = {"On", "Off"};
    MorvelEnumType made = morvel::types::enum_type_init("Switch", variants);
    EXPECT_EQ(made.name, "Switch");
    EXPECT_EQ(made.variants, variants);
    EXPECT_EQ(made.id, 0u);
    EXPECT_TRUE(morvel::types::enum_type_init("Empty", {}).variants.empty());
}

}  // namespace
