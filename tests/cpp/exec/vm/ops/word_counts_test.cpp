// The counts vm_value_retain and vm_value_release take and give back, for every kind of word:
// an object handle's count moves in the table by exactly one, its last release frees the slot
// and drops the object, a dead handle fails as an internal fault instead of touching another
// slot, and the other counted kinds and the immediates keep their own rules.
#include "ops_test_support.h"

#include "runtime/value_counts.h"

namespace {

using namespace opstest;
using morvel::vm::vm_value_release;
using morvel::vm::vm_value_retain;
namespace values = morvel::values;

class WordCounts : public BalancedTest {
protected:
    values::StructRegistry registry;
};

TEST_F(WordCounts, an_object_handle_moves_by_one_count_each_way) {
    Words words;
    const Value handle = words.of("['held']");
    ASSERT_TRUE(handle.is_py_object());
    const uint32_t start = values::object_table().count(handle.index());
    for (uint32_t taken = 1; taken <= 3; ++taken) {
        ASSERT_TRUE(vm_value_retain(registry, handle).ok());
        EXPECT_EQ(values::object_table().count(handle.index()), start + taken);
    }
    for (uint32_t left = 2;; --left) {
        ASSERT_TRUE(vm_value_release(registry, handle).ok());
        EXPECT_EQ(values::object_table().count(handle.index()), start + left);
        if (left == 0) break;
    }
}

TEST_F(WordCounts, the_last_release_frees_the_slot_and_drops_the_object) {
    PyObject* list = eval("[1, 2]");
    const Py_ssize_t references = Py_REFCNT(list);
    auto handle = values::object_table_insert(Py_NewRef(list));
    ASSERT_TRUE(handle.ok());
    const Value word = Value::py_handle(*handle);
    EXPECT_EQ(Py_REFCNT(list), references + 1);
    ASSERT_TRUE(vm_value_release(registry, word).ok());
    EXPECT_EQ(values::object_table().count(*handle), 0u);
    EXPECT_EQ(Py_REFCNT(list), references);
    Py_DECREF(list);
}

TEST_F(WordCounts, a_dead_handle_is_an_internal_fault_both_ways) {
    auto handle = values::object_table_insert(eval("object()"));
    ASSERT_TRUE(handle.ok());
    const Value word = Value::py_handle(*handle);
    ASSERT_TRUE(vm_value_release(registry, word).ok());
    // The freed handle may be reused by the next insert; until then it names no object.
    for (auto step : {vm_value_retain(registry, word), vm_value_release(registry, word)}) {
        ASSERT_FALSE(step.ok());
        EXPECT_EQ(step.error().kind(), VMErrorKind::RuntimeError);
        EXPECT_TRUE(step.error().message().starts_with("WeirdError: ")) << step.error().message();
    }
    EXPECT_EQ(values::object_table().count(*handle), 0u);
}

TEST_F(WordCounts, other_kinds_keep_their_own_counts) {
    Words words;
    struct Row {
        const char* expression;
        const char* kind;
    };
    // A big integer and a complex number count in blocks of their own; immediates hold none.
    const Row rows[] = {{"2 ** 70", "big"}, {"1 + 2j", "complex"}, {"7", "int"},
                        {"2.5", "float"}, {"True", "bool"}, {"None", "nil"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expression);
        const Value word = words.of(row.expression);
        EXPECT_EQ(kind_name(word), row.kind);
        const std::size_t objects = values::object_table().live_slots();
        ASSERT_TRUE(vm_value_retain(registry, word).ok());
        ASSERT_TRUE(vm_value_release(registry, word).ok());
        // Still alive and the same value after a retain and a release: the release gave back
        // only the count the retain took.
        EXPECT_EQ(describe(word), expected(row.kind, row.expression));
        EXPECT_EQ(values::object_table().live_slots(), objects);
    }
}

}  // namespace
