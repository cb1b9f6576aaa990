// Calls that are no argument-reading call group's, against the instruction-by-instruction run:
// `f()` of a name or a local (ScopeCall2, LocalCall2), and a name loaded as the callee of a Call
// whose arguments run calls of their own (CalleeLoad, LoadedCall: tak's outer call). Whatever the
// name holds, whatever the arguments do to it, the two runs agree on results, errors, positions,
// records and counts.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"

#include <string>

namespace programs_test {
namespace loaded_call_groups_test {

using morvel::compiler::InternalOp;

// Both kinds of callee named above satisfy this check, so sources that call a module name, an
// enclosing function's name or a local can share one list.
bool has_call_of_none(const morvel::compiler::CodeObject& code) {
    return has_group(code, InternalOp::ScopeCall2, InternalOp::LocalCall2);
}
// The two groups belong to one call: CalleeLoad reads the callee before the arguments run, and
// LoadedCall makes the call once they are done. Code showing only one of them does not pass.
bool has_loaded_call(const morvel::compiler::CodeObject& code) {
    return has_group(code, InternalOp::LoadedCall, InternalOp::LoadedCall) &&
           has_group(code, InternalOp::CalleeLoad, InternalOp::CalleeLoad);
}

class LoadedCallGroupsTest : public ProgramTest {};

// The agreement tests below compare results without looking for the groups themselves, so this
// test shows that such sources do make them. Each call is followed by `+ 1` or by another
// statement, which keeps it out of tail position, where a call makes no group.
TEST_F(LoadedCallGroupsTest, the_shapes_make_their_groups) {
    // The callee is in turn a module name called from a function, an enclosing function's name
    // beside a local of the caller, and a name called by the module's own code.
    const char* const none[] = {
        "g = () => { 1 }\nk = () => { g() + 1 }\n",
        "k = () => {\n  g = () => { 1 }\n  h = () => { g() + 1 }\n  h() + 1\n}\n",
        "g = () => { 1 }\ng()\n1\n",
    };
    expect_groups_made(none, has_call_of_none);
    // An argument need not be a call to bring this form about: the second source has only the
    // product `n * 2` among its arguments.
    const char* const loaded[] = {
        "g = (x) => { x }\nk = (n) => { g(g(n), n) + 1 }\n",
        "g = (x, y) => { x }\nk = (n) => { g(n * 2, n) + 1 }\n",
    };
    expect_groups_made(loaded, has_loaded_call);
}

// `k` calls `f()` ten times, `f` a module name; what `f` holds is given per row.
TEST_F(LoadedCallGroupsTest, a_call_of_no_arguments_agrees_whatever_the_name_holds) {
    struct Case {
        const char* what;
        const char* word;
        // The sum of ten calls, so ten times what one call gives: `make(6)` yields 6 and the row
        // expects 60. It stays empty in rows that fail.
        const char* result;
        const char* error_kind = "";
    };
    // `int` called with nothing gives 0, so its sum is 0. The `*args` row gets an empty `rest`,
    // and 0 + 1 over ten calls makes 10. The function of one parameter fails because nothing fills
    // `x`, while the default row fills it with 3 and reaches 30.
    const Case cases[] = {
        {"a function", "() => { 4 }", "40"},
        {"a closure", "make(6)", "60"},
        {"a Python callable", "int", "0"},
        {"a number", "5", "", "TypeError"},
        {"a function of one parameter", "(x) => { x }", "", "TypeError"},
        {"a default", "(x = 3) => { x }", "30"},
        {"*args", "(*rest) => { len(rest) + 1 }", "10"},
        {"an error in the callee", "() => { [1][5] }", "", "IndexError"},
    };
    for (const Case& c : cases) {
        // Each row runs twice: once with `k` calling the module's `f` by name, once after copying
        // it to its own local `g`. The same value thus passes through both the name's group and
        // the local's.
        for (const char* site : {"module", "local"}) {
            const bool local = std::string(site) == "local";
            // `make` is defined ahead of `f` because the closure row's word calls it while `f` is
            // being bound.
            const std::string source =
                std::string("make = (v) => { () => { v } }\nf = ") + c.word +
                "\nk = () => {\n" + (local ? "  g = f\n" : "") + "  t = 0\n  i = 0\n  while i < 10 {\n    t = t + " +
                (local ? "g()" : "f()") + "\n    i = i + 1\n  }\n  t\n}\nk()\n";
            SCOPED_TRACE(std::string(c.what) + " from a " + site + ":\n" + source);
            expect_agreed_outcome(source, c.result, c.error_kind);
        }
    }
}

TEST_F(LoadedCallGroupsTest, a_call_of_no_arguments_rebound_between_and_inside_its_calls_agrees) {
    // In the loop, the 15 even rounds add 1 each and the odd ones add `i`, so 15 + 225 gives 240.
    // A callee remembered from an earlier round would change that sum. In the second case the
    // first `f()` still returns 1 after rebinding its name, and the second `f()` finds 7 and
    // fails.
    const AgreedCase cases[] = {
        {"rebound in a loop between a function and a closure",
         "make = (v) => { () => { v } }\na = () => { 1 }\nk = () => { f() + 0 }\n"
         "t = 0\ni = 0\nwhile i < 30 {\n  if i % 2 == 0 { f = a } else { f = make(i) }\n  t = t + k()\n  i = i + 1\n}\nt\n",
         "240"},
        {"the callee rebinds its own name to a number",
         "f = () => {\n  rebind()\n  1\n}\nrebind = () => {\n  f = 7\n}\nk = () => { f() + f() }\nk()\n", "", "TypeError"},
        {"an enclosing function's name",
         "k = (n) => {\n  g = () => { n }\n  h = () => { g() + g() }\n  h()\n}\nk(21)\n", "42"},
        {"a recursion of no arguments",
         "n = 0\ndown = () => {\n  if n == 50 { return 0 }\n  bump()\n  down() + 1\n}\nbump = () => {\n  n = n + 1\n}\ndown()\n",
         "50"},
    };
    expect_cases_agree(cases);
}

// `k` calls `f` with arguments that run calls of their own, as tak's outer call does.
TEST_F(LoadedCallGroupsTest, a_callee_loaded_before_its_arguments_agrees_with_the_stepped_run) {
    // Where an argument rebinds `f` to something that cannot be called with one value, `k(1)`
    // still gives 2 through the old function, and the TypeError comes from `k(2)`. In the last
    // case the ten rounds with `i % 3 == 0` add `i + 10` and the other twenty add `i + 1`: 435 +
    // 100 + 20 is 555, so each round must fill or skip the default by the function it finds.
    const AgreedCase cases[] = {
        {"tak", "tak = (x, y, z) => {\n  if y < x {\n    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))\n"
                "  }\n  z\n}\ntak(12, 6, 3)\n",
         "4"},
        {"a product argument", "f = (x, y) => { x - y }\nk = (n) => { f(n * 3, n) + 0 }\nk(7)\n", "14"},
        // The word is read before the arguments run: the old function is called.
        {"an argument rebinds the name to another function",
         "f = (x) => { x + 1 }\ng = (x) => { x * 100 }\nswap = (v) => {\n  f = g\n  v\n}\n"
         "k = (n) => { f(swap(n)) + 0 }\nstr([k(1), k(2)])\n",
         "[2, 200]"},
        {"an argument rebinds the name to a number",
         "f = (x) => { x + 1 }\nswap = (v) => {\n  f = 3\n  v\n}\nk = (n) => { f(swap(n)) + 0 }\nstr([k(1), k(2)])\n", "",
         "TypeError"},
        {"an argument rebinds the name to code of two parameters",
         "f = (x) => { x + 1 }\ntwo = (x, y) => { x + y }\nswap = (v) => {\n  f = two\n  v\n}\n"
         "k = (n) => { f(swap(n)) + 0 }\nstr([k(1), k(2)])\n",
         "", "TypeError"},
        {"a Python callable", "k = (n) => { str(abs(n)) }\nk(-5)\n", "5"},
        {"too few arguments", "f = (x, y) => { x }\nid = (v) => { v }\nk = (n) => { f(id(n)) + 0 }\nk(1)\n", "", "TypeError"},
        {"a default", "f = (x, y = 4) => { x + y }\nid = (v) => { v }\nk = (n) => { f(id(n)) + 0 }\nk(1)\n", "5"},
        {"an error raised in an argument",
         "f = (x, y) => { x }\nbad = (v) => { [1][v] }\nk = (n) => { f(n, bad(n)) + 0 }\nk(3)\n", "", "IndexError"},
        {"an error raised in the callee",
         "f = (x) => { [1][x] }\nid = (v) => { v }\nk = (n) => { f(id(n)) + 0 }\nk(3)\n", "", "IndexError"},
        {"two loaded names in one code",
         "f = (x) => { x + 1 }\ng = (x) => { x * 2 }\nid = (v) => { v }\n"
         "k = (n) => {\n  t = 0\n  i = 0\n  while i < n {\n    t = t + f(id(i)) + g(id(i))\n    i = i + 1\n  }\n  t\n}\nk(20)\n",
         "590"},
        {"a name rebound between runs of a loop",
         "a = (x) => { x + 1 }\nb = (x, y = 10) => { x + y }\nid = (v) => { v }\nk = (n) => { f(id(n)) + 0 }\n"
         "t = 0\ni = 0\nwhile i < 30 {\n  if i % 3 == 0 { f = b } else { f = a }\n  t = t + k(i)\n  i = i + 1\n}\nt\n",
         "555"},
    };
    expect_cases_agree(cases);
}

TEST_F(LoadedCallGroupsTest, an_error_in_a_loaded_call_keeps_its_records_and_position) {
    // The result goes through `r` so that the call is not a tail call. `id(n)` has returned by the
    // time `bad` indexes a one-element list with 5, so the failing call is the outer one,
    // `bad(id(n))`.
    expect_callee_error_records("bad = (x) => { [1][x] }\nid = (v) => { v }\nk = (n) => {\n  r = bad(id(n))\n  r\n}\nk(5)\n",
                                "bad", "bad(id(n))");
    // The same failure in a call of no arguments: the index comes from the module's `x`, which is
    // bound before `k(5)` runs though written after `bad`.
    expect_callee_error_records("bad = () => { [1][x] }\nx = 5\nk = (n) => {\n  r = bad()\n  r\n}\nk(5)\n", "bad", "bad()");
}

TEST_F(LoadedCallGroupsTest, the_depth_limit_stops_both_runs_at_the_same_call) {
    // The first source recurses through a loaded callee, whose argument `id(n - 1)` takes and
    // gives back a frame of its own at every level. The second has no parameter to count with, so
    // it counts down the module's `n`. The trailing `+ 1` keeps each caller's frame in place while
    // its callee runs.
    const std::string sources[] = {
        "id = (v) => { v }\ndown = (n) => {\n  if n == 0 { return 0 }\n  down(id(n - 1)) + 1\n}\ndown(100)\n",
        "n = 100\ndown = () => {\n  if n == 0 { return 0 }\n  n = n - 1\n  down() + 1\n}\ndown()\n",
    };
    expect_depth_limits_agree(sources);
}

TEST_F(LoadedCallGroupsTest, a_periodic_check_inside_the_calls_stops_the_run_at_its_instruction) {
    // The loop holds both forms, `f(id(i))` for a callee loaded ahead of a call in its argument
    // and `none()` for a call of no arguments, so the check can fall between the load of `f` and
    // its call, while `id` runs.
    expect_interrupt_at_each_instruction(
        "id = (v) => { v }\nnone = () => { 0 }\nf = (x) => { x }\nrun = (n) => {\n  i = 0\n  while i < n {\n    f(id(i))\n"
        "    none()\n    i = i + 1\n  }\n  i\n}\nrun(50)\n",
        90);
}

}  // namespace loaded_call_groups_test
}  // namespace programs_test
