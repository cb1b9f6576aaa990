// Symbols and enum variant objects crossing between words and Python: a symbol's text becomes a
// str, or a MorvelEnumVariant split at its first dot; a symbol no table names stays its number;
// a variant object becomes the running VM's symbol (made there when new) and a plain object
// handle where no VM runs.
#include "user_type_test_support.h"

#include "objects/types/py_enum_variant.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <string>
#include <vector>

namespace {

using morvel::types::enum_variant;
using morvel::types::make_enum_variant_object;
using morvel::values::Value;
using usertypetest::EnumWorld;
using usertypetest::outcome;
using usertypetest::Ref;

class SymbolConversion : public ::testing::Test {
protected:
    // Needed before every test and not just once, since the last test of this file takes the forms
    // away for a while.
    void SetUp() override { morvel::types::install_enum_variant_forms(); }
};

// repr() of the word's Python form, or the conversion's error text.
std::string python_form(Value word) {
    auto object = morvel::vm::value_to_python(word);
    // A failed conversion comes back as a VM error in the result, so its text is read from there
    // and not from a pending Python exception.
    if (!object) return "error: " + morvel::vm::vm_error_display(object.error());
    return outcome("o", {{"o", object->get()}});
}

// Gives the type name and both name parts, since the repr of a variant joins them with a dot and
// does not show where the text was split.
std::string variant_parts(Value word) {
    auto object = morvel::vm::value_to_python(word);
    if (!object) return "error: " + morvel::vm::vm_error_display(object.error());
    return outcome("(type(o).__name__, o.enum_name, o.variant_name)", {{"o", object->get()}});
}

TEST_F(SymbolConversion, SymbolsBecomeTextsVariantsOrTheirNumber) {
    EnumWorld world;
    const uint32_t red = world.symbols.intern("Color.Red");
    // The split is at the first dot, so the enum is Outer and the variant keeps the rest,
    // Inner.Leaf.
    const uint32_t nested = world.symbols.intern("Outer.Inner.Leaf");
    const uint32_t plain = world.symbols.intern("plain");
    // A dot in first position still makes a variant, one whose enum name is empty.
    const uint32_t leading = world.symbols.intern(".Red");
    struct Case {
        uint32_t symbol;
        const char* expected;
    };
    // Quotes tell the two kinds apart: a str shows as 'plain' in quotes, a variant as bare
    // Color.Red. Number 99 was never interned here, so it comes out as the integer.
    const Case cases[] = {
        {plain, "'plain'"},
        {red, "Color.Red"},
        {nested, "Outer.Inner.Leaf"},
        {leading, ".Red"},
        {99, "99"},
    };
    for (const Case& c : cases) EXPECT_EQ(python_form(Value::symbol(c.symbol)), c.expected) << c.symbol;
    EXPECT_EQ(variant_parts(Value::symbol(red)), "('MorvelEnumVariant', 'Color', 'Red')");
    EXPECT_EQ(variant_parts(Value::symbol(nested)), "('MorvelEnumVariant', 'Outer', 'Inner.Leaf')");
    EXPECT_EQ(variant_parts(Value::symbol(leading)), "('MorvelEnumVariant', '', 'Red')");
}

TEST_F(SymbolConversion, WithoutASymbolTableASymbolIsItsNumber) {
    // An empty thread context is in force for the life of this scope, so the conversion finds no
    // symbol table in which to look up 7.
    morvel::values::VmContextScope none(morvel::values::VmThreadContext{});
    EXPECT_EQ(python_form(Value::symbol(7)), "7");
}

TEST_F(SymbolConversion, VariantObjectsBecomeTheRunningVmsSymbols) {
    EnumWorld world;
    const std::vector<std::string> declared = {"Red", "Green"};
    ASSERT_TRUE(morvel::vm::register_enum_type(world.enums, "Color", declared, world.symbols).ok());
    // Counted after the registration, so that symbols made for the declared variants are not
    // mistaken for ones made by the conversion.
    const size_t before_symbols = world.symbols.size();

    Ref green = make_enum_variant_object(enum_variant("Color", "Green"));
    auto word = morvel::vm::value_from_python(green.get());
    ASSERT_TRUE(word.ok());
    // Color is the first registered type and Green its second variant, hence the indexes 0 and 1.
    EXPECT_EQ(*word, Value::symbol(world.enums.types[0].variants[1].symbol));
    EXPECT_EQ(world.symbols.size(), before_symbols) << "a known symbol is found, not made";

    // An enum the VM does not know yet is registered with the one variant.
    Ref north = make_enum_variant_object(enum_variant("Compass", "North"));
    auto first = morvel::vm::value_from_python(north.get());
    // The second conversion has to find what the first one registered: it yields an equal word,
    // and the table ends with two types, Color and Compass, not three.
    auto second = morvel::vm::value_from_python(north.get());
    ASSERT_TRUE(first.ok() && second.ok());
    // Checked before index() is used below as a symbol number.
    ASSERT_TRUE(first->is_symbol());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(world.symbols.text(first->index()), "Compass.North");
    ASSERT_EQ(world.enums.types.size(), 2u);
    EXPECT_EQ(world.enums.types[1].name, "Compass");

    // Back to Python and in again: the same symbol.
    auto object = morvel::vm::value_to_python(*first);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(outcome("o == n", {{"o", object->get()}, {"n", north.get()}}), "True");
    auto again = morvel::vm::value_from_python(object->get());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
}

TEST_F(SymbolConversion, WithoutARunningVmAVariantStaysTheSameObject) {
    morvel::values::VmContextScope none(morvel::values::VmThreadContext{});
    // The object table is shared by the whole process, so the test compares with this starting
    // count and not with zero.
    const size_t live = morvel::values::object_table().live_slots();
    Ref red = make_enum_variant_object(enum_variant("Color", "Red"));
    auto word = morvel::vm::value_from_python(red.get());
    ASSERT_TRUE(word.ok());
    // With no VM to give it a symbol, the variant is held through a slot of the object table.
    ASSERT_TRUE(word->is_py_object());
    auto back = morvel::vm::value_to_python(*word);
    ASSERT_TRUE(back.ok());
    // Same address, not just an equal variant: the handle leads back to the original object.
    EXPECT_EQ(back->get(), red.get());
    // The word does not release its slot by itself. Without this drop the count below would stay
    // above the starting one.
    ASSERT_TRUE(morvel::values::value_drop(*word).ok());
    EXPECT_EQ(morvel::values::object_table().live_slots(), live);
}

TEST_F(SymbolConversion, AStrWithTheVariantsTextIsNoVariant) {
    EnumWorld world;
    const uint32_t red = world.symbols.intern("Color.Red");
    Ref text = Ref::steal(PyUnicode_FromString("Color.Red"));
    auto word = morvel::vm::value_from_python(text.get());
    ASSERT_TRUE(word.ok());
    // The Python type decides, not the text: this str equals the symbol's text and still becomes
    // an object handle.
    EXPECT_TRUE(word->is_py_object());
    EXPECT_NE(*word, Value::symbol(red));
    ASSERT_TRUE(morvel::values::value_drop(*word).ok());
}

TEST_F(SymbolConversion, BeforeTheClassIsInstalledDottedSymbolsHaveNoPythonForm) {
    EnumWorld world;
    const uint32_t red = world.symbols.intern("Color.Red");
    const uint32_t plain = world.symbols.intern("plain");
    // Empty forms replace the installed ones, which brings back the state before installation.
    morvel::vm::install_enum_variant_forms({});
    EXPECT_EQ(python_form(Value::symbol(red)), "error: WeirdError: a symbol value has no Python form here");
    EXPECT_EQ(python_form(Value::symbol(plain)), "'plain'") << "texts without a dot need no class";
    // The forms are put back within the test, and the red symbol interned earlier converts again
    // without being made anew.
    morvel::types::install_enum_variant_forms();
    EXPECT_EQ(python_form(Value::symbol(red)), "Color.Red");
}

}  // namespace
