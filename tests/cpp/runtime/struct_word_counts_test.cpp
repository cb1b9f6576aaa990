// Counts of struct words taken and given back by the VM: changed in place while other holders
// remain, the last release frees the slot and what only it kept, and a word naming no live slot
// reports its fault without changing anything. A model of the counts follows a long mixed run.
#include "runtime/value_counts.h"
#include "values/struct_registry.h"
#include "values/value_fault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvel::values::StructRegistry;
using morvel::values::StructType;
using morvel::values::Value;
using morvel::vm::vm_value_release;
using morvel::vm::vm_value_retain;

// Every test gets a fresh registry with one two-field type. An instance from make starts with a
// count of one, which belongs to the test until it is released or handed to a field.
class StructWordCountsTest : public ::testing::Test {
protected:
    StructWordCountsTest() {
        type_ = morvel::values::struct_registry_add_type(registry_, StructType("Node", {"next", "n"}));
    }
    // The new instance takes over the count of next without adding one, so a caller that passes a
    // struct word here must not release it separately.
    Value make(Value next, int64_t n) {
        auto slot = morvel::values::struct_registry_alloc(registry_, type_, {next, Value::small_int(n)});
        EXPECT_TRUE(slot.ok());
        return Value::struct_slot(slot.value());
    }
    // Reads the slot directly with no range check, so the word's index must lie inside the table.
    uint32_t count(Value word) const { return registry_.slots[word.index()].load_count(); }
    bool live(Value word) const { return registry_.slots[word.index()].live; }

    StructRegistry registry_;
    uint32_t type_ = 0;
};

TEST_F(StructWordCountsTest, the_last_release_frees_the_slot_and_what_only_it_kept) {
    const Value inner = make(Value::nil(), 1);
    // The count of outer goes 1, 2, 1, 0. Reaching 0 releases its next field, which takes inner
    // from 1 to 0 as well, so two slots end up on the free list.
    const Value outer = make(inner, 2);  // the field takes over inner's only count
    ASSERT_TRUE(vm_value_retain(registry_, outer).ok());
    EXPECT_EQ(count(outer), 2u);
    ASSERT_TRUE(vm_value_release(registry_, outer).ok());
    EXPECT_EQ(count(outer), 1u);
    EXPECT_TRUE(live(outer)) << "one holder is left";
    ASSERT_TRUE(vm_value_release(registry_, outer).ok());
    EXPECT_FALSE(live(outer));
    EXPECT_FALSE(live(inner)) << "the field held the inner instance's last count";
    EXPECT_EQ(registry_.free.size(), 2u);
}

TEST_F(StructWordCountsTest, a_word_naming_no_live_slot_reports_its_fault_and_changes_nothing) {
    // A live bystander: its count must still be one after every failed call.
    const Value kept = make(Value::nil(), 1);
    const Value freed = make(Value::nil(), 2);
    ASSERT_TRUE(vm_value_release(registry_, freed).ok());
    // An index five past the table's size, so it names no slot at all, unlike freed, whose slot
    // exists but is not live.
    const Value beyond = Value::struct_slot(static_cast<uint32_t>(registry_.slots.size()) + 5);
    struct Case {
        const char* what;
        Value word;
        bool retain;
        std::string_view text;
    };
    // A dead slot has a separate fault for retain and for release, while an index out of range
    // gives the same fault for both.
    const std::vector<Case> cases = {
        {"retain of a freed slot", freed, true, morvel::values::value_fault_text(morvel::values::ValueFault::StructDeadHandleIncref)},
        {"release of a freed slot", freed, false, morvel::values::value_fault_text(morvel::values::ValueFault::StructDeadHandleDecref)},
        {"retain beyond the table", beyond, true, morvel::values::value_fault_text(morvel::values::ValueFault::StructHandleOutOfRange)},
        {"release beyond the table", beyond, false, morvel::values::value_fault_text(morvel::values::ValueFault::StructHandleOutOfRange)},
    };
    for (const Case& c : cases) {
        auto outcome = c.retain ? vm_value_retain(registry_, c.word) : vm_value_release(registry_, c.word);
        ASSERT_FALSE(outcome.ok()) << c.what;
        // Looks for the fault text inside the displayed error, so any wording around it does not
        // matter.
        EXPECT_NE(morvel::vm::vm_error_display(outcome.error()).find(c.text), std::string::npos) << c.what;
        EXPECT_EQ(count(kept), 1u) << c.what;
        // The free list must keep its single entry: a second release that listed the slot again
        // could let two later instances share it.
        EXPECT_EQ(registry_.free.size(), 1u) << c.what;
    }
}

TEST_F(StructWordCountsTest, counts_follow_a_model_through_a_long_mixed_run) {
    // The fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    std::vector<Value> words;
    std::vector<uint32_t> model;
    for (int i = 0; i < 4; ++i) {
        words.push_back(make(Value::nil(), i));
        model.push_back(1);
    }
    for (int step = 0; step < 20000; ++step) {
        const size_t k = random() % words.size();
        if (model[k] == 0) continue;
        // Releases lean ahead only while several holders are left, so most instances live long.
        const bool retain = model[k] < 3 || random() % 2 == 0;
        // A release is chosen only at three or more holders and so leaves at least two, which is
        // why the slot must still be live after every step here. Reaching zero is left to the loop
        // below.
        if (retain) {
            ASSERT_TRUE(vm_value_retain(registry_, words[k]).ok());
            ++model[k];
        } else {
            ASSERT_TRUE(vm_value_release(registry_, words[k]).ok());
            --model[k];
        }
        ASSERT_EQ(count(words[k]), model[k]) << "step " << step;
        ASSERT_TRUE(live(words[k]));
    }
    // Drains the remaining holders one by one. From a count of 2, the first release must leave the
    // slot live and the second must free it, neither sooner nor later.
    for (size_t k = 0; k < words.size(); ++k) {
        while (model[k] > 0) {
            ASSERT_TRUE(vm_value_release(registry_, words[k]).ok());
            --model[k];
            EXPECT_EQ(live(words[k]), model[k] > 0);
        }
    }
    // The instances hold nil in next, so no release frees another slot, and each word accounts for
    // exactly one entry on the free list.
    EXPECT_EQ(registry_.free.size(), words.size());
}

}  // namespace
