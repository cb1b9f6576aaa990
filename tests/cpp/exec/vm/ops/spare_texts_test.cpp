// Spare texts: which dropped f-string parts are kept for the next digits, and that a kept str
// comes back with its new text hashed afresh, while a str anything else still holds is never
// taken.
#include "ops_test_support.h"

#include "exec/vm/ops/spare_texts.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using morvel::vm::ops::ascii_text_to_fill;
using morvel::vm::ops::give_back_joined_part;
using morvel::vm::ops::kMaxSpareTextLength;
using morvel::vm::ops::spare_text_count;

// The spares form a pool that outlives a single test. give_back_joined_part takes over a reference
// and may put the str in the pool, and ascii_text_to_fill takes one of the wanted length out or
// makes a new str, whose bytes the caller must then write. spare_text_count shows which of the two
// happened. SetUp drains the pool first, since the tests compare exact counts.
class SpareTexts : public opstest::BalancedTest {
protected:
    // Takes every spare of the lengths used here, so each test starts with none of them.
    void SetUp() override {
        BalancedTest::SetUp();
        for (size_t length = 1; length <= kMaxSpareTextLength; ++length) {
            while (true) {
                const size_t before = spare_text_count();
                PyObject* text = ascii_text_to_fill(length);
                std::memset(PyUnicode_1BYTE_DATA(text), 'x', length);
                Py_DECREF(text);
                // Taking a spare lowers the count, and a plain Py_DECREF does not put the str
                // back. An unchanged count therefore means the str was newly made and no spare of
                // this length is left.
                if (spare_text_count() == before) break;
            }
        }
        ASSERT_EQ(spare_text_count(), 0u);
    }
};

PyObject* fresh_text(const char* text) { return PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(std::strlen(text))); }

TEST_F(SpareTexts, a_kept_part_comes_back_with_new_text_and_a_fresh_hash) {
    PyObject* part = fresh_text("12345");
    ASSERT_NE(PyObject_Hash(part), -1);  // a cached hash the reuse must forget
    // The call takes over the test's reference. From here on part serves only as an address to
    // compare with.
    give_back_joined_part(part);
    EXPECT_EQ(spare_text_count(), 1u);
    PyObject* reused = ascii_text_to_fill(5);
    EXPECT_EQ(reused, part) << "the spare of that length is used";
    EXPECT_EQ(spare_text_count(), 0u);
    std::memcpy(PyUnicode_1BYTE_DATA(reused), "67890", 5);
    PyObject* expected = fresh_text("67890");
    EXPECT_EQ(PyUnicode_Compare(reused, expected), 0);
    // If the hash of 12345 stayed cached, the str would read 67890 but be missed in dict and set
    // lookups.
    EXPECT_EQ(PyObject_Hash(reused), PyObject_Hash(expected));
    PyObject* other_length = ascii_text_to_fill(4);
    EXPECT_NE(other_length, part) << "a spare serves its own length only";
    EXPECT_EQ(PyUnicode_GET_LENGTH(other_length), 4);
    std::memset(PyUnicode_1BYTE_DATA(other_length), '0', 4);
    // part is not listed because it is the same object as reused, and a second release would be
    // one too many.
    for (PyObject* o : {reused, expected, other_length}) Py_DECREF(o);
}

TEST_F(SpareTexts, parts_still_held_or_of_other_kinds_are_never_kept) {
    struct Row {
        const char* what;
        const char* expression;
        bool held_elsewhere;
    };
    // Reusing a str rewrites its bytes in place, so it must be plain, ASCII and seen by nobody
    // else. Interned strs and the empty str are shared by CPython itself. The longest 64-bit int,
    // the minimum, takes 20 characters with its sign, so 21 is past any of them.
    const Row rows[] = {
        {"held by another reference", "'held' + str(1)", true},
        {"interned", "__import__('sys').intern('in' + str(2))", false},
        {"not ASCII", "'h\\u00e9' + str(3)", false},
        {"a str subclass", "type('S', (str,), {})('sub')", false},
        {"empty", "''", false},
        {"longer than any int's digits", "'x' * 21", false},
        {"not a str", "[1, 2]", false},
    };
    for (const Row& row : rows) {
        PyObject* object = opstest::eval(row.expression);
        // This second reference plays the other holder. The call uses up one and the Py_DECREF
        // below the other.
        if (row.held_elsewhere) Py_INCREF(object);
        give_back_joined_part(object);
        EXPECT_EQ(spare_text_count(), 0u) << row.what;
        if (row.held_elsewhere) {
            // The other holder's str is whole.
            EXPECT_EQ(PyUnicode_CompareWithASCIIString(object, "held1"), 0) << row.what;
            Py_DECREF(object);
        }
    }
}

TEST_F(SpareTexts, a_few_spares_per_length_are_kept_and_the_rest_dropped) {
    std::vector<PyObject*> parts;
    // p0 to p9 all have length 2, so the ten parts compete for the spares of one length.
    for (int i = 0; i < 10; ++i) parts.push_back(fresh_text(("p" + std::to_string(i)).c_str()));
    for (PyObject* part : parts) give_back_joined_part(part);
    const size_t kept = spare_text_count();
    EXPECT_GT(kept, 1u) << "several parts of one length are kept";
    EXPECT_LT(kept, parts.size()) << "but not without bound";
    // Exactly as many texts are taken as were kept, so the count must end at zero, and each must
    // show its new bytes instead of an old p text.
    for (size_t i = 0; i < kept; ++i) {
        PyObject* text = ascii_text_to_fill(2);
        std::memcpy(PyUnicode_1BYTE_DATA(text), "ok", 2);
        EXPECT_EQ(PyUnicode_CompareWithASCIIString(text, "ok"), 0);
        Py_DECREF(text);
    }
    EXPECT_EQ(spare_text_count(), 0u);
}

}  // namespace
