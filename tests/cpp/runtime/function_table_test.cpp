// The function table's counts: an entry lives while its word has holders, its slot is reused
// after, a word kept past its entry resolves to nothing and counts nothing, and the members of a
// sibling group (which reach each other without counts) go together once none has a holder.
#include "runtime/function_table.h"
#include "runtime/function_table_fixture.h"
#include "runtime/native_closure_scope.h"
#include "runtime/sibling_group.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using morvel::values::FunctionEntry;
using morvel::values::FunctionTable;
using morvel::values::Value;
using morvel::vm::NativeClosureScope;
using morvel::vm::SiblingGroup;

using FunctionTableTest = function_table_fixture::FunctionTableFixture;

TEST_F(FunctionTableTest, an_entry_lives_while_its_word_has_holders_and_its_slot_is_reused) {
    const Value first = add();
    ASSERT_TRUE(first.is_counted());
    retain(first);
    release(first);
    ASSERT_NE(table_->find(first), nullptr) << "one holder is left";
    // The entry's own word, kept as the mark a frame borrowing it holds.
    EXPECT_EQ(table_->find(first)->word(), first);
    EXPECT_EQ(table_->find(first)->borrowed_mark, morvel::values::borrowed_callee_mark(first));
    EXPECT_FALSE(table_->find(first)->borrowed_mark.is_counted());
    EXPECT_EQ(table_->live(), 1u);
    release(first);
    EXPECT_EQ(table_->find(first), nullptr);
    EXPECT_EQ(table_->live(), 0u);

    const Value second = add();
    EXPECT_EQ(second.index(), first.index()) << "the free slot is taken again";
    EXPECT_NE(second, first) << "but the new word is not the old one";
    EXPECT_EQ(table_->size(), 1u);
    EXPECT_EQ(table_->find(second)->word(), second) << "the slot's new life names its new word";
    // The stale word neither resolves nor moves the new entry's count.
    EXPECT_EQ(table_->find(first), nullptr);
    release(first);
    retain(first);
    EXPECT_NE(table_->find(second), nullptr);
    release(second);
    EXPECT_EQ(table_->find(second), nullptr) << "the stale word took no count of the new entry";
}

TEST_F(FunctionTableTest, words_beyond_the_table_and_canary_count_nothing) {
    const Value word = add();
    for (Value odd : {Value::function(7), Value::function(word.index(), 5), Value::canary()}) {
        retain(odd);
        release(odd);
        release(odd);
    }
    EXPECT_FALSE(Value::canary().is_counted());
    EXPECT_NE(table_->find(word), nullptr);
    release(word);
    EXPECT_EQ(table_->live(), 0u);
}

TEST_F(FunctionTableTest, the_vms_counts_of_function_words_keep_every_rule_of_the_tables) {
    morvel::values::StructRegistry& registry = *registry_;
    const Value word = add();
    auto count = [&] { return table_->slots[word.index()].count; };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(morvel::vm::vm_value_retain(registry, word).ok());
    EXPECT_EQ(count(), 4u);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(morvel::vm::vm_value_release(registry, word).ok());
    morvel::vm::vm_value_discard(registry, word);
    EXPECT_EQ(count(), 1u);
    {
        // No table current: the word counts nowhere.
        const morvel::values::VmContextScope none(morvel::values::VmThreadContext{});
        ASSERT_TRUE(morvel::vm::vm_value_retain(registry, word).ok());
        ASSERT_TRUE(morvel::vm::vm_value_release(registry, word).ok());
        ASSERT_TRUE(morvel::vm::vm_value_release(registry, word).ok());
    }
    EXPECT_EQ(count(), 1u);
    const Value words[] = {word, Value::canary(), Value::function(word.index(), 9), Value::small_int(3)};
    ASSERT_TRUE(morvel::vm::vm_values_release(registry, words).ok());
    EXPECT_EQ(table_->find(word), nullptr) << "the last count given back ends the entry";
    const Value next = add();
    ASSERT_EQ(next.index(), word.index());
    // The old word is stale now: it neither takes nor gives back a count of the new entry.
    ASSERT_TRUE(morvel::vm::vm_value_retain(registry, word).ok());
    ASSERT_TRUE(morvel::vm::vm_value_release(registry, word).ok());
    ASSERT_TRUE(morvel::vm::vm_value_release(registry, word).ok());
    EXPECT_EQ(table_->slots[next.index()].count, 1u);
    ASSERT_TRUE(morvel::vm::vm_value_release(registry, next).ok());
    EXPECT_EQ(table_->live(), 0u);
}

TEST_F(FunctionTableTest, a_closure_holds_what_it_captured_but_not_its_own_function) {
    const Value inner = add();
    const Value outer = add();
    NativeClosureScope& closure = *table_->find(outer)->closure;
    closure.capture("inner", inner);  // the capture takes over the word's count
    ASSERT_TRUE(closure.bind_self("outer", outer).ok());
    release(outer);
    EXPECT_EQ(table_->find(outer), nullptr) << "the self-binding held no count";
    EXPECT_EQ(table_->find(inner), nullptr) << "what it captured went with it";
    EXPECT_EQ(table_->live(), 0u);
}

TEST_F(FunctionTableTest, a_long_chain_of_captures_is_released_without_deep_recursion) {
    constexpr int kLength = 200000;
    Value previous = add();
    for (int i = 1; i < kLength; ++i) {
        const Value next = add();
        table_->find(next)->closure->capture("previous", previous);
        previous = next;
    }
    EXPECT_EQ(table_->live(), static_cast<size_t>(kLength));
    release(previous);
    EXPECT_EQ(table_->live(), 0u);
}

TEST_F(FunctionTableTest, sibling_group_members_go_together_once_none_has_a_holder) {
    const Value a = add();
    const Value b = add();
    const Value outside = add();
    auto group = std::make_shared<SiblingGroup>();
    group->bind("a", a);
    table_->join_group(a, group, group->now(), "a");
    group->bind("b", b);
    table_->join_group(b, group, group->now(), "b");
    // b's closure also captured a function outside the group, which it holds.
    table_->find(b)->closure->capture("outside", outside);
    group.reset();

    release(a);
    EXPECT_NE(table_->find(a), nullptr) << "b still has a holder and reaches a";
    retain(a);  // taken again from nothing: a holder once more
    release(b);
    EXPECT_NE(table_->find(b), nullptr) << "a has a holder and reaches b";
    EXPECT_EQ(table_->live(), 3u);
    release(a);
    EXPECT_EQ(table_->find(a), nullptr);
    EXPECT_EQ(table_->find(b), nullptr);
    EXPECT_EQ(table_->find(outside), nullptr) << "what a member captured went with the group";
    EXPECT_EQ(table_->live(), 0u);
}

TEST_F(FunctionTableTest, a_member_that_leaves_keeps_what_it_saw_with_counts) {
    const Value a = add();
    const Value b = add();
    auto group = std::make_shared<SiblingGroup>();
    group->bind("a", a);
    table_->join_group(a, group, 0, "a");
    group->bind("b", b);
    table_->join_group(b, group, group->now(), "b");
    group.reset();
    table_->leave_group(a);  // a now holds b by a count of its own
    release(b);
    EXPECT_NE(table_->find(b), nullptr) << "a holds b";
    release(a);
    EXPECT_EQ(table_->live(), 0u);
}

// The record of the last function released serves the next one made under the same parent
// when nothing else holds it and it holds no counted word; it comes back empty.
TEST_F(FunctionTableTest, a_released_closure_record_serves_the_next_function_only_when_nothing_else_can_see_it) {
    auto closure_of = [&](Value word) { return table_->find(word)->closure; };
    const Value plain = add();
    NativeClosureScope* record = closure_of(plain).get();
    record->capture("i", Value::small_int(7));
    release(plain);
    EXPECT_EQ(table_->take_spare_closure(record, registry_.get()), nullptr) << "another parent";
    auto reused = table_->take_spare_closure(nullptr, registry_.get());
    ASSERT_EQ(reused.get(), record);
    EXPECT_EQ(reused->captured().size(), 0u) << "emptied";
    EXPECT_EQ(table_->take_spare_closure(nullptr, registry_.get()), nullptr) << "taken once";

    std::vector<std::shared_ptr<morvel::vm::ClosureScope>> kept;
    struct Row {
        const char* what;
        std::function<void(Value, NativeClosureScope&)> use;
    };
    const Row rows[] = {
        {"held by another owner", [&](Value, NativeClosureScope& c) { kept.push_back(c.shared_from_this()); }},
        {"holding a counted word",
         [&](Value, NativeClosureScope& c) {
             const Value other = add();
             c.capture("g", other);
         }},
        {"bound into after it was made",
         [&](Value word, NativeClosureScope& c) {
             ASSERT_TRUE(c.bind_self("f", word).ok());
             ASSERT_TRUE(c.set("x", Value::small_int(1)).ok());
         }},
        {"bound to itself under two names",
         [&](Value word, NativeClosureScope& c) {
             ASSERT_TRUE(c.bind_self("f", word).ok());
             ASSERT_TRUE(c.bind_self("g", word).ok());
         }},
        {"assigned a name", [&](Value, NativeClosureScope& c) { ASSERT_TRUE(c.set("x", Value::small_int(1)).ok()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Value word = add();
        NativeClosureScope* held = closure_of(word).get();
        row.use(word, *held);
        release(word);
        // A function the record held may leave its own record behind, never this one.
        EXPECT_NE(table_->take_spare_closure(nullptr, registry_.get()).get(), held);
    }
    EXPECT_EQ(table_->live(), 0u) << "what the records held went with them";
}

// A named function's record binds the function to its name without a count: once the function
// is gone that binding is stale, so the record serves the next function and comes back with
// neither the binding nor the name marked assigned.
TEST_F(FunctionTableTest, a_named_functions_record_serves_the_next_function_without_its_binding) {
    const Value named = add();
    NativeClosureScope* record = table_->find(named)->closure.get();
    record->capture_first("i", Value::small_int(3));
    ASSERT_TRUE(record->bind_self("k", named).ok());
    ASSERT_TRUE(record->is_assigned("k"));
    release(named);
    auto reused = table_->take_spare_closure(nullptr, registry_.get());
    ASSERT_EQ(reused.get(), record);
    EXPECT_EQ(reused->captured().size(), 0u);
    EXPECT_FALSE(reused->is_assigned("k"));
    EXPECT_FALSE(reused->find_own("k").has_value());

    // Serving a second function the same way, the record binds that one and no other.
    const Value next = table_->add(FunctionEntry{{}, {}, std::move(reused), {}});
    ASSERT_TRUE(record->bind_self("k", next).ok());
    ASSERT_TRUE(record->find_own("k").has_value());
    EXPECT_EQ(*record->find_own("k"), next);
    EXPECT_NE(next, named) << "the slot's word has a new generation";
    release(next);
    EXPECT_EQ(table_->live(), 0u);
    EXPECT_EQ(table_->take_spare_closure(nullptr, registry_.get()).get(), record);
}

// A record taken without emptying gets the next function's words written over its entries: the
// names, their order and the map's version stay, each new word is counted once, and nothing of
// the function it served is left (its binding of itself under a captured name included).
TEST_F(FunctionTableTest, a_record_refilled_in_place_holds_only_the_new_words) {
    const Value first = add();
    NativeClosureScope* record = table_->find(first)->closure.get();
    record->capture_first("i", Value::small_int(1));
    record->capture_first("n", Value::small_int(2));
    // Named like a captured local: the binding takes that entry's place.
    ASSERT_TRUE(record->bind_self("i", first).ok());
    const uint64_t version = record->captured().version();
    release(first);

    const Value other = add();
    auto reused = table_->take_spare_closure_unemptied(nullptr, registry_.get());
    ASSERT_EQ(reused.get(), record);
    const Value words[] = {Value::small_int(7), other};
    ASSERT_TRUE(reused->recapture(words, *registry_).ok());
    EXPECT_EQ(reused->captured().version(), version);
    ASSERT_EQ(reused->captured().size(), 2u);
    EXPECT_EQ(reused->captured().entries()[0].name, "i");
    EXPECT_EQ(*reused->find_own("i"), Value::small_int(7));
    EXPECT_EQ(*reused->find_own("n"), other);
    EXPECT_FALSE(reused->is_assigned("i")) << "the old binding of itself went";

    const Value refilled = table_->add(FunctionEntry{{}, {}, std::move(reused), {}});
    release(other);
    EXPECT_EQ(table_->live(), 2u) << "the record's count keeps the captured function";
    release(refilled);
    EXPECT_EQ(table_->live(), 0u) << "and gives it back with the record";
}

TEST(FunctionTableEnd, a_table_that_goes_gives_nothing_back_to_the_running_one) {
    auto registry = std::make_shared<morvel::values::StructRegistry>();
    auto entry = [&] { return FunctionEntry{{}, {}, std::make_shared<NativeClosureScope>(nullptr, registry), {}}; };
    auto running = std::make_shared<FunctionTable>();
    morvel::values::VmThreadContext context;
    context.functions = running.get();
    context.structs = registry.get();
    morvel::values::VmContextScope installed(context);
    running->add(entry());
    const Value kept = running->add(entry());
    {
        auto dying = std::make_shared<FunctionTable>();
        morvel::values::VmThreadContext own = context;
        own.functions = dying.get();
        morvel::values::VmContextScope inside(own);
        const Value holder = dying->add(entry());
        const Value twin = dying->add(entry());
        ASSERT_EQ(twin, kept) << "the same index and generation in another table";
        dying->find(holder)->closure->capture("twin", twin);
    }
    // The dying table's closure gave its word back while `running` was the thread's table.
    ASSERT_NE(running->find(kept), nullptr);
    ASSERT_TRUE(morvel::values::value_drop(kept).ok());
    EXPECT_EQ(running->find(kept), nullptr) << "exactly the one count it had";
}

}  // namespace
