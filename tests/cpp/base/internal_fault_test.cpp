// The one text of an internal fault: the prefix the engine's users know, then the site's detail.
#include "base/internal_fault.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InternalFault, TextIsThePrefixThenTheDetail) {
    struct Case {
        std::string detail;
        std::string text;
    };
    const Case cases[] = {
        {"the VM is already running", "WeirdError: the VM is already running"},
        {"", "WeirdError: "},
        {std::string("nul\0inside", 10), std::string("WeirdError: nul\0inside", 22)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(morvel::internal_fault_text(c.detail), c.text);
    }
    // The literal form the display tables use is the same prefix.
    EXPECT_EQ(std::string(MORVEL_INTERNAL_FAULT_PREFIX "x"), morvel::internal_fault_text("x"));
}

}  // namespace
