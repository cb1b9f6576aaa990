// A call group's site proved in one look (the name's answer keeps the callee with its frame's
// size, NameLoadAnswer::proved_call) against the instruction-by-instruction run the profile
// forces: each thing the one look relies on is moved between calls of one site (the word the
// name holds, the table's stamp at an end or a move of its entries, the shape count, the count
// of arguments, the frame's size, the closure record and the VM), and the results, errors, the
// pool and the table's live entries must agree.
#include "grouped_call_runs.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace proved_site_calls_test {

class ProvedSiteCallsTest : public ProgramTest {};

// Thirty locals: a frame far larger than `small`'s, of the same one parameter.
const std::string kBig = R"(big = (x) => {
  a0 = x
  a1 = a0 + 1
  a2 = a1 + 1
  a3 = a2 + 1
  a4 = a3 + 1
  a5 = a4 + 1
  a6 = a5 + 1
  a7 = a6 + 1
  a8 = a7 + 1
  a9 = a8 + 1
  a10 = a9 + 1
  a11 = a10 + 1
  a12 = a11 + 1
  a13 = a12 + 1
  a14 = a13 + 1
  a15 = a14 + 1
  a16 = a15 + 1
  a17 = a16 + 1
  a18 = a17 + 1
  a19 = a18 + 1
  a20 = a19 + 1
  a21 = a20 + 1
  a22 = a21 + 1
  a23 = a22 + 1
  a24 = a23 + 1
  a25 = a24 + 1
  a26 = a25 + 1
  a27 = a26 + 1
  a28 = a27 + 1
  a29 = a28 + 1
  a30 = a29 + 1
  a30
}
)";

TEST_F(ProvedSiteCallsTest, each_thing_the_one_look_relies_on_moved_between_calls_agrees) {
    const AgreedCase cases[] = {
        {"a name rebound at every level of a recursion between callees of frames of two sizes",
         "small = (x) => { x + 1 }\nf = small\nrebind = (g) => {\n  f = g\n}\n"
         "down = (n) => {\n  if n == 0 { return 0 }\n  if n % 2 == 0 { rebind(big) } else { rebind(small) }\n"
         "  r = f(n)\n  r + down(n - 1)\n}\ndown(400)\n",
         "86400"},
        {"a call of no arguments whose name holds a function made per round, the last one ending",
         "make = (c) => { () => { c * 2 } }\nk = () => {\n  r = g()\n  r\n}\n"
         "i = 0\nt = 0\nwhile i < 300 {\n  g = make(i)\n  t = t + k() + k()\n  i = i + 1\n}\nt\n",
         "179400"},
        {"three local arguments, the name rebound per round to code of the same count and to one with a default",
         "add3 = (a, b, c) => { a + b + c }\nmul3 = (a, b, c) => { a * b * c }\ndflt = (a, b, c, d = 1000) => { d }\n"
         "k = (x, y, z) => {\n  r = f(x, y, z)\n  r\n}\ni = 0\nt = 0\n"
         "while i < 30 {\n  if i % 3 == 0 { f = add3 } else {\n    if i % 3 == 1 { f = mul3 } else { f = dflt }\n  }\n"
         "  t = t + k(i, 2, 1)\n  i = i + 1\n}\nt\n",
         "10455"},
        {"a builtin's name shadowed by a module function between calls (the shape count moves)",
         "k = (n) => {\n  r = abs(n)\n  r\n}\nr1 = k(-3)\nabs = (x) => { x * 10 }\nr2 = k(-3)\nr3 = k(4)\n"
         "str([r1, r2, r3])\n",
         "[3, -30, 40]"},
        {"a name rebound to a number after the site proved it, then called",
         "a = (x) => { x + 1 }\nk = (n) => {\n  r = f(n)\n  r\n}\nf = a\nr1 = k(1)\nr2 = k(2)\nf = r2\nk(r1)\n",
         "", "TypeError"},
        // The one look trusts the shape count for the table's stamp: the entries move under the
        // word the site remembered, which still names its entry.
        {"the table's entries moved between calls of a proved site, by functions made in a loop",
         "f = (x) => { x + 1 }\nk = (n) => {\n  r = f(n)\n  r\n}\nwrap = (g) => { (y) => { g(y) } }\n"
         "kept = (y) => { y * 2 }\nt = 0\nj = 0\nwhile j < 6 {\n  t = t + k(j) + k(j)\n"
         "  for m in range(20 * (j + 1)) { kept = wrap(kept) }\n  j = j + 1\n}\nt + kept(1)\n",
         "44"},
        {"a site's name rebound from a function of its own module between rounds",
         "one = (x) => { x + 1 }\ntwo = (x) => { x + 2 }\nk = (n) => {\n  r = f(n)\n  r\n}\n"
         "f = one\nt = 0\ni = 0\n"
         "while i < 50 {\n  t = t + k(i)\n  if i % 2 == 0 { f = two } else { f = one }\n  i = i + 1\n}\nt\n",
         "1300"},
        {"one function's code run under two closure records, each naming its own callee",
         "mk = (h) => { (x) => { h(x) } }\na = mk((v) => { v * 2 })\nb = mk((v) => { v * 3 })\n"
         "t = 0\ni = 0\nwhile i < 20 {\n  t = t + a(i) + b(i)\n  i = i + 1\n}\nt\n",
         "950"},
        // A callee whose locals are its arguments starts its frame with no local unbound; one
        // that binds a local past them must find it unbound (read as None) where the other
        // callee, or its own last call, left a word.
        {"a name rebound between a callee of its arguments alone and one binding a local no store reached",
         "bare = (x) => { x }\nfilling = (x) => {\n  if x > 0 { w = x * 100 }\n  w\n}\n"
         "k = (n) => {\n  r = f(n)\n  r\n}\nf = filling\nr1 = k(5)\nf = bare\nr2 = k(6)\nf = filling\n"
         "r3 = k(0)\nr4 = k(7)\nr5 = k(0)\nstr([r1, r2, r3, r4, r5])\n",
         "[500, 6, None, 700, None]"},
        {"the same with one combined argument, every round",
         "bare = (x) => { x }\nfilling = (x) => {\n  if x > 0 { w = x * 100 }\n  w\n}\n"
         "k = (n) => {\n  r = f(n - 1)\n  r\n}\nout = []\ni = 0\n"
         "for n in [3, 0, 2, 1, 0, 4, 0, 1] {\n  if i % 3 == 0 { f = bare } else { f = filling }\n"
         "  out.append(k(n))\n  i = i + 1\n}\nstr(out)\n",
         "[2, None, 100, 0, None, 300, -1, None]"},
        {"the same with no argument",
         "seen = 0\nbare = () => { seen }\nfilling = () => {\n  if seen == 2 { w = seen }\n  w\n}\n"
         "k = () => {\n  r = f()\n  r\n}\nout = []\nwhile seen < 6 {\n"
         "  if seen % 2 == 0 { f = filling } else { f = bare }\n  out.append(k())\n  seen = seen + 1\n}\n"
         "str(out)\n",
         "[None, 1, 2, 3, None, 5]"},
        {"a site's name turned into a struct's type, then a builtin, between calls",
         "struct P { v }\nk = (n) => {\n  r = f(n)\n  r\n}\nf = (x) => { x }\nr1 = k(4)\nf = P\nr2 = k(5).v\n"
         "f = abs\nr3 = k(-6)\nstr([r1, r2, r3])\n",
         "[4, 5, 6]"},
    };
    expect_cases_agree(cases, kBig);
}

// The depth limit falls on a call the site proved in one look, of no arguments, of three and of
// one combined.
TEST_F(ProvedSiteCallsTest, the_depth_limit_stops_a_proved_site_as_the_stepped_run) {
    const std::string sources[] = {
        "left = 0\ndown = () => {\n  if left == 0 { return 0 }\n  left = left - 1\n  r = down()\n  r + 1\n}\n"
        "left = 3\ndown()\nleft = 100\ndown()\n",
        "down = (n, a, b) => {\n  if n == 0 { return 0 }\n  m = n - 1\n  r = down(m, a, b)\n  r + a\n}\n"
        "down(3, 1, 2)\ndown(100, 1, 2)\n",
        // One argument of three members, read with no loop.
        "down = (n) => {\n  if n == 0 { return 0 }\n  r = down(n - 1)\n  r + 1\n}\ndown(3)\ndown(100)\n",
    };
    expect_depth_limits_agree(sources);
}

// One compiled code run grouped on a VM, then on fresh VMs (one may take the first's
// address, and its closure records those of the first): the answers the first run left in the
// code name the first VM's entries and must serve none of the later runs, which agree with it.
TEST_F(ProvedSiteCallsTest, answers_left_by_one_vm_serve_no_later_vm_of_the_same_code) {
    auto code = compile_source(
        "f = (x) => { x + 1 }\nk = (n) => {\n  r = f(n)\n  r\n}\nt = 0\ni = 0\n"
        "while i < 30 {\n  t = t + k(i)\n  i = i + 1\n}\nf = (x) => { x * 2 }\nt + k(t)\n");
    ASSERT_TRUE(code.ok()) << code.error();
    const GroupRun first = run_with(*code, {});
    EXPECT_EQ(first.outcome.result, "1395");
    for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(again);
        const GroupRun later = run_with(*code, {});
        EXPECT_EQ(later.outcome.result, first.outcome.result);
        EXPECT_EQ(later.outcome.error_kind, first.outcome.error_kind) << later.outcome.error_text;
        EXPECT_EQ(later.pooled, first.pooled);
        EXPECT_EQ(later.live_functions, first.live_functions);
    }
}

}  // namespace proved_site_calls_test
}  // namespace programs_test
