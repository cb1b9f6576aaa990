// When REPL input goes on past its line, and how continued lines are joined.
#include <gtest/gtest.h>

#include "debug/input_continuation.h"

namespace {

using namespace morvel::debug;

// Checks two steps of multi-line input: deciding whether the text so far needs another line, and
// joining the lines once it is complete. Word operators count only as whole words, so "band" is
// complete, and a stray closing bracket does not ask for more.
TEST(InputContinuation, OpenBracketsAndTrailingOperatorsContinue) {
    struct Case {
        const char* text;
        bool incomplete;
    };
    const Case cases[] = {
        {"x = 1", false},     {"f(1,", true},         {"[1, 2]", false},   {"def f() {", true},
        {"def f() {\n 1\n}", false}, {"x = 1 +", true}, {"a,", true},        {"total = (", true},
        {"", false},          {"x\n", false},          {"y = x and", true}, {"band", false},
        {")", false},         {"{[(", true},
    };
    for (const Case& c : cases) EXPECT_EQ(input_is_incomplete(c.text), c.incomplete) << c.text;
}

TEST(InputContinuation, ContinuedLinesJoinTheNext) {
    EXPECT_EQ(join_continued_lines("x = 1 +\n2"), "x = 1 + 2");
    EXPECT_EQ(join_continued_lines("f(1,\n2)"), "f(1, 2)");
    // The backslash goes and its line end becomes a space, which leaves two spaces here.
    EXPECT_EQ(join_continued_lines("a = 1 \\\n+ 2"), "a = 1  + 2");
    EXPECT_EQ(join_continued_lines("def f() {\n1\n}"), "def f() {\n1\n}");
    EXPECT_EQ(join_continued_lines("plain"), "plain");
}

}  // namespace
