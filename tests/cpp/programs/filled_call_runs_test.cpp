// Calls that fill defaults (a name's call group, a Call) and keyword calls (the names' load and
// CallKw as one group, CallKw alone) start their callee where the arguments lie: each agrees
// with its stepped run, in its results, errors and records, the pool and the function table,
// under the depth limit and with the periodic check falling on each instruction around it.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace filled_call_runs_test {

using morvel::compiler::InternalOp;

class FilledCallRunsTest : public ProgramTest {};

// Each row gives a label, a source, the result and, for a failing program, the error kind with an
// empty result. A keyword wins over a positional value for the same parameter (1 * 10 + 3 = 13),
// and an unknown keyword is ignored, not refused (10 + 5 = 15). In the row with changing callees,
// i from 0 to 4 picks f, g, h, f, g. Both calls together add 34 + 31 = 65 for f, 24 + 23 = 47 for
// g and 3 + 3 = 6 for h, so the total is 65 + 47 + 6 + 65 + 47 = 230.
const AgreedCase kCases[] = {
    {"a name's call filling a default", "f = (x, k = 1) => { x + k }\nf(4)\n", "5"},
    {"a name's call filling two defaults after two locals",
     "f = (a, b, c = 10, d = \"s\") => { f\"{a + b + c}{d}\" }\nrun = (x, y) => { f(x, y) }\nrun(1, 2)\n", "13s"},
    {"a call of a local word filling a default",
     "run = (n) => {\n  g = (x, k = 2) => { x * k }\n  r = g(n)\n  r\n}\nrun(21)\n", "42"},
    {"a local word filling a default in a loop",
     "run = (n) => {\n  g = (x, k = 2) => { x * k }\n  t = 0\n  i = 0\n  while i < n {\n    t = t + g(i)\n"
     "    i = i + 1\n  }\n  t\n}\nrun(10)\n",
     "90"},
    {"a default filled for a combined argument", "f = (x, k = 1) => { x + k }\nrun = (n) => { f(n + 1) }\nrun(1)\n",
     "3"},
    {"a keyword after a positional", "f = (x, k = 1) => { x - k }\nf(10, k = 3)\n", "7"},
    {"keywords only, in the other order", "f = (x, k = 1) => { x - k }\nf(k = 3, x = 10)\n", "7"},
    {"a keyword past a default left out", "f = (a, b = 5, c = 7) => { a * 100 + b * 10 + c }\nf(1, c = 2)\n", "152"},
    {"a keyword over a positional value", "f = (a, b = 5) => { a * 10 + b }\nf(1, 2, b = 3)\n", "13"},
    {"an unknown keyword", "f = (a, b = 5) => { a * 10 + b }\nf(1, zz = 3)\n", "15"},
    {"one site, callees of other shapes in turn",
     "f = (x, k = 1) => { x * 10 + k }\ng = (k, x = 2) => { x * 10 + k }\nh = (x, *r) => { x + len(r) }\n"
     "pick = (i) => {\n  if i % 3 == 0 { return f }\n  if i % 3 == 1 { return g }\n  h\n}\n"
     "t = 0\nfor i in range(5) {\n  c = pick(i)\n  t = t + c(3, k = 4) + c(3)\n}\nt\n",
     "230"},
    {"a missing argument by default", "f = (x, y, k = 1) => { x }\nk = () => { f(1) }\nk()\n", "", "TypeError"},
    {"a missing argument by keyword", "f = (x, y, k = 1) => { x }\nk = () => { f(1, k = 2) }\nk()\n", "",
     "TypeError"},
    {"an error inside a callee started by keyword",
     "f = (x, k = 1) => { [1][x] }\nk = () => { f(5, k = 2) }\nk()\n", "", "IndexError"},
};

TEST_F(FilledCallRunsTest, each_call_agrees_with_its_stepped_run) {
    expect_cases_agree(kCases);
}

// Agreement between the runs could hold even if no group were ever formed, so this checks that
// compiling f(n, k = 2) really yields a NamesCallKw group.
TEST_F(FilledCallRunsTest, the_groups_are_made) {
    const char* const names[] = {"f = (x, k = 1) => { x }\nrun = (n) => { f(n, k = 2) }\nrun(1)\n"};
    expect_groups_made(names, [](const morvel::compiler::CodeObject& code) {
        return has_group(code, InternalOp::NamesCallKw, InternalOp::NamesCallKw);
    });
}

// Index 5 into a one-item list makes g fail after its frame has started. Storing the call in r
// first keeps it out of tail position, so k still has its own frame and record when g fails. The
// last argument is the text of the call the record should point at.
TEST_F(FilledCallRunsTest, an_error_in_the_callee_names_the_filled_call) {
    expect_callee_error_records("g = (x, k = 1) => { [1][x] }\nk = (x) => {\n  r = g(x)\n  r\n}\nk(5)\n", "g", "g(x)");
    expect_callee_error_records("g = (x, k = 1) => { [1][x] }\nk = (x) => {\n  r = g(x, k = 3)\n  r\n}\nk(5)\n", "g",
                                "g(x, k = 3)");
}

// The trailing + 1 keeps each recursive call out of tail position, so frames pile up: down(100)
// would need 101 of them. The sources pass a plain local, a keyword, and a computed argument with
// the default filled.
TEST_F(FilledCallRunsTest, the_depth_limit_stops_each_road_at_the_stepped_runs_call) {
    const std::string sources[] = {
        "down = (n, s = 1) => {\n  if n == 0 { return 0 }\n  m = n - s\n  down(m) + 1\n}\ndown(100)\n",
        "down = (n, s = 1) => {\n  if n == 0 { return 0 }\n  down(n - s, s = s) + 1\n}\ndown(100)\n",
        "down = (n, s = 1) => {\n  if n == 0 { return 0 }\n  down(n - 1) + 1\n}\ndown(100)\n",
    };
    expect_depth_limits_agree(sources);
}

// The call sits in a loop of thirty rounds, so checks can fall before, on and after it. The
// sources cover a default filled through a global name, a keyword call, and a default filled
// through a local word.
TEST_F(FilledCallRunsTest, a_periodic_check_falling_on_each_instruction_stops_the_run_there) {
    const char* const sources[] = {
        "tiny = (x, k = 1) => { x + k }\nrun = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + tiny(i)\n"
        "    i = i + 1\n  }\n  t\n}\nrun(30)\n",
        "tiny = (x, k = 1) => { x + k }\nrun = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + tiny(i, k = 2)\n"
        "    i = i + 1\n  }\n  t\n}\nrun(30)\n",
        "run = (n) => {\n  g = (x, k = 1) => { x + k }\n  i = 0\n  t = 0\n  while i < n {\n    t = t + g(i)\n"
        "    i = i + 1\n  }\n  t\n}\nrun(30)\n",
    };
    for (const char* source : sources) {
        // These rows have no label, so the source itself identifies a failing one.
        SCOPED_TRACE(source);
        expect_interrupt_at_each_instruction(source, 80);
    }
}

}  // namespace filled_call_runs_test
}  // namespace programs_test
