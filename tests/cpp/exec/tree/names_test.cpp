// Name keys and the NameTable behind bindings and frame sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "exec/tree/name_table.h"
#include "scope_testing.h"

namespace {

using namespace scope_testing;
using namespace morvel::scope;

TEST(ScopeNames, EqualTextGivesEqualNamesWhateverTheObject) {
    const char* texts[] = {"xy", "long_identifier_name", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x99\x82"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Name a = name(text);
        Name b = name(text);  // a distinct str object
        // The two objects must differ, or the equality below could hold by identity alone and say
        // nothing about the text.
        EXPECT_NE(a.object(), b.object());
        EXPECT_TRUE(a == b);
        EXPECT_EQ(a.utf8(), text);
    }
    // Same letters and length in another order: neither may be enough for equality.
    EXPECT_FALSE(name("ab") == name("ba"));
    EXPECT_FALSE(name("\xc3\xa9") == name("e"));
}

TEST(ScopeNames, StrSubclassesBecomePlainStrsAndOtherObjectsAreRefused) {
    PyObject* globals = PyDict_New();
    // Loud raises when hashed, so a name made from it shows that the subclass's own __hash__ was
    // not run. The doubled backslash leaves the escape for Python to read, which makes a str that
    // cannot be encoded as UTF-8.
    PyObject* result = PyRun_String(
        "class Loud(str):\n"
        "    def __hash__(self): raise RuntimeError('hash called')\n"
        "loud = Loud('k')\n"
        "surrogate = '\\udc80'\n",
        Py_file_input, globals, globals);
    ASSERT_NE(result, nullptr) << take_error();
    Py_DECREF(result);
    // PyDict_GetItemString lends its reference, so globals has to live until both lookups are
    // done.
    auto loud = Name::from_object(PyDict_GetItemString(globals, "loud"));
    ASSERT_TRUE(loud.ok()) << take_error();
    EXPECT_TRUE(PyUnicode_CheckExact(loud.value().object()));
    EXPECT_TRUE(loud.value() == name("k"));

    StrongRef five = StrongRef::steal(PyLong_FromLong(5));
    EXPECT_FALSE(Name::from_object(five.get()).ok());
    // The pending exception is taken before the next call into Python, which must not start with
    // one set.
    EXPECT_EQ(take_error(), "TypeError: 'int' object is not an instance of 'str'");
    auto surrogate = Name::from_object(PyDict_GetItemString(globals, "surrogate"));
    EXPECT_FALSE(surrogate.ok());
    // Position 0 means the text starts with the exception type; the rest is Python's wording and
    // is not compared.
    EXPECT_EQ(take_error().rfind("UnicodeEncodeError", 0), 0u);
    Py_DECREF(globals);
}

// Random appends, finds and swap removals against a plain vector kept in the same order; the
// sizes cross the linear-scan limit and make long probe runs in the index.
TEST(ScopeNames, TableAgreesWithAnOrderedModel) {
    NameTable<int> table;
    std::vector<std::pair<std::string, int>> model;
    // The fixed start value makes each run replay the same steps. It must not be zero, because the
    // shifts and xors below would then give zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int step = 0; step < 20000; ++step) {
        // With 1500 possible names the table settles near 900 entries: appends happen for (1500 -
        // 900) of 1500 draws, and removals for two thirds of the other 900, which is 600 as well.
        std::string key = numbered("n", static_cast<long>(next() % 1500));
        Name k = name(key.c_str());
        auto in_model = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
        std::size_t found = table.find(k);
        ASSERT_EQ(found == NameTable<int>::npos, in_model == model.end()) << key;
        if (in_model == model.end()) {
            // The key is moved away here, so nothing after this branch may use k. The step number
            // is the payload and tells a re-added name from its earlier entry.
            table.append(std::move(k), step);
            model.emplace_back(key, step);
        } else if (next() % 3 != 0) {
            std::size_t position = static_cast<std::size_t>(in_model - model.begin());
            ASSERT_EQ(found, position);
            // swap_remove hands back the removed payload. The model then copies its last pair into
            // the hole and drops the end, which also works when the removed pair is the last.
            ASSERT_EQ(table.swap_remove(found), in_model->second);
            *in_model = model.back();
            model.pop_back();
        } else {
            ASSERT_EQ(table.at(found).payload, in_model->second);
        }
        // The full comparison walks the whole table, so it runs at 21 of the 20000 steps; 997
        // being prime keeps it off any short rhythm.
        if (step % 997 == 0) {
            ASSERT_EQ(table.size(), model.size());
            for (std::size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(table.at(i).name.utf8(), model[i].first);
                ASSERT_EQ(table.find(table.at(i).name), i);
            }
        }
    }
    table.clear();
    EXPECT_TRUE(table.empty());
    // After the clear a lookup must miss as well, so no position may survive in the index.
    EXPECT_EQ(table.find(name("n1")), NameTable<int>::npos);
}

TEST(ScopeNames, SetsAddEachNameOnce) {
    NameSet set;
    for (int round = 0; round < 2; ++round) {
        // The first round adds v0 to v39 and gets true; the second builds new str objects of equal
        // text and gets false, leaving the size at 40.
        for (int i = 0; i < 40; ++i) EXPECT_EQ(set.insert(name(numbered("v", i).c_str())), round == 0);
    }
    EXPECT_EQ(set.size(), 40u);
    EXPECT_TRUE(set.contains(name("v39")));
    EXPECT_FALSE(set.contains(name("v40")));
    set.clear_and_trim(8);
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(name("v1")));
    // A name that was in the set before the clear counts as new again.
    EXPECT_TRUE(set.insert(name("v1")));
}

}  // namespace
