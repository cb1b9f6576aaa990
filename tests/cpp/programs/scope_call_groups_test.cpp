// A function word read by name and called at once (the run form's ScopeCall groups: the load,
// arguments read from locals or a local plus or minus a small-int constant, the Call) against the
// instruction-by-instruction run that the profile forces: the result, the printed lines, the
// error, the position and the call records of a failed run must agree,
// whatever the callee, the arguments and the bindings do, and the pool and the function table
// must come out the same.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"

#include <cstdint>
#include <string>
#include <vector>

namespace programs_test {
namespace scope_call_groups_test {

bool has_scope_call(const morvel::compiler::CodeObject& code) {
    return has_group(code, morvel::compiler::InternalOp::ScopeCall3, morvel::compiler::InternalOp::ScopeCall9);
}

class ScopeCallGroupsTest : public ProgramTest {};

TEST_F(ScopeCallGroupsTest, calls_read_by_name_agree_with_the_stepped_run) {
    const AgreedCase cases[] = {
        {"one local argument in a loop",
         "tiny = (x) => { x }\n"
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + tiny(i)\n    i = i + 1\n  }\n  t\n}\n"
         "run(40)\n",
         "780"},
        {"a local minus a constant, recursively", "fib = (n) => {\n  if n < 2 { return n }\n  fib(n - 1) + fib(n - 2)\n}\nfib(15)\n",
         "610"},
        {"three arguments, one combined",
         "tak = (x, y, z) => {\n  if y < x {\n    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))\n  }\n  z\n}\n"
         "tak(12, 8, 4)\n",
         "5"},
        {"a local plus a constant", "add = (a, b) => { a * 10 + b }\nk = (x, y) => {\n  r = add(x + 2, y)\n  r\n}\nk(4, 7)\n", "67"},
        {"a sum past the small ints", "id = (x) => { x }\nk = (n) => {\n  r = id(n + 1)\n  r\n}\nk(70368744177663)\n",
         "70368744177664"},
        {"a difference past the small ints", "id = (x) => { x }\nk = (n) => {\n  r = id(n - 1)\n  r\n}\nk(-70368744177664)\n",
         "-70368744177665"},
        {"a big integer combined", "id = (x) => { x }\nk = (n) => {\n  r = id(n - 1)\n  r\n}\nk(2 ** 80)\n",
         "1208925819614629174706175"},
        {"a float combined", "id = (x) => { x }\nk = (v) => {\n  r = id(v - 1)\n  r\n}\nk(2.5)\n", "1.5"},
        {"counted arguments as they are",
         "pair = (a, b) => { [a, b] }\nk = (s, t) => {\n  r = pair(s, t)\n  r\n}\nstr(k(\"text\", [1, 2]))\n",
         "['text', [1, 2]]"},
        {"a string combined fails at the operator",
         "id = (x) => { x }\nk = (s) => {\n  r = id(s - 1)\n  r\n}\nk(\"text\")\n", "", "TypeError"},
        {"an error inside the callee", "bad = (x) => { [1][x] }\nk = (n) => {\n  r = bad(n - 1)\n  r\n}\nk(5)\n", "", "IndexError"},
        {"a name that is no function", "n = 5\nk = (x) => {\n  r = n(x)\n  r\n}\nk(1)\n", "", "TypeError"},
        {"too few arguments", "two = (a, b) => { a }\nk = (x) => {\n  r = two(x)\n  r\n}\nk(1)\n", "", "TypeError"},
        {"a default parameter", "d = (a, b = 2) => { a + b }\nk = (x) => {\n  r = d(x)\n  r\n}\nk(1)\n", "3"},
        {"a name bound only later", "k = (x) => {\n  r = later(x)\n  r\n}\nlater = (x) => { x * 3 }\nk(5)\n", "15"},
        {"a name never bound", "k = (x) => {\n  r = never_bound(x)\n  r\n}\nk(5)\n", "", "NameError"},
        {"the callee rebinds its own name while it runs",
         "hundred = (y) => { y * 100 }\nf = (x) => {\n  rebind(hundred)\n  x + 1\n}\nrebind = (g) => {\n  f = g\n}\n"
         "k = (v) => {\n  r = f(v) + f(v)\n  r\n}\nk(3)\n",
         "304"},
        {"the name rebound between two calls of one site",
         "one = (x) => { x + 1 }\nten = (x) => { x + 10 }\nstep = one\n"
         "run = (n) => {\n  t = 0\n  i = 0\n  while i < n {\n    t = t + step(i)\n    step = if i % 2 == 0 { ten } else { one }\n"
         "    i = i + 1\n  }\n  t\n}\nrun(6)\n",
         "48"},
        {"a closure read by name", "make = (k) => { (x) => { x + k } }\nadd = make(5)\nk = (v) => {\n  r = add(v - 1)\n  r\n}\nk(10)\n",
         "14"},
        // The remembered answer of a site proves one closure's entry: another closure of the same
        // code, and the same closure after a map's shape moved, ask the full answer again.
        {"two closures of one code call what each captured",
         "make = (g) => {\n  (v) => {\n    r = g(v)\n    r\n  }\n}\ninc = (x) => { x + 1 }\ndbl = (x) => { x * 2 }\na = make(inc)\nb = make(dbl)\n"
         "a(5) * 100 + b(5) * 10 + a(1)\n",
         "702"},
        // Two sites of one code call one name with two counts of arguments: only the one that
        // gives every parameter is a plain call, the other takes the default on the general
        // road, whichever ran first (what a site remembers of the callee must keep the count).
        {"one name called with two counts of arguments in one code",
         "d = (a, b = 5) => { a * 10 + b }\nrun = (n) => {\n  t = 0\n  i = 0\n  while i < n {\n"
         "    t = t + d(i, i) + d(i)\n    i = i + 1\n  }\n  t\n}\nrun(3)\n",
         "78"},
        // Every frame of the recursion runs the first function's code when its name is rebound
        // at the bottom: from there on the frames alone keep its entry, whose counts must come
        // out as on the stepped run (one taken or given back wrongly at any level ends the entry
        // under frames still running its code, or keeps it past the run).
        {"a recursion whose bottom call rebinds the function's name",
         "g = (n) => { 100 }\nf = (n) => {\n  if n == 0 {\n    rebind()\n    return 0\n  }\n  r = f(n - 1) + 1\n  r\n}\n"
         "rebind = () => {\n  f = g\n}\nk = (v) => {\n  r = f(v) + f(v)\n  r\n}\nk(3)\n",
         "103"},
        {"a module name added between two calls of one site",
         "f = (x) => { x + 1 }\nk = (v) => {\n  r = f(v)\n  r\n}\na = k(1)\nlater_name = 5\nb = k(2)\nf = (x) => { x * 7 }\n"
         "c = k(3)\na * 100 + b * 10 + c\n",
         "251"},
    };
    expect_cases_agree(cases);
}

// A group of one argument reads its lone local without the argument loop, and every group
// asks the callee's code whether the count binds as it lies: each kind of word the local can
// hold, and callees of every parameter shape, against the stepped run (the counts of the words
// passed come out in the pool and the table as there).
TEST_F(ScopeCallGroupsTest, a_lone_local_argument_and_every_callee_shape_agree_with_the_stepped_run) {
    struct Case {
        const char* what;
        const char* callee;  // bound to `f`, called as `f(v)` on the local `v`
        const char* value;   // what `v` holds
        const char* result;
        const char* error_kind = "";
    };
    const Case cases[] = {
        {"a small int", "(x) => { x + 1 }", "41", "42"},
        {"a big int", "(x) => { x + 1 }", "2 ** 70", "1180591620717411303425"},
        {"a float", "(x) => { x * 2 }", "1.25", "2.5"},
        {"None kept as None", "(x) => { x == None }", "None", "True"},
        {"a string", "(x) => { x + \"!\" }", "\"text\"", "text!"},
        {"a list the callee changes", "(x) => {\n  x.append(3)\n  len(x)\n}", "[1, 2]", "5"},
        {"a dict", "(x) => { x[\"a\"] }", "{\"a\": 7}", "7"},
        {"a function word", "(g) => { g(5) }", "(y) => { y * 3 }", "15"},
        {"a closure", "(g) => { g(1) }", "make(9)", "10"},
        {"the callee's own word", "(g) => { if g == f { 1 } else { 0 } }", "f", "1"},
        {"a struct instance", "(p) => { p.a + p.b }", "Pair(3, 4)", "7"},
        {"a callee with locals of its own", "(x) => {\n  y = x * 2\n  z = y + 1\n  z\n}", "5", "11"},
        {"a default left to the general call", "(x, y = 10) => { x + y }", "5", "15"},
        {"too few arguments", "(x, y) => { x }", "5", "", "TypeError"},
        {"an argument past the parameters", "() => { 1 }", "5", "1"},
        {"*args", "(*rest) => { len(rest) }", "5", "1"},
        {"a parameter before *args", "(a, *rest) => { a + len(rest) }", "5", "5"},
        {"an error in the callee", "(x) => { [1][x] }", "5", "", "IndexError"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("make = (k) => { (x) => { x + k } }\nstruct Pair {\n  a\n  b\n}\nf = ") +
                                   c.callee + "\nk = (n) => {\n  v = " + c.value +
                                   "\n  t = None\n  i = 0\n  while i < n {\n    t = f(v)\n    i = i + 1\n  }\n  str(t)\n}\nk(3)\n";
        SCOPED_TRACE(std::string(c.what) + ":\n" + source);
        auto code = compile_source(source);
        ASSERT_TRUE(code.ok()) << code.error();
        EXPECT_TRUE(has_scope_call(**code));
        const GroupRun run = agreed(source);
        EXPECT_EQ(run.outcome.result, c.result);
        EXPECT_EQ(run.outcome.error_kind, c.error_kind) << run.outcome.error_text;
    }
}

TEST_F(ScopeCallGroupsTest, the_programs_above_run_the_group) {
    const char* const sources[] = {
        "tiny = (x) => { x }\nrun = (i) => { tiny(i) + 1 }\nrun(1)\n",
        "fib = (n) => { fib(n - 1) + 1 }\n",
        "tak = (x, y, z) => {\n  r = tak(x - 1, y, z)\n  r\n}\n",
        "make = (g) => {\n  (v) => {\n    r = g(v)\n    r\n  }\n}\n",
    };
    expect_groups_made(sources, has_scope_call);
}

TEST_F(ScopeCallGroupsTest, an_error_in_the_callee_keeps_its_records_and_position) {
    expect_callee_error_records("bad = (x) => { [1][x] }\nk = (n) => {\n  r = bad(n - 1)\n  r\n}\nk(5)\n", "bad",
                                "bad(n - 1)");
}

TEST_F(ScopeCallGroupsTest, the_depth_limit_stops_both_runs_at_the_same_call) {
    // A combined argument through the argument loop, and a lone local read without it.
    const std::string sources[] = {
        "down = (n) => {\n  if n == 0 { return 0 }\n  down(n - 1) + 1\n}\ndown(100)\n",
        "down = (n) => {\n  if n == 0 { return 0 }\n  m = n - 1\n  down(m) + 1\n}\ndown(100)\n",
    };
    expect_depth_limits_agree(sources);
}

TEST_F(ScopeCallGroupsTest, a_periodic_check_inside_the_group_stops_the_run_at_its_instruction) {
    // Wherever the check falls among the members of the loop's grouped calls.
    expect_interrupt_at_each_instruction(
        "tiny = (x) => { x }\n"
        "run = (n) => {\n  i = 0\n  while i < n {\n    tiny(i)\n    i = i + 1\n  }\n  i\n}\n"
        "run(50)\n",
        60);
}

}  // namespace scope_call_groups_test
}  // namespace programs_test
