// Symbol interning and the per-thread context of current tables.
#include "values/struct_registry.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace morvel::values;

TEST(SymbolTable, NumbersAreDenseStableAndByteWise) {
    SymbolTable table;
    EXPECT_EQ(intern_symbol(table, "Color.Red"), 0u);
    EXPECT_EQ(intern_symbol(table, "Color.Green"), 1u);
    EXPECT_EQ(intern_symbol(table, "color.red"), 2u);  // byte-wise: case matters
    EXPECT_EQ(intern_symbol(table, "Color.Red"), 0u);
    // The explicit length carries the zero byte and what follows it. A comparison that stopped at
    // the zero byte would see "a" in both this text and the next and give them one number.
    EXPECT_EQ(intern_symbol(table, std::string("a\0b", 3)), 3u);
    EXPECT_EQ(intern_symbol(table, std::string("a\0c", 3)), 4u);
    // Five numbers come from six calls, because the repeated "Color.Red" got its old number back
    // and added nothing.
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(table.text(1), "Color.Green");
    EXPECT_EQ(table.text(3), std::string_view("a\0b", 3));
    // The numbers run from 0 to 4, so 5 is the first one without a text and gives an empty result.
    EXPECT_FALSE(table.text(5).has_value());
    EXPECT_EQ(table.find("color.red"), 2u);
    EXPECT_FALSE(table.find("Color.Blue").has_value());
}

std::string numbered(int i) {
    std::string text = "s";
    text += std::to_string(i);
    return text;
}

TEST(SymbolTable, ManyTextsKeepTheirNumbersAsTheTableGrows) {
    SymbolTable table;
    // Numbers follow the order of first interning, so text i must get number i however often the
    // table has grown by then.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(table.intern(numbered(i)), static_cast<uint32_t>(i));
    // The step of 997 samples eleven texts from 0 to 9970, early and late ones alike, after all
    // the growth is done.
    for (int i = 0; i < 10000; i += 997) EXPECT_EQ(table.find(numbered(i)), static_cast<uint32_t>(i));
}

TEST(SymbolTable, CopiesAreIndependent) {
    SymbolTable original;
    original.intern("A.x");
    original.intern("A.y");
    SymbolTable copy = original;
    EXPECT_EQ(copy.find("A.y"), 1u);
    // The copy goes on counting from its own two entries, so the new text gets 2 there while the
    // original stays at two.
    EXPECT_EQ(copy.intern("B.z"), 2u);
    EXPECT_FALSE(original.find("B.z").has_value());
    SymbolTable moved = std::move(copy);
    EXPECT_EQ(moved.find("B.z"), 2u);
    EXPECT_EQ(moved.text(0), "A.x");
    copy = moved;  // assignment over a moved-from table
    EXPECT_EQ(copy.find("A.y"), 1u);
}

TEST(SymbolLookup, UsesTheCurrentTableAndIsAbsentWithoutOne) {
    EXPECT_FALSE(lookup_symbol("X.a").has_value());
    SymbolTable table;
    table.intern("X.a");
    VmThreadContext context;
    context.symbols = &table;
    {
        VmContextScope scope(context);
        EXPECT_EQ(lookup_symbol("X.a"), 0u);
        EXPECT_FALSE(lookup_symbol("X.b").has_value());
    }
    EXPECT_FALSE(lookup_symbol("X.a").has_value());
}

// The install call returns the context it replaced, and that value has to be handed back to
// vm_context_restore. VmContextScope does the same pairing by itself, so the two ways can be
// nested as here.
TEST(VmThreadContext, NestedRunsRestoreTheOuterTables) {
    EXPECT_EQ(vm_thread_context(), VmThreadContext{});
    SymbolTable outer_symbols, inner_symbols;
    StructRegistry outer_structs, inner_structs;
    VmThreadContext outer{nullptr, &outer_symbols, nullptr, &outer_structs};
    VmThreadContext inner{nullptr, &inner_symbols, nullptr, &inner_structs};

    VmThreadContext saved_outer = vm_context_install(outer);
    EXPECT_EQ(saved_outer, VmThreadContext{});
    EXPECT_EQ(vm_thread_context(), outer);
    {
        VmContextScope nested(inner);
        EXPECT_EQ(vm_thread_context(), inner);
        {
            // An empty context replaces all the pointers and does not fall back to those of the
            // enclosing run, so inner's registry is out of reach until this scope ends.
            VmContextScope empty(VmThreadContext{});  // a run with no tables of its own
            EXPECT_EQ(vm_thread_context().structs, nullptr);
        }
        EXPECT_EQ(vm_thread_context(), inner);
    }
    EXPECT_EQ(vm_thread_context(), outer);
    vm_context_restore(saved_outer);
    EXPECT_EQ(vm_thread_context(), VmThreadContext{});
}

TEST(VmThreadContext, AScopeRestoresOnEveryExitPath) {
    SymbolTable symbols;
    VmThreadContext running{nullptr, &symbols, nullptr, nullptr};
    // Both returns leave while the scope is alive, so its destructor has to put the empty context
    // back on either path.
    auto run = [&](bool leave_early) -> int {
        VmContextScope scope(running);
        if (leave_early) return 1;
        return 2;
    };
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(vm_thread_context(), VmThreadContext{});
    EXPECT_EQ(run(false), 2);
    EXPECT_EQ(vm_thread_context(), VmThreadContext{});
}

TEST(VmThreadContext, ForgettingADyingVmEmptiesOnlyItsReferences) {
    SymbolTable dying_symbols, other_symbols;
    StructRegistry dying_structs;
    VmThreadContext saved = vm_context_install({nullptr, &other_symbols, nullptr, &dying_structs});
    // The pointers are compared one by one. The symbols differ from the current ones and stay,
    // while the registry matches and is set to null, so no pointer to the dying registry remains
    // in this thread's context.
    vm_context_forget({nullptr, &dying_symbols, nullptr, &dying_structs});
    EXPECT_EQ(vm_thread_context().symbols, &other_symbols);
    EXPECT_EQ(vm_thread_context().structs, nullptr);
    vm_context_restore(saved);
}

TEST(VmThreadContext, EachThreadHasItsOwn) {
    SymbolTable symbols;
    VmContextScope scope({nullptr, &symbols, nullptr, nullptr});
    // It starts out non-empty so that the comparison with an empty context below proves the other
    // thread really wrote to it.
    VmThreadContext seen_elsewhere{nullptr, &symbols, nullptr, nullptr};
    std::thread other([&] { seen_elsewhere = vm_thread_context(); });
    // The join comes before the read, so the write made by the other thread is complete and
    // visible here.
    other.join();
    EXPECT_EQ(seen_elsewhere, VmThreadContext{});
    EXPECT_EQ(vm_thread_context().symbols, &symbols);
}

}  // namespace
