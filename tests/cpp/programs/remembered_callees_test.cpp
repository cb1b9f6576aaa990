// The callee a ScopeCall group's site remembers (the name's answer keeps the word, its count of
// arguments and its live entry while the function table's stamp stays) against the
// instruction-by-instruction run that the profile forces: whatever is rebound between calls,
// made, freed or reused, the results, errors, records, the pool and the table's live entries
// must agree.
#include "grouped_call_runs.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace remembered_callees_test {

class RememberedCalleesTest : public ProgramTest {};

TEST_F(RememberedCalleesTest, a_site_rebound_between_its_calls_agrees_with_the_stepped_run) {
    const AgreedCase cases[] = {
        {"a module name rebound to code of another shape and back",
         "a = (x) => { x + 1 }\nb = (x, y = 10) => { x + y }\nk = (n) => {\n  r = f(n)\n  r\n}\n"
         "f = a\nr1 = k(1)\nf = b\nr2 = k(1)\nf = a\nr3 = k(2)\nstr([r1, r2, r3])\n",
         "[2, 11, 3]"},
        {"a module name rebound to code of two parameters, then called with one",
         "a = (x) => { x + 1 }\nc = (x, y) => { x * y }\nk = (n) => {\n  r = f(n)\n  r\n}\n"
         "f = a\nr1 = k(1)\nf = c\nk(2)\n",
         "", "TypeError"},
        {"a module name rebound to a number after a call",
         "a = (x) => { x + 1 }\nk = (n) => {\n  r = f(n)\n  r\n}\nf = a\nr1 = k(1)\nf = 7\nk(r1)\n", "", "TypeError"},
        {"a module name rebound in a loop between two functions",
         "a = (x) => { x + 1 }\nb = (x, y = 100) => { x + y }\nk = (n) => {\n  r = f(n)\n  r\n}\n"
         "i = 0\nt = 0\nwhile i < 50 {\n  if i % 3 == 0 { f = b } else { f = a }\n  t = t + k(i)\n  i = i + 1\n}\nt\n",
         "2958"},
        {"one name at two sites of one code with two counts of arguments",
         "two = (x, y = 3) => { x * y }\nk = (n) => {\n  p = two(n)\n  q = two(n, n)\n  p + q\n}\n"
         "i = 0\nt = 0\nwhile i < 10 {\n  t = t + k(i)\n  i = i + 1\n}\nt\n",
         "420"},
        {"a captured name rebound between calls of the closure that reads it",
         "make = () => {\n  g = (x) => { x + 1 }\n  h = (n) => {\n    r = g(n)\n    r\n  }\n  first = h(1)\n"
         "  g = (x, y = 5) => { x * y }\n  second = h(2)\n  [first, second]\n}\nstr(make())\n",
         "[2, 10]"},
        {"closures of one code, each calling what it captured, called in turn",
         "make = (g) => {\n  (v) => {\n    r = g(v)\n    r\n  }\n}\ninc = (x) => { x + 1 }\ndbl = (x, y = 2) => { x * y }\n"
         "p = make(inc)\nq = make(dbl)\ni = 0\nt = 0\nwhile i < 20 {\n  t = t + p(i) + q(i)\n  i = i + 1\n}\nt\n",
         "590"},
        {"siblings calling each other by name, one rebound midway",
         "run = (n) => {\n  even = (k) => {\n    if k == 0 { return 1 }\n    r = odd(k - 1)\n    r\n  }\n"
         "  odd = (k) => {\n    if k == 0 { return 0 }\n    r = even(k - 1)\n    r\n  }\n  a = even(n)\n"
         "  odd = (k) => { 7 }\n  b = even(n)\n  [a, b]\n}\nstr(run(10))\n",
         "[1, 7]"},
        {"a callee that rebinds its name to code of another shape",
         "pair = (y, z = 5) => { y * z }\nf = (x) => {\n  rebind(pair)\n  x + 1\n}\nrebind = (g) => {\n  f = g\n}\n"
         "k = (n) => {\n  r = f(n)\n  r\n}\nstr([k(1), k(2), k(3)])\n",
         "[2, 10, 15]"},
        {"a recursion whose bottom call rebinds the name to code of another shape",
         "other = (a, b = 1) => { a + b }\n"
         "down = (n) => {\n  if n == 0 {\n    reset(other)\n    return 0\n  }\n  r = down(n - 1)\n  r + 1\n}\n"
         "reset = (g) => {\n  down = g\n}\n"
         "k = (n) => {\n  r = down(n)\n  r\n}\nfirst = k(30)\nstr([first, k(4)])\n",
         "[30, 5]"},
    };
    expect_cases_agree(cases);
}

// A function made per round takes back the slot of the one it replaced, each time with the
// slot's next generation, which has 15 bits: past 65,536 rounds of two slots taking turns, a word
// repeats the one the site remembered for a function of another code. A site that trusted the
// word alone would start the `*rest` code plainly, its `rest` unbound.
TEST_F(RememberedCalleesTest, functions_freed_and_their_slots_reused_past_the_generations_agree) {
    const std::string source =
        "plain = (c) => { (x) => { x + c } }\n"
        "spread = (c) => { (x, *rest) => { x + len(rest) + c } }\n"
        "k = (n) => {\n  r = cb(n)\n  r\n}\n"
        "cb = plain(1)\n"
        "drive = (n) => {\n  t = k(5)\n  i = 0\n  while i < n {\n    cb = spread(i)\n    t = t + k(i)\n    i = i + 1\n  }\n  t\n}\n"
        "drive(70000)\n";
    int64_t expected = 6;
    for (int64_t i = 0; i < 70000; ++i) expected += i + i;
    const GroupRun run = agreed(source);
    EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
    EXPECT_EQ(run.outcome.result, std::to_string(expected));
}

// The same rounds, the function made per round of one code or the other, each called at once
// through the site (which then remembers the plain ones afresh).
TEST_F(RememberedCalleesTest, a_function_made_per_round_and_called_by_name_agrees) {
    const std::string source =
        "plain = (c) => { (x) => { x + c } }\n"
        "dflt = (c) => { (x, y = 100) => { x + y + c } }\n"
        "k = (n) => {\n  r = cb(n)\n  r\n}\n"
        "i = 0\nt = 0\n"
        "while i < 3000 {\n  if i % 5 == 0 { cb = dflt(i) } else { cb = plain(i) }\n  t = t + k(i) + k(1)\n  i = i + 1\n}\n"
        "t\n";
    int64_t expected = 0;
    for (int64_t i = 0; i < 3000; ++i) expected += i % 5 == 0 ? (i + 100 + i) + (1 + 100 + i) : (i + i) + (1 + i);
    const GroupRun run = agreed(source);
    EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
    EXPECT_EQ(run.outcome.result, std::to_string(expected));
}

TEST_F(RememberedCalleesTest, the_depth_limit_stops_a_remembered_recursion_as_the_stepped_run) {
    // The site remembered the callee at the first call; the limit falls on a later one.
    const std::string sources[] = {
        "down = (n) => {\n  if n == 0 { return 0 }\n  m = n - 1\n  r = down(m)\n  r + 1\n}\ndown(3)\ndown(100)\n",
        "step = (n) => {\n  if n == 0 { return 0 }\n  r = back(n - 1)\n  r + 2\n}\nback = (n) => {\n  r = step(n)\n  r\n}\n"
        "step(2)\nstep(50)\n",
    };
    expect_depth_limits_agree(sources);
}

}  // namespace remembered_callees_test
}  // namespace programs_test
