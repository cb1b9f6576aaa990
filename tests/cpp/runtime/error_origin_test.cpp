// The report of an uncaught error and the raise point an error keeps while handlers run.
#include "runtime/error_origin.h"
#include "runtime/vm_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using morvel::vm::format_error_report;
using morvel::vm::ReportLocation;
using morvel::vm::VMError;

// The message comes first, with no newline after the last excerpt. Each excerpt already carries
// its line number, gutter and caret, so the formatter adds only line breaks and, from two places
// on, a `-->` head with file, line and column. Places print in the order given, so the caller must
// pass the innermost first.
TEST(ErrorReport, OnePlaceIsItsExcerptAloneAndSeveralAreEachHeadedInnermostFirst) {
    const ReportLocation inner{"lib/helper.mrv", 2, 3, "  2 |   1 / 0\n    |   ^"};
    const ReportLocation outer{"main.mrv", 2, 1, "  2 | h.f()\n    | ^"};
    struct Case {
        const char* what;
        std::vector<ReportLocation> places;
        std::string expected;
    };
    const Case cases[] = {
        {"no place", {}, "ZeroDivisionError: division by zero"},
        {"one place", {outer}, "ZeroDivisionError: division by zero\n  2 | h.f()\n    | ^"},
        {"two places",
         {inner, outer},
         "ZeroDivisionError: division by zero\n"
         "  --> lib/helper.mrv:2:3\n  2 |   1 / 0\n    |   ^\n"
         "  --> main.mrv:2:1\n  2 | h.f()\n    | ^"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_error_report("ZeroDivisionError: division by zero", c.places), c.expected) << c.what;
    }
}

// A fresh error has no origin record at all; the first noted raise point creates it. The second
// note, 30 outside a function, must change neither field of the first, so 7 and true both stay.
TEST(ErrorOrigin, TheFirstRaisePointStaysAndThePlacesElsewhereAreKept) {
    VMError error = VMError::key_error("'k'");
    EXPECT_EQ(error.origin(), nullptr);
    error.note_raise_point({7, true});
    error.note_raise_point({30, false});
    ASSERT_NE(error.origin(), nullptr);
    ASSERT_TRUE(error.origin()->raised.has_value());
    EXPECT_EQ(error.origin()->raised->position, 7u);
    EXPECT_TRUE(error.origin()->raised->in_function);

    // An error that came from another program gets its raise point here without losing those
    // places, and a copy made before is not changed by it.
    auto crossed = std::make_shared<morvel::vm::ErrorOrigin>();
    crossed->elsewhere.push_back({"helper.mrv", 2, 3, "  2 |   1 / 0"});
    VMError imported = VMError::zero_division("division by zero");
    imported.set_origin(crossed);
    // The copy is taken while the origin holds places but no raise point.
    const VMError before = imported;
    // An origin that exists with `raised` still empty accepts the note, so 12 is stored beside the
    // one place from helper.mrv.
    imported.note_raise_point({12, false});
    ASSERT_TRUE(imported.origin()->raised.has_value());
    EXPECT_EQ(imported.origin()->raised->position, 12u);
    ASSERT_EQ(imported.origin()->elsewhere.size(), 1u);
    EXPECT_EQ(imported.origin()->elsewhere.front().file, "helper.mrv");
    // Had the note written into a record shared with the copy, 12 would show up here too.
    EXPECT_FALSE(before.origin()->raised.has_value());
}

}  // namespace
