// A function word held in a local and called at once (the run form's LocalCall groups: the
// local's load, arguments read as a ScopeCall group reads them, the Call) against the
// instruction-by-instruction run: whatever the local holds, whatever the callee does to it, the
// two runs agree on results, errors, positions, records and counts.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"

#include <cstdint>
#include <string>
#include <vector>

namespace programs_test {
namespace local_call_groups_test {

using morvel::compiler::InternalOp;

bool has_local_call(const morvel::compiler::CodeObject& code) {
    return has_group(code, InternalOp::LocalCall3, InternalOp::LocalCall9);
}

class LocalCallGroupsTest : public ProgramTest {};

// `k` calls what its local `f` holds, `f(v)` in a loop on its local `v`.
TEST_F(LocalCallGroupsTest, whatever_the_local_holds_the_call_agrees_with_the_stepped_run) {
    struct Case {
        const char* what;
        const char* word;   // what `f` holds
        const char* value;  // what `v` holds
        const char* result;
        const char* error_kind = "";
    };
    const Case cases[] = {
        {"a function", "(x) => { x + 1 }", "41", "42"},
        {"a closure made here", "make(9)", "1", "10"},
        {"a closure given a big int", "make(1)", "2 ** 70", "1180591620717411303425"},
        {"a function given a counted value", "(x) => { len(x) }", "[1, 2, 3]", "3"},
        {"a function given itself", "(g) => { g == f }", "f", "True"},
        {"a module function", "one", "7", "7"},
        {"an int", "5", "1", "", "TypeError"},
        {"None", "None", "1", "", "TypeError"},
        {"a Python callable", "str", "12", "12"},
        {"a builtin of one argument", "len", "[1, 2]", "2"},
        {"a bound method", "[5, 6].index", "6", "1"},
        {"too few arguments", "(x, y) => { x }", "1", "", "TypeError"},
        {"an argument past the parameters", "() => { 1 }", "5", "1"},
        {"a default", "(x, y = 10) => { x + y }", "5", "15"},
        {"*args", "(*rest) => { len(rest) }", "5", "1"},
        {"a parameter before *args", "(a, *rest) => { a + len(rest) }", "5", "5"},
        {"an error in the callee", "(x) => { [1][x] }", "5", "", "IndexError"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("make = (k) => { (x) => { x + k } }\none = (x) => { x }\nstruct Pair {\n  a\n}\n"
                                               "k = (n) => {\n  f = ") +
                                   c.word + "\n  v = " + c.value +
                                   "\n  t = None\n  i = 0\n  while i < n {\n    t = f(v)\n    i = i + 1\n  }\n  str(t)\n}\nk(3)\n";
        SCOPED_TRACE(std::string(c.what) + ":\n" + source);
        auto code = compile_source(source);
        ASSERT_TRUE(code.ok()) << code.error();
        EXPECT_TRUE(has_local_call(**code));
        expect_agreed_outcome(source, c.result, c.error_kind);
    }
}

TEST_F(LocalCallGroupsTest, argument_shapes_bindings_and_recursions_agree_with_the_stepped_run) {
    const AgreedCase cases[] = {
        {"a parameter called with a local", "apply = (f, x) => { f(x) + 0 }\napply((y) => { y * 3 }, 4)\n", "12"},
        {"a struct type", "struct Pair {\n  a\n}\nk = (n) => {\n  P = Pair\n  p = P(n)\n  p.a\n}\nk(6)\n", "6"},
        {"a closure in a loop",
         "make = (k) => { (x) => { x + k } }\nrun = (n) => {\n  add = make(3)\n  t = 0\n  i = 0\n  while i < n {\n"
         "    t = t + add(i)\n    i = i + 1\n  }\n  t\n}\nrun(10)\n",
         "75"},
        {"a local minus a constant", "k = (f, n) => { f(n - 1) + 0 }\nk((x) => { x * 2 }, 5)\n", "8"},
        {"a sum past the small ints", "k = (f, n) => {\n  r = f(n + 1)\n  r\n}\nk((x) => { x }, 70368744177663)\n", "70368744177664"},
        {"a difference past the small ints", "k = (f, n) => {\n  r = f(n - 1)\n  r\n}\nk((x) => { x }, -70368744177664)\n",
         "-70368744177665"},
        {"a float combined", "k = (f, v) => {\n  r = f(v - 1)\n  r\n}\nk((x) => { x }, 2.5)\n", "1.5"},
        {"a string combined fails at the operator", "k = (f, s) => {\n  r = f(s - 1)\n  r\n}\nk((x) => { x }, \"text\")\n", "", "TypeError"},
        {"a counted argument then a failing combination",
         "k = (f, s, t) => {\n  r = f(s, t + 1)\n  r\n}\nk((a, b) => { a }, [1], \"t\")\n", "", "TypeError"},
        {"three arguments, two combined",
         "k = (f, a, b, c) => { f(a - 1, b, c + 2) + 0 }\nk((x, y, z) => { x * 100 + y * 10 + z }, 2, 3, 4)\n", "136"},
        {"seven arguments",
         "k = (f, a, b, c, d, e, g, h) => { f(a, b, c, d, e, g, h) + 0 }\n"
         "k((a, b, c, d, e, g, h) => { a + b + c + d + e + g + h }, 1, 2, 3, 4, 5, 6, 7)\n",
         "28"},
        {"a keyword call is no group", "k = (f, v) => { f(x = v) }\nk((x) => { x + 1 }, 4)\n", "5"},
        {"recursion through a local word",
         "fact = (g, n) => {\n  if n == 0 { return 1 }\n  n * g(g, n - 1)\n}\nfact(fact, 20)\n", "2432902008176640000"},
        // The VM's closures hold snapshots: the callee's store binds its own `f`.
        {"the callee stores to the name that held it",
         "k = (v) => {\n  f = (x) => {\n    f = (y) => { y * 10 }\n    x + 1\n  }\n  a = f(v)\n  b = f(v)\n  a * 1000 + b\n}\nk(3)\n",
         "4004"},
        // A module-level name is a local of the module's frame: the callee's rebinding reaches it.
        {"the callee rebinds the module frame's local that held it",
         "g = (x) => { x * 10 }\nf = (x) => {\n  rebind()\n  x + 1\n}\nrebind = () => {\n  f = g\n}\na = f(3)\nb = f(3)\n"
         "a * 1000 + b\n",
         "4030"},
        {"the callee rebinds its own local before returning",
         "k = (f, v) => {\n  r = f(v)\n  f = None\n  r\n}\nk((x) => { x - 1 }, 9)\n", "8"},
        // A local no store reached fails the Call on both runs with the NameError of its read.
        {"a local bound on one road only",
         "k = (n) => {\n  if n > 0 { f = (y) => { y } }\n  r = f(n)\n  r\n}\nk(0)\n", "", "NameError"},
        {"a local bound on the other road", "k = (n) => {\n  if n > 0 { f = (y) => { y } }\n  r = f(n)\n  r\n}\nk(2)\n", "2"},
    };
    expect_cases_agree(cases);
}

TEST_F(LocalCallGroupsTest, calls_of_locals_make_the_group) {
    // Not in tail position: a tail call is no group.
    const char* const sources[] = {
        "apply = (f, x) => { f(x) + 1 }\n",
        "run = (n) => {\n  add = make(3)\n  r = add(n)\n  r\n}\n",
        "k = (f, a, b) => { f(a - 1, b) + 1 }\n",
        "fact = (g, n) => { n * g(g, n - 1) }\n",
    };
    expect_groups_made(sources, has_local_call);
}

TEST_F(LocalCallGroupsTest, an_error_in_the_callee_keeps_its_records_and_position) {
    expect_callee_error_records("k = (n) => {\n  bad = (x) => { [1][x] }\n  r = bad(n - 1)\n  r\n}\nk(5)\n", "bad",
                                "bad(n - 1)");
}

TEST_F(LocalCallGroupsTest, the_depth_limit_stops_both_runs_at_the_same_call) {
    // A combined argument through the argument loop, and a lone local read without it.
    const std::string sources[] = {
        "down = (g, n) => {\n  if n == 0 { return 0 }\n  g(g, n - 1) + 1\n}\ndown(down, 100)\n",
        "down = (n) => {\n  if n == 0 { return 0 }\n  m = n - 1\n  g = down\n  g(m) + 1\n}\ndown(100)\n",
    };
    expect_depth_limits_agree(sources);
}

TEST_F(LocalCallGroupsTest, a_periodic_check_inside_the_group_stops_the_run_at_its_instruction) {
    // Wherever the check falls among the members of the loop's grouped calls (one of a lone
    // local, one of a combined argument and a local).
    expect_interrupt_at_each_instruction(
        "run = (n) => {\n  f = (x) => { x }\n  g = (x, y) => { y }\n  i = 0\n  while i < n {\n    f(i)\n    g(i + 1, n)\n"
        "    i = i + 1\n  }\n  i\n}\n"
        "run(50)\n",
        80);
}

}  // namespace local_call_groups_test
}  // namespace programs_test
