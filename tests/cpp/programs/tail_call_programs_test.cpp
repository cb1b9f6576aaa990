// Functions whose body ends in a call (TailCall, the frame reused for the callee) against the
// instruction-by-instruction run that the profile forces, which takes the general reuse and the
// general return: whatever the callee is (a function word, a closure, a Python callable, a
// number), however its arguments bind, wherever an error comes from, the results,
// errors, positions, records, the pool and the function table must agree, every count must come
// back (the fixture), and a tail-recursive loop must stay in constant frames.
#include "grouped_call_runs.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace tail_call_programs_test {

class TailCallProgramsTest : public ProgramTest {};

const char* const kCallees =
    "tiny = (x) => { x }\n"
    "via = (x) => { tiny(x) }\n"
    "pair = (a, b) => { a * 10 + b }\n"
    "dflt = (a, b = 2) => { a * b }\n"
    "fail = (x) => { [1][x + 5] }\n";

TEST_F(TailCallProgramsTest, every_callee_in_tail_position_agrees_with_the_stepped_run) {
    const AgreedCase cases[] = {
        {"a function word, in a loop of a function",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + via(i)\n    i = i + 1\n  }\n  t\n}\nrun(40)\n",
         "780"},
        {"a chain of tail calls, each frame reused again",
         "v2 = (x) => { via(x + 1) }\nv3 = (x) => { v2(x * 2) }\nstr([v3(1), v3(5), via(v3(0))])\n", "[3, 11, 1]"},
        {"locals bound in the body before the tail call",
         "k = (x) => {\n  y = x + 1\n  z = [y, y]\n  pair(len(z), y)\n}\nstr([k(1), k(4)])\n", "[22, 25]"},
        {"a closure reading what it captured",
         "mk = (k) => { (x) => { x + k } }\nadd = mk(3)\nv = (x) => { add(x) }\nstr([v(1), v(2)])\n", "[4, 5]"},
        {"a closure made by the frame it replaces",
         "v = (x) => {\n  g = (y) => { y + x }\n  g(1)\n}\nstr([v(1), v(10)])\n", "[2, 11]"},
        {"a Python callable", "v = (s) => { len(s) }\nstr([v(\"abc\"), v([1, 2])])\n", "[3, 2]"},
        {"a default filled", "v = (x) => { dflt(x) }\nstr([v(3), v(4)])\n", "[6, 8]"},
        {"a keyword given", "v = (x) => { dflt(x, b = 5) }\nv(3)\n", "15"},
        {"a tail call after a caught error in the same frame",
         "v = (x) => {\n  z = 0\n  try { z = [1][x] } except { e: IndexError => { z = 7 } }\n  tiny(z)\n}\n"
         "str([v(0), v(3), via(2)])\n",
         "[1, 7, 2]"},
        {"a tail-recursive loop through two functions",
         "ev = (n) => { if n == 0 { True } else { od(n - 1) } }\nod = (n) => { if n == 0 { False } else { ev(n - 1) } }\n"
         "str([ev(1001), od(1001)])\n",
         "[False, True]"},
        {"a number called", "v = (x) => { x(1) }\nv(3)\n", "", "TypeError"},
        {"too few arguments", "v = (x) => { pair(x) }\nv(1)\n", "", "TypeError"},
        {"a surplus argument, dropped as the general reuse drops it", "v = (x) => { tiny(x, x + 1) }\nv(1)\n", "1"},
        {"an unbound name called", "v = (x) => { nowhere(x) }\nv(1)\n", "", "NameError"},
        {"a frame that tail-called, parked and taken by a callee that catches an error",
         "a = (x) => {\n  if x > 0 { raise ValueError(\"no\") }\n  tiny(x)\n}\n"
         "h = () => {\n  r = 0\n  try { a(1) } except { e: ValueError => { r = 1 } }\n  r\n}\n"
         "run = () => {\n  a(0)\n  s = h()\n  fail(s)\n}\nrun()\n",
         "", "IndexError"},
    };
    expect_cases_agree(cases, kCallees);
}

// Keys that max and min run on the running VM (a nested run); the stepped run has no such nested
// run in this host, so these are checked on their own, the fixture checking the counts.
TEST_F(TailCallProgramsTest, keys_ending_in_a_call_reuse_the_key_frame) {
    const std::string source = std::string(kCallees) +
                               "w = [\"kiwi\", \"fig\", \"banana\"]\nkey = (s) => { tiny(len(s)) }\n"
                               "str([max(w, key = key), min(w, key = key), min(w, key = (s) => { via(0 - len(s)) })])\n";
    auto code = compile_source(source);
    ASSERT_TRUE(code.ok()) << code.error();
    const GroupRun run = run_with(*code, RunSettings{});
    EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
    EXPECT_EQ(run.outcome.result, "['banana', 'fig', 'banana']");
}

TEST_F(TailCallProgramsTest, errors_after_a_tail_call_agree_on_their_text_and_records) {
    // The number's TypeError text and the missing argument's text are the call's own.
    for (const char* source : {"v = (x) => { x(1) }\nv(3)\n", "v = (x) => { pair(x) }\nv(1)\n"}) {
        SCOPED_TRACE(source);
        const GroupRun run = agreed(std::string(kCallees) + source);
        EXPECT_EQ(run.outcome.error_kind, "TypeError");
        EXPECT_FALSE(run.outcome.error_text.empty());
    }
    // A callee that fails after the frame was reused: the reused frame's record names the code
    // first called there (`via2`), at the position of the call to it, and no record names `fail`.
    const std::string source = std::string(kCallees) + "via2 = (x) => { fail(x) }\nk = (n) => {\n  r = via2(n)\n  r\n}\nk(1)\n";
    const GroupRun run = agreed(source);
    EXPECT_EQ(run.outcome.error_kind, "IndexError");
    ASSERT_EQ(run.failed.size(), 2u);
    EXPECT_EQ(run.failed[0].first, "k");
    EXPECT_EQ(run.failed[1].first, "via2");
    const size_t call = source.find("via2(n)");
    EXPECT_GE(run.failed[1].second, call);
    EXPECT_LT(run.failed[1].second, call + 7);
    EXPECT_GE(run.position, source.find("[1][x + 5]"));
    EXPECT_LT(run.position, source.find("[1][x + 5]") + 10);
}

TEST_F(TailCallProgramsTest, tail_recursion_runs_in_constant_frames_under_a_low_depth_limit) {
    const std::string source = std::string(kCallees) +
                               "count = (n, acc) => { if n == 0 { acc } else { count(n - 1, acc + 1) } }\n"
                               "k = (n) => { count(n, 0) + via(0) }\nk(5000)\n";
    RunSettings settings;
    settings.depth_limit = 4;
    const GroupRun run = agreed(source, settings);
    EXPECT_EQ(run.outcome.result, "5000");
    EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
    // One frame more than the limit allows fails at the same call on both roads.
    settings.depth_limit = 1;
    const GroupRun limited = agreed(source, settings);
    EXPECT_EQ(limited.outcome.error_kind, "FrameOverflow") << limited.outcome.error_text;
}

TEST_F(TailCallProgramsTest, a_periodic_check_stops_a_tail_call_loop_at_its_instruction) {
    // Wherever the check falls among the call, the reuse and the returns.
    expect_interrupt_at_each_instruction(std::string(kCallees) +
                                             "run = (n) => {\n  i = 0\n  while i < n {\n    via(i)\n    i = i + 1\n  }\n  i\n}\n"
                                             "run(50)\n",
                                         90);
}

}  // namespace tail_call_programs_test
}  // namespace programs_test
