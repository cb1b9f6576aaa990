// The missing-attribute texts: the struct form from a type's own names, the Python form from
// dir(), and the enum table the variant look-ups read.
#include "ops_test_support.h"

#include "runtime/attribute_messages.h"
#include "runtime/enum_table.h"
#include "values/symbol_table.h"

#include <string>
#include <vector>

namespace opstest {
namespace {

using morvel::values::ObjectRef;
using morvel::values::StructType;

// Checks the wording of missing-attribute errors and the bookkeeping of enum registration. The
// Python form is driven with live objects whose dir() is under the test's control, the struct form
// with a StructType filled by hand. The enum tests register into a local EnumTable and SymbolTable
// and then read both back, so what one registration leaves behind is visible to the next one in
// the same test.
class AttributeMessagesTest : public BalancedTest {};

TEST_F(AttributeMessagesTest, python_hint_comes_from_the_str_entries_of_dir) {
    // FailingDir makes dir() raise and BytesDir makes it list something that is not a str. Ns
    // turns its keyword arguments into instance attributes, so each case picks the name that dir()
    // will offer.
    exec("class FailingDir:\n"
         "    def __dir__(self):\n"
         "        raise ValueError('no listing')\n"
         "class BytesDir:\n"
         "    def __dir__(self):\n"
         "        return [b'value']\n"
         "class Ns:\n"
         "    def __init__(self, **kw):\n"
         "        self.__dict__.update(kw)\n");
    struct Case {
        const char* object;
        const char* name;
        const char* message;
        const char* expected;
    };
    // 'valeu' and 'valu' are near enough to 'value' for a hint, 'zzzzz' is not. '_value' is one
    // letter from 'value' and still gives no hint. The prefix test is case-sensitive:
    // 'attributeerror: m' counts as bare text and gets the real prefix in front.
    const Case cases[] = {
        {"Ns(value=1)", "valeu", "AttributeError: 'Ns' object has no attribute 'valeu'",
         "AttributeError: 'Ns' object has no attribute 'valeu'. Did you mean 'value'?"},
        // The prefix is written once, whether or not the message had it.
        {"Ns(value=1)", "valu", "no such thing", "AttributeError: no such thing. Did you mean 'value'?"},
        {"Ns(value=1)", "valu", "attributeerror: m", "AttributeError: attributeerror: m. Did you mean 'value'?"},
        {"Ns(value=1)", "zzzzz", "AttributeError: gone", "AttributeError: gone"},
        {"Ns(_value=1)", "value", "AttributeError: gone", "AttributeError: gone"},
        {"FailingDir()", "value", "AttributeError: gone", "AttributeError: gone"},
        {"BytesDir()", "value", "AttributeError: gone", "AttributeError: gone"},
    };
    for (const Case& c : cases) {
        PyObject* object = eval(c.object);
        EXPECT_EQ(morvel::vm::append_attribute_suggestions(object, c.name, c.message), c.expected) << c.object;
        // The ValueError raised inside FailingDir.__dir__ must not stay pending, or a later
        // unrelated C API call would seem to have failed.
        EXPECT_EQ(PyErr_Occurred(), nullptr) << c.object;
        // EXPECT_EQ does not end the test, so a leaked exception is dropped here before the next
        // case calls eval.
        PyErr_Clear();
        Py_DECREF(object);
    }
}

TEST_F(AttributeMessagesTest, struct_hint_weighs_fields_methods_and_static_methods_alike) {
    StructType type("Shape", {"abd", "size"});
    // The mapped values are empty ObjectRefs; the expected texts depend on the keys alone.
    type.methods.insert_or_assign("grow", ObjectRef());
    type.static_methods.insert_or_assign("abc", ObjectRef());
    type.static_methods.insert_or_assign("_hidden", ObjectRef());
    struct Case {
        const char* name;
        const char* expected;
    };
    // 'abx' is one substitution away from both the field 'abd' and the static method 'abc', so the
    // kind of member gives no precedence. 'hidden' lacks only the underscore of '_hidden', which
    // is not offered.
    const Case cases[] = {
        {"siz", "'Shape' has no attribute 'siz'. Did you mean 'size'?"},
        {"grw", "'Shape' has no attribute 'grw'. Did you mean 'grow'?"},
        // Equally close field and static method: the smaller name wins.
        {"abx", "'Shape' has no attribute 'abx'. Did you mean 'abc'?"},
        {"hidden", "'Shape' has no attribute 'hidden'"},
        {"", "'Shape' has no attribute ''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(morvel::vm::struct_attribute_error(type, c.name), c.expected) << c.name;
    }
    EXPECT_EQ(morvel::vm::struct_attribute_error(StructType("Empty", {}), "x"), "'Empty' has no attribute 'x'");
}

TEST_F(AttributeMessagesTest, enum_registration_interns_qualified_variant_symbols) {
    morvel::vm::EnumTable table;
    morvel::values::SymbolTable symbols;
    // The symbol table already holds an entry when the enum arrives, so the checks below do not
    // lean on the variants getting its first symbols.
    symbols.intern("unrelated");
    const std::vector<std::string> colors = {"Red", "Green", "Red"};
    auto first = morvel::vm::register_enum_type(table, "Color", colors, symbols);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 0u);
    // A reference into table.types; its last use comes before the second registration adds another
    // entry.
    const morvel::vm::EnumType& color = table.types[0];
    ASSERT_EQ(color.variants.size(), 3u);
    EXPECT_EQ(symbols.text(color.variants[1].symbol), "Color.Green");
    // A repeated variant name shares its symbol; the look-up takes the first variant.
    EXPECT_EQ(color.variants[2].symbol, color.variants[0].symbol);
    EXPECT_EQ(morvel::vm::enum_variant_symbol(color.variants, "Red"), color.variants[0].symbol);
    EXPECT_EQ(morvel::vm::enum_variant_symbol(color.variants, "Blue"), std::nullopt);
    // Positions count from zero, so Green, the second variant, is at 1.
    EXPECT_EQ(table.by_symbol.at(color.variants[1].symbol).position, 1);

    // Registering 'Color' again is no error: it gets the next index, 1, and by_name then leads to
    // the newer type.
    const std::vector<std::string> again = {"Blue"};
    auto second = morvel::vm::register_enum_type(table, "Color", again, symbols);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, 1u);
    EXPECT_EQ(table.by_name.at("Color"), 1u);
    EXPECT_EQ(table.types[1].index, 1u);
}

TEST_F(AttributeMessagesTest, enum_with_too_many_variants_is_refused_before_any_change) {
    morvel::vm::EnumTable table;
    morvel::values::SymbolTable symbols;
    std::vector<std::string> variants(morvel::vm::kMaxEnumVariants + 1);
    // Names run from V0 to V65535 without repeats, so no two variants share a symbol.
    for (size_t i = 0; i < variants.size(); ++i) variants[i].append("V").append(std::to_string(i));
    auto refused = morvel::vm::register_enum_type(table, "Big", variants, symbols);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "enum 'Big' has 65536 variants, max is 65535");
    // The refusal leaves no type and no interned name behind, so the limit has to be checked
    // before the first variant is interned.
    EXPECT_TRUE(table.types.empty());
    EXPECT_EQ(symbols.size(), 0u);

    // With V65535 gone there are exactly 65535 variants, the largest count accepted. The last one,
    // V65534, sits at position 65534.
    variants.pop_back();
    auto taken = morvel::vm::register_enum_type(table, "Big", variants, symbols);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(table.by_symbol.at(table.types[0].variants.back().symbol).position, 65534);
}

}  // namespace
}  // namespace opstest
