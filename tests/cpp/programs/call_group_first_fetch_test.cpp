// The call groups' callee starts with its first instruction fetched without the test for
// attention: the group's room takes that instruction in. Each group step (the lone-local and
// the one-combined-argument steps of a name's call, the steps of a local word's call, the calls
// of no argument, the general steps of more members, and a name's call in tail position)
// against the stepped run, and with the periodic check placed at every instruction around its
// calls, so that it falls on each member and on the callee's first instruction in turn.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace call_group_first_fetch_test {

using morvel::compiler::InternalOp;

class CallGroupFirstFetchTest : public ProgramTest {};

struct FetchCase {
    const char* what;
    InternalOp group;  // the byte the source's calls must make
    const char* source;
    const char* result;
    uint64_t checked;  // the periodic check at each of the first `checked` instructions
};

// Each loop calls its callee every round; the callee's first instruction is a load, a
// compare-and-jump group or a return group, as its body makes it.
const FetchCase kCases[] = {
    {"a name with one local argument", InternalOp::ScopeCall3,
     "tiny = (x) => { x }\nrun = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + tiny(i)\n    i = i + 1\n  }\n  t\n}\n"
     "run(30)\n",
     "435", 70},
    {"a name with one combined argument, recursively", InternalOp::ScopeCall5,
     "fib = (n) => {\n  if n < 2 { return n }\n  fib(n - 1) + fib(n - 2)\n}\nfib(9)\n", "34", 90},
    {"a name with three local arguments", InternalOp::ScopeCall5,
     "three = (a, b, c) => { a + b + c }\nrun = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + three(i, i, n)\n"
     "    i = i + 1\n  }\n  t\n}\nrun(20)\n",
     "780", 70},
    {"a name with three arguments, one combined", InternalOp::ScopeCall7,
     "tak = (x, y, z) => {\n  if y < x {\n    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))\n  }\n  z\n}\n"
     "tak(6, 4, 2)\n",
     "3", 90},
    {"a name without arguments", InternalOp::ScopeCall2,
     "none = () => { 1 }\nrun = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + none()\n    i = i + 1\n  }\n  t\n}\n"
     "run(30)\n",
     "30", 70},
    {"a local word with one local argument", InternalOp::LocalCall3,
     "run = (n) => {\n  f = (x) => { x * 2 }\n  i = 0\n  t = 0\n  while i < n {\n    t = t + f(i)\n    i = i + 1\n  }\n  t\n}\n"
     "run(30)\n",
     "870", 70},
    {"a local word with one combined argument", InternalOp::LocalCall5,
     "run = (n) => {\n  f = (x) => { x }\n  i = 0\n  t = 0\n  while i < n {\n    t = t + f(i + 1)\n    i = i + 1\n  }\n  t\n}\n"
     "run(30)\n",
     "465", 70},
    {"a name called in tail position with one local argument", InternalOp::ScopeTailCall3,
     "tiny = (x) => { x }\nvia = (x) => { tiny(x) }\nrun = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n"
     "    t = t + via(i)\n    i = i + 1\n  }\n  t\n}\nrun(30)\n",
     "435", 90},
    {"a local word without arguments", InternalOp::LocalCall2,
     "run = (n) => {\n  f = () => { 2 }\n  i = 0\n  t = 0\n  while i < n {\n    t = t + f()\n    i = i + 1\n  }\n  t\n}\n"
     "run(30)\n",
     "60", 70},
};

TEST_F(CallGroupFirstFetchTest, each_group_step_is_made_and_agrees_with_the_stepped_run) {
    for (const FetchCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto code = compile_source(c.source);
        ASSERT_TRUE(code.ok()) << code.error();
        EXPECT_TRUE(has_group(**code, c.group, c.group)) << "the step under test runs";
        EXPECT_EQ(agreed(c.source).outcome.result, c.result);
    }
}

TEST_F(CallGroupFirstFetchTest, a_periodic_check_on_the_callees_first_instruction_stops_the_run_there) {
    // A room one short of the callee's first instruction would let its fetch run past the check:
    // the interrupt would then be seen an instruction or more later than it fell.
    for (const FetchCase& c : kCases) {
        SCOPED_TRACE(c.what);
        expect_interrupt_at_each_instruction(c.source, c.checked);
    }
}

TEST_F(CallGroupFirstFetchTest, the_depth_limit_stops_each_step_at_the_stepped_runs_call) {
    const std::string sources[] = {
        // A lone local (ScopeCall3), a combined argument (ScopeCall5), a local word with a lone
        // local (LocalCall3), a call of no argument (ScopeCall2) counted down by a module name.
        "down = (n) => {\n  if n == 0 { return 0 }\n  m = n - 1\n  down(m) + 1\n}\ndown(100)\n",
        "down = (n) => {\n  if n == 0 { return 0 }\n  down(n - 1) + 1\n}\ndown(100)\n",
        "down = (n) => {\n  if n == 0 { return 0 }\n  m = n - 1\n  g = down\n  g(m) + 1\n}\ndown(100)\n",
        "left = 100\ndown = () => {\n  if left == 0 { return 0 }\n  left = left - 1\n  down() + 1\n}\ndown()\n",
    };
    expect_depth_limits_agree(sources);
}

}  // namespace call_group_first_fetch_test
}  // namespace programs_test
