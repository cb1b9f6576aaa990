// Resolving "Enum.Variant" in the running VM: an interned text wins, a registered enum's variant
// comes next, and otherwise the text is interned and an unknown enum is registered with that one
// variant; nothing is resolved without a VM's tables on the thread.
#include "user_type_test_support.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using morvel::vm::register_enum_type;
using morvel::vm::resolve_name_in_vm;
using usertypetest::EnumWorld;

// Reduces an enum's variants to their names in stored order, so that one comparison checks
// content, count and order.
std::vector<std::string> variant_names(const morvel::vm::EnumType& type) {
    std::vector<std::string> names;
    for (const auto& variant : type.variants) names.push_back(variant.name);
    return names;
}

TEST(EnumResolution, UnknownEnumIsRegisteredWithTheOneVariantAndResolvesStably) {
    EnumWorld world;
    // Puts another entry into the table first, so Color.Red is not the first symbol. A mix-up
    // between symbol numbers and enum indices is then more likely to show.
    world.symbols.intern("unrelated");
    auto red = resolve_name_in_vm("Color", "Red");
    ASSERT_TRUE(red.has_value());
    EXPECT_EQ(world.symbols.text(*red), "Color.Red");
    ASSERT_EQ(world.enums.types.size(), 1u);
    EXPECT_EQ(world.enums.types[0].name, "Color");
    EXPECT_EQ(variant_names(world.enums.types[0]), std::vector<std::string>{"Red"});
    // The symbol must lead both ways: the variant stores it, and by_symbol maps it back to the
    // enum at index 0.
    EXPECT_EQ(world.enums.types[0].variants[0].symbol, *red);
    EXPECT_EQ(world.enums.by_symbol.at(*red).enum_index, 0u);

    EXPECT_EQ(resolve_name_in_vm("Color", "Red"), red) << "a second call finds the same symbol";
    EXPECT_EQ(world.enums.types.size(), 1u) << "and registers nothing more";
}

TEST(EnumResolution, MissingVariantOfAKnownEnumGetsASymbolButDoesNotExtendTheEnum) {
    EnumWorld world;
    const std::vector<std::string> declared = {"Red", "Green"};
    ASSERT_TRUE(register_enum_type(world.enums, "Color", declared, world.symbols).ok());
    // Taken after registration, so the symbols of the declared variants are already counted and
    // later growth comes from resolving alone.
    const size_t before = world.symbols.size();

    // Green is declared second, so it resolves to the symbol at index 1 and the symbol table does
    // not grow.
    auto green = resolve_name_in_vm("Color", "Green");
    EXPECT_EQ(green, world.enums.types[0].variants[1].symbol);
    EXPECT_EQ(world.symbols.size(), before);

    // An undeclared variant still gets a symbol, which adds exactly one text, but the enum keeps
    // its declared list. Resolving a misspelt name must not widen a known enum.
    auto blue = resolve_name_in_vm("Color", "Blue");
    ASSERT_TRUE(blue.has_value());
    EXPECT_EQ(world.symbols.text(*blue), "Color.Blue");
    EXPECT_EQ(world.symbols.size(), before + 1);
    EXPECT_EQ(world.enums.types.size(), 1u);
    EXPECT_EQ(variant_names(world.enums.types[0]), declared);
}

// The lookup of the text comes first and ends the search, so no enum named Mode is registered as a
// side effect.
TEST(EnumResolution, AnInternedTextIsUsedEvenWithoutAnEnumOfThatName) {
    EnumWorld world;
    const uint32_t interned = world.symbols.intern("Mode.Fast");
    EXPECT_EQ(resolve_name_in_vm("Mode", "Fast"), interned);
    EXPECT_TRUE(world.enums.types.empty());
}

TEST(EnumResolution, NothingResolvesWithoutBothTablesOfARunningVm) {
    morvel::values::SymbolTable symbols;
    morvel::vm::EnumTable enums;
    struct Case {
        const char* label;
        morvel::values::VmThreadContext context;
    };
    // The context is filled by position: symbols come second, enums third. Each row leaves out at
    // least one of the two.
    const Case cases[] = {
        {"no tables", {}},
        {"symbols only", {nullptr, &symbols, nullptr, nullptr}},
        {"enums only", {nullptr, nullptr, &enums, nullptr}},
    };
    for (const Case& c : cases) {
        morvel::values::VmContextScope scope(c.context);
        EXPECT_EQ(resolve_name_in_vm("Color", "Red"), std::nullopt) << c.label;
    }
    // Refusal must come before any change. In the "symbols only" row, interning first and checking
    // for the enum table afterwards would leave "Color.Red" behind.
    EXPECT_EQ(symbols.size(), 0u);
    EXPECT_TRUE(enums.types.empty());
}

}  // namespace
