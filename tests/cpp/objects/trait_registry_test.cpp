// TraitRegistry as Python sees it once the tree-walking executor has filled its table: the count,
// the emptiness test, and clear(), which gives back every method reference of the definitions.
#include "user_type_test_support.h"

#include "objects/types/py_trait_registry.h"
#include "type_test_support.h"
#include "values/object_table.h"

#include <string>

namespace {

using morvel::types::TraitRegistry;
using usertypetest::outcome;
using usertypetest::Ref;

TEST(TraitRegistryClass, CountsAndClearsTheDefinitionsOfItsTable) {
    // Other tests may leave slots in the shared object table, so the checks below use differences
    // from this count.
    const std::size_t live_before = morvel::values::object_table().live_slots();
    Ref registry = morvel::py::make_instance<TraitRegistry>(TraitRegistry::create());
    ASSERT_TRUE(registry);
    // The definitions are put straight into the C++ table through this reference, while Python is
    // used for reading and clearing.
    TraitRegistry& table = morvel::py::instance_of<TraitRegistry>(registry.get())->value();
    // Shown brings two references, the method show and the static method describe. Sized below
    // adds one for size, which makes the three counted.
    ASSERT_TRUE(register_trait(table.traits, typetest::make_trait({"Shown", {}, {"show"}, {"describe"}}), nullptr).ok());
    ASSERT_TRUE(register_trait(table.traits, typetest::make_trait({"Sized", {"Shown"}, {"size"}}), nullptr).ok());
    EXPECT_EQ(morvel::values::object_table().live_slots(), live_before + 3) << "one reference per method";

    EXPECT_EQ(outcome("r.len(), r.is_empty()", {{"r", registry.get()}}), "(2, False)");
    EXPECT_EQ(outcome("r.clear()", {{"r", registry.get()}}), "None");
    EXPECT_EQ(outcome("r.len(), r.is_empty()", {{"r", registry.get()}}), "(0, True)");
    // The registry object is still alive here, so the slots were released by clear() and not by
    // its destruction.
    EXPECT_EQ(morvel::values::object_table().live_slots(), live_before) << "clear() gave the methods back";
    // Clearing an empty table is accepted and changes nothing.
    EXPECT_EQ(outcome("r.clear(), r.len()", {{"r", registry.get()}}), "(None, 0)");
}

TEST(TraitRegistryClass, ClearingWhileTheTableIsBorrowedIsRefused) {
    Ref registry = morvel::py::make_instance<TraitRegistry>(TraitRegistry::create());
    ASSERT_TRUE(registry);
    auto* instance = morvel::py::instance_of<TraitRegistry>(registry.get());
    ASSERT_TRUE(register_trait(instance->value().traits, typetest::make_trait({"Shown", {}, {"show"}}), nullptr).ok());
    {
        morvel::py::SharedBorrow reader;
        // clear() needs the table exclusively and is refused while a reader holds it; len() takes
        // a shared borrow and goes through.
        ASSERT_TRUE(reader.acquire(instance->header.borrow));
        EXPECT_EQ(outcome("r.clear()", {{"r", registry.get()}}), "RuntimeError: Already borrowed");
        EXPECT_EQ(outcome("r.len()", {{"r", registry.get()}}), "1") << "readers share";
    }
    {
        morvel::py::ExclusiveBorrow writer;
        ASSERT_TRUE(writer.acquire(instance->header.borrow));
        // A writer shuts out readers too, and the text differs from the one a reader causes.
        EXPECT_EQ(outcome("r.len()", {{"r", registry.get()}}), "RuntimeError: Already mutably borrowed");
    }
    // The refused clear() removed nothing: the one trait is still counted.
    EXPECT_EQ(outcome("r.len()", {{"r", registry.get()}}), "1");
}

}  // namespace
