// Sibling groups: a function of a block sees the bindings made after it joined, ahead of what it
// captured, until a write of its own or its leaving the group says otherwise.
#include "runtime/native_closure_scope.h"
#include "runtime/sibling_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using morvel::values::Value;
using morvel::vm::NativeClosureScope;
using morvel::vm::SiblingGroup;

// Words with different indexes compare unequal, so the index in an answer shows which binding gave
// it.
Value fn(uint32_t index) { return Value::function(index); }

// Each call makes its own struct registry, so two closures of one test have only the group they
// join in common.
std::shared_ptr<NativeClosureScope> closure() {
    return std::make_shared<NativeClosureScope>(nullptr, std::make_shared<morvel::values::StructRegistry>());
}

TEST(SiblingGroup, a_binding_is_seen_only_after_the_stamp_asked_about) {
    SiblingGroup group;
    // Stamps are taken between bindings. A binding is seen when its stamp is later than the one
    // asked about, so this one precedes everything and after_f falls between the two bindings of
    // f.
    const uint64_t start = group.now();
    EXPECT_TRUE(group.bind("f", fn(0)).is_nil());
    const uint64_t after_f = group.now();
    group.bind("g", fn(1));
    EXPECT_EQ(group.bind("f", fn(2)), fn(0)) << "rebinding hands back the earlier word";

    struct Row {
        const char* name;
        uint64_t since;
        std::optional<Value> seen;
    };
    // The second binding of f moved its stamp past after_f, so f is still seen from there, with
    // the new word. The row that asks since group.now() reads the stamp after the last binding, so
    // even g is no longer later than it.
    const Row rows[] = {
        {"f", start, fn(2)},     {"g", start, fn(1)},         {"f", after_f, fn(2)} /* restamped */,
        {"g", after_f, fn(1)},   {"g", group.now(), std::nullopt}, {"h", start, std::nullopt},
        {"", start, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " since " + std::to_string(row.since));
        // Starts at zero for each row; the first look-up fills it in and the second must reach the
        // same entry through it.
        uint32_t hint = 0;
        const Value* seen = group.after(row.name, row.since, hint);
        ASSERT_EQ(seen != nullptr, row.seen.has_value());
        if (seen != nullptr) {
            EXPECT_EQ(*seen, *row.seen);
            EXPECT_EQ(group.after(row.name, row.since, hint), seen) << "the hint leads to the same entry";
        }
    }
}

TEST(SiblingGroup, a_member_sees_later_bindings_ahead_of_its_snapshot_and_its_own_writes_after_them) {
    auto group = std::make_shared<SiblingGroup>();
    auto member = closure();
    member->capture("x", Value::small_int(1));   // a snapshot taken when it was made
    member->capture("f", fn(0));
    (void)member->set("self", fn(9));            // its self-binding
    // Bound before the join stamp is taken, as a block binds a function and then lets it join;
    // only bindings after that stamp can reach the member.
    group->bind("self", fn(9));
    member->join(group, group->now(), "self");
    EXPECT_EQ(member->find_own("x"), Value::small_int(1)) << "nothing bound yet: the snapshot";
    EXPECT_FALSE(member->is_assigned("x"));

    group->bind("x", fn(3));
    EXPECT_EQ(member->find_own("x"), fn(3)) << "a later binding of the block wins over the snapshot";
    EXPECT_TRUE(member->is_assigned("x"));
    // One hint serves look-ups of different names in both the group and the captured map, so a
    // remembered position must be checked against the name before it is used.
    uint32_t hint = 0;
    EXPECT_EQ(member->find_own_hinted("x", hint), fn(3));
    EXPECT_EQ(member->find_own_hinted("x", hint), fn(3)) << "again through the remembered positions";
    EXPECT_EQ(member->find_own_hinted("f", hint), fn(0)) << "the same hint serves the captured map";

    // The latest write wins, whichever side made it: the group gives fn(3), the closure stores 5,
    // then the group binds fn(4), and find answers each in turn.
    ASSERT_TRUE(member->resolve("x", Value::small_int(5)).ok());
    EXPECT_EQ(member->find("x"), Value::small_int(5)) << "a store through the closure wins over the group";
    group->bind("x", fn(4));
    EXPECT_EQ(member->find("x"), fn(4)) << "until the block binds the name again";

    // The name passed to join is exempt from the group: a later binding of it does not replace the
    // member's own word.
    group->bind("self", fn(8));
    EXPECT_EQ(member->find_own("self"), fn(9)) << "its own name stays itself";
    EXPECT_EQ(member->find_own("y"), std::nullopt);
}

TEST(SiblingGroup, a_member_that_leaves_keeps_what_it_saw_and_sees_nothing_later) {
    auto group = std::make_shared<SiblingGroup>();
    auto early = closure();
    auto late = closure();
    group->bind("early", fn(0));
    early->join(group, group->now(), "early");
    group->bind("late", fn(1));
    // Joins after early and late are bound, so helper is the first binding this member can see
    // from the group.
    late->join(group, group->now(), "late");
    group->bind("helper", fn(2));

    // Leaving copies the visible bindings into the captured map. The binding of early came before
    // its own join, so just late and helper are copied, which makes two entries.
    early->leave_siblings();
    EXPECT_EQ(early->siblings(), nullptr);
    EXPECT_EQ(early->captured().size(), 2u) << "late and helper, as seen when it left";
    EXPECT_EQ(early->find_own("late"), fn(1));
    EXPECT_EQ(early->find_own("helper"), fn(2));

    group->bind("helper", fn(3));
    group->bind("more", fn(4));
    EXPECT_EQ(early->find_own("helper"), fn(2)) << "left: later bindings do not reach it";
    EXPECT_EQ(early->find_own("more"), std::nullopt);
    EXPECT_EQ(late->find_own("helper"), fn(3)) << "the members still in the group see them";
    EXPECT_EQ(late->find_own("more"), fn(4));
    EXPECT_EQ(late->find_own("early"), std::nullopt) << "bound before it joined: not the group's to give";
}

TEST(SiblingGroup, a_hidden_binding_answers_no_member_until_the_name_is_bound_again) {
    auto group = std::make_shared<SiblingGroup>();
    auto member = closure();
    // The stamp is taken before h and g are bound, so both are visible to this member until one is
    // hidden.
    member->join(group, group->now(), "reader");
    group->bind("h", fn(0));
    group->bind("g", fn(1));

    struct Row {
        const char* what;
        const char* name;
        Value word;
        bool hidden;
    };
    // The rows run in order and share the group: hide succeeds only when the name is bound to the
    // very word given, so the third row hides h and the fourth finds nothing left to hide.
    const Row rows[] = {
        {"another word than the binding", "h", fn(5), false},
        {"a name never bound", "zz", fn(0), false},
        {"the binding's own word", "h", fn(0), true},
        {"hidden already", "h", fn(0), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(group->hide(row.name, row.word), row.hidden);
    }
    // Asking since stamp 0 shows that the binding itself is hidden, not merely older than the
    // stamp.
    EXPECT_EQ(group->after("h", 0), nullptr) << "not even for a member that joined first";
    EXPECT_EQ(member->find_own("h"), std::nullopt);
    EXPECT_EQ(member->find_own("g"), fn(1)) << "the other bindings stay";

    // Binding again gives h a stamp later than the member's join, so it is seen without joining
    // anew.
    group->bind("h", fn(2));
    EXPECT_EQ(member->find_own("h"), fn(2)) << "bound again: seen by the members that joined before";
}

}  // namespace
