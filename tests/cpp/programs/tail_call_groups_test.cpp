// A body that ends in a call of a name with arguments read from locals (the run form's
// ScopeTailCall groups: the load, the arguments, the TailCall) against the instruction-by-
// instruction run that the profile forces, which takes the general reuse: the result, the error,
// its position and the records of a failed run must agree whatever the callee, the arguments and
// the bindings do, the pool and the function table must come out the same, and the reused
// frame's record must name the function first called there, pending or written.
#include "grouped_call_runs.h"

#include "bytecode/run_code.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace programs_test {
namespace tail_call_groups_test {

bool has_tail_call_group(const morvel::compiler::CodeObject& code) {
    return has_group(code, morvel::compiler::InternalOp::ScopeTailCall2, morvel::compiler::InternalOp::ScopeTailCall9);
}

class TailCallGroupsTest : public ProgramTest {};

const char* const kCallees =
    "tiny = (x) => { x }\n"
    "none = () => { 7 }\n"
    "pair = (a, b) => { a * 10 + b }\n"
    "pick = (xs) => { xs[0] }\n"
    "fail = (x) => { [1][x + 5] }\n"
    "count = (n, acc) => { if n == 0 { acc } else { count(n - 1, acc + 1) } }\n";

TEST_F(TailCallGroupsTest, the_shapes_of_a_tail_call_by_name_make_the_group) {
    const char* const sources[] = {
        "tiny = (x) => { x }\nv = (x) => { tiny(x) }\nv(1)\n",
        "none = () => { 7 }\nv = () => { none() }\nv()\n",
        "count = (n, acc) => { if n == 0 { acc } else { count(n - 1, acc + 1) } }\ncount(3, 0)\n",
        "pair = (a, b) => { a * 10 + b }\nv = (x, y) => { pair(y, x) }\nv(1, 2)\n",
    };
    expect_groups_made(sources, has_tail_call_group);
}

TEST_F(TailCallGroupsTest, tail_calls_by_name_agree_with_the_stepped_run) {
    const AgreedCase cases[] = {
        {"one local, in a loop",
         "via = (x) => { tiny(x) }\n"
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + via(i)\n    i = i + 1\n  }\n  t\n}\nrun(40)\n",
         "780"},
        {"no arguments", "v = () => { none() }\nstr([v(), v()])\n", "[7, 7]"},
        {"two locals swapped", "v = (x, y) => { pair(y, x) }\nstr([v(1, 2), v(3, 4)])\n", "[21, 43]"},
        {"a tail recursion of combined arguments", "count(1000, 5)\n", "1005"},
        {"a sum past the small ints", "count(3, 70368744177662)\n", "70368744177665"},
        {"a difference past the small ints", "down = (n, k) => { if k == 0 { n } else { down(n - 1, k - 1) } }\n"
                                             "down(-70368744177663, 3)\n",
         "-70368744177666"},
        {"a big integer combined", "count(2, 2 ** 80)\n", "1208925819614629174706178"},
        {"a float combined", "count(2, 0.5)\n", "2.5"},
        {"a text combined fails at the operator", "count(2, \"text\")\n", "", "TypeError"},
        {"a counted argument passed on, its local released", "v = (xs) => { pick(xs) }\nstr([v([4, 5]), v([\"a\"])])\n",
         "[4, 'a']"},
        {"a local passed twice", "lens = (a, b) => { len(a) * 10 + len(b) }\nw = (xs) => { lens(xs, xs) }\nw([1, 2])\n",
         "22"},
        {"an unbound local passed on",
         "v = (x) => {\n  if x > 0 { y = 1 }\n  tiny(y)\n}\nstr([v(0), v(1)])\n", "[None, 1]"},
        {"a closure reading what it captured", "mk = (k) => { (x) => { x + k } }\nadd = mk(3)\nv = (x) => { add(x) }\nv(4)\n",
         "7"},
        {"a Python callable", "v = (s) => { len(s) }\nstr([v(\"abc\"), v([1])])\n", "[3, 1]"},
        {"a default filled", "dflt = (a, b = 2) => { a * b }\nv = (x) => { dflt(x) }\nv(3)\n", "6"},
        {"too few arguments", "v = (x) => { pair(x) }\nv(1)\n", "", "TypeError"},
        {"a surplus argument", "v = (x) => { tiny(x, x) }\nv(1)\n", "1"},
        {"a number", "n = 4\nv = (x) => { n(x) }\nv(1)\n", "", "TypeError"},
        {"a name never bound", "v = (x) => { nowhere(x) }\nv(1)\n", "", "NameError"},
        {"a name bound only later", "v = (x) => { later(x) }\nlater = (x) => { x * 3 }\nv(5)\n", "15"},
        {"the name rebound in a loop",
         "a = (x) => { x + 1 }\nb = (x) => { x + 2 }\nf = a\nv = (x) => { f(x) }\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 6 {\n    t = t * 10 + v(i)\n    f = if i % 2 == 0 { b } else { a }\n"
         "    i = i + 1\n  }\n  t\n}\nrun()\n",
         "133557"},
        {"the callee stores a number over its own name",
         "f = (x) => {\n  rebind()\n  x + 1\n}\nrebind = () => {\n  f = 0\n}\nv = (x) => { f(x) }\nstr([v(1)])\nv(2)\n", "",
         "TypeError"},
        {"an error inside the callee", "v = (x) => { fail(x) }\nk = (n) => {\n  r = v(n)\n  r\n}\nk(1)\n", "", "IndexError"},
        {"a chain of tail calls ending in an error",
         "w3 = (x) => { w2(x) }\nw2 = (x) => { fail(x) }\nk = (n) => {\n  r = w3(n)\n  r\n}\nk(1)\n", "", "IndexError"},
        {"mutual tail recursion",
         "ev = (n) => { if n == 0 { True } else { od(n - 1) } }\nod = (n) => { if n == 0 { False } else { ev(n - 1) } }\n"
         "str([ev(1001), od(1001)])\n",
         "[False, True]"},
        {"a frame with a handler",
         "v = (x) => {\n  r = 0\n  try { r = tiny(x) } except { _ => { r = 9 } }\n  tiny(r)\n}\nv(3)\n", "3"},
        {"a general call inside the callee writes the pending records",
         "dflt = (a, b = 2) => { a * b }\ng = (x) => { dflt(x) + 1 }\nv = (x) => { g(x) }\nstr([v(1), v(2)])\n", "[3, 5]"},
        {"an error after a general call inside the callee",
         "dflt = (a, b = 2) => { a * b }\ng = (x) => { dflt(x) + fail(x) }\nv = (x) => { g(x) }\nk = (n) => {\n  r = v(n)\n  r\n}\n"
         "k(1)\n",
         "", "IndexError"},
    };
    expect_cases_agree(cases, kCallees);
}

TEST_F(TailCallGroupsTest, the_reused_frames_record_names_the_function_first_called) {
    // k calls v, which tail-calls w2, which tail-calls fail: one frame, whose record names v at
    // the position of its call, pending until the error writes it.
    const std::string chain = std::string(kCallees) + "w2 = (x) => { fail(x) }\nv = (x) => { w2(x) }\n"
                                                      "k = (n) => {\n  r = v(n)\n  r\n}\nk(1)\n";
    // The same after a general call inside the callee (the frame running g) wrote the records.
    const std::string written = std::string(kCallees) + "dflt = (a, b = 2) => { a * b }\ng = (x) => {\n  y = dflt(x)\n  fail(y)\n}\n"
                                                        "v = (x) => { g(x) }\nk = (n) => {\n  r = v(n)\n  r\n}\nk(1)\n";
    for (const std::string& source : {chain, written}) {
        SCOPED_TRACE(source);
        const GroupRun run = agreed(source);
        EXPECT_EQ(run.outcome.error_kind, "IndexError");
        ASSERT_EQ(run.failed.size(), 2u);
        EXPECT_EQ(run.failed[0].first, "k");
        EXPECT_EQ(run.failed[1].first, "v");
        const size_t call = source.find("v(n)");
        EXPECT_GE(run.failed[1].second, call);
        EXPECT_LT(run.failed[1].second, call + 4);
        EXPECT_GE(run.position, source.find("[1][x + 5]"));
        EXPECT_LT(run.position, source.find("[1][x + 5]") + 10);
    }
}

using Record = std::pair<std::string, uint32_t>;

// The records at every lookup of `probe`, as a host lookup reads them (the debugger and an
// error report read them so), in the grouped run or the stepped one.
std::vector<std::vector<Record>> records_at_probes(const std::string& source, bool stepped) {
    std::vector<std::vector<Record>> reads;
    auto code = compile_source(source);
    EXPECT_TRUE(code.ok()) << code.error();
    if (!code.ok()) return reads;
    morvel::vm::VM vm;
    vm.profile = stepped;
    ProgramHost host;
    EXPECT_TRUE(host.bind_python("probe", Py_None));
    host.lookup_hook = [&reads, &vm](std::string_view name) {
        if (name != "probe") return;
        std::vector<Record>& read = reads.emplace_back();
        for (const morvel::vm::CallStackEntry& entry : vm.call_stack) read.emplace_back(std::string(entry.name), entry.start_byte);
    };
    const ProgramOutcome outcome = run_code(vm, host, *code);
    EXPECT_EQ(outcome.result, "5") << outcome.error_text;
    EXPECT_EQ(vm.call_stack.size(), 0u);
    return reads;
}

TEST_F(TailCallGroupsTest, records_read_in_a_reused_frame_name_the_function_first_called) {
    // top tail-calls mid, which reads the records and tail-calls leaf; quiet tail-calls leaf
    // with its record still pending when leaf reads them.
    const std::string source =
        "leaf = (x) => {\n  probe\n  x + 1\n}\nmid = (x) => {\n  probe\n  leaf(x)\n}\ntop = (x) => { mid(x) }\n"
        "quiet = (x) => { leaf(x) }\n"
        "outer = () => {\n  t = top(1)\n  probe\n  t = t + quiet(2)\n  probe\n  t\n}\nouter()\n";
    const auto grouped = records_at_probes(source, false);
    EXPECT_EQ(grouped, records_at_probes(source, true));
    using Names = std::vector<std::string>;
    const std::vector<Names> expected = {
        {"outer", "top"}, {"outer", "top"}, {"outer"}, {"outer", "quiet"}, {"outer"}};
    ASSERT_EQ(grouped.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        Names names;
        for (const Record& record : grouped[i]) names.push_back(record.first);
        EXPECT_EQ(names, expected[i]) << "read " << i;
    }
    // The reused frames' records sit at the calls of top and quiet.
    EXPECT_EQ(grouped[1][1].second, grouped[0][1].second);
    EXPECT_GE(grouped[0][1].second, source.find("top(1)"));
    EXPECT_LT(grouped[0][1].second, source.find("top(1)") + 6);
    EXPECT_GE(grouped[3][1].second, source.find("quiet(2)"));
    EXPECT_LT(grouped[3][1].second, source.find("quiet(2)") + 8);
}

TEST_F(TailCallGroupsTest, depth_limits_stop_both_runs_at_the_same_call) {
    // r calls t plainly, t tail-calls r: a frame per level, each one reused once.
    const std::vector<std::string> sources = {
        "r = (n) => {\n  if n == 0 { return 100 }\n  v = t(n)\n  v\n}\nt = (n) => { r(n - 1) }\nr(100)\n",
        std::string(kCallees) + "r = (n) => {\n  if n == 0 { return 100 }\n  v = t(n, 0)\n  v\n}\n"
                                "t = (n, z) => { r(n - 1 + z) }\nr(100)\n",
    };
    expect_depth_limits_agree(sources);
    // A tail recursion stays in one frame under a limit of two.
    RunSettings settings;
    settings.depth_limit = 2;
    const GroupRun run = agreed(std::string(kCallees) + "k = (n) => { count(n, 0) }\nk(3000)\n", settings);
    EXPECT_EQ(run.outcome.result, "3000");
}

// Keys that max and min run on the running VM (a nested run): the stepped run has no such
// nested run in this host, so these are checked on their own, the fixture checking the counts.
TEST_F(TailCallGroupsTest, keys_whose_body_ends_in_a_call_by_name) {
    const std::string source = std::string(kCallees) +
                               "neg = (s) => { 0 - len(s) }\nw = [\"kiwi\", \"fig\", \"banana\"]\n"
                               "str([max(w, key = (s) => { neg(s) }), min(w, key = (s) => { neg(s) }), "
                               "min(w, key = (s) => { pair(len(s), 0) })])\n";
    auto code = compile_source(source);
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_TRUE(has_tail_call_group(**code));
    const GroupRun run = run_with(*code, RunSettings{});
    EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
    EXPECT_EQ(run.outcome.result, "['fig', 'banana', 'fig']");
}

TEST_F(TailCallGroupsTest, a_periodic_check_stops_a_grouped_tail_recursion_at_its_instruction) {
    expect_interrupt_at_each_instruction(std::string(kCallees) + "k = (n) => { count(n, 0) }\nk(40)\n", 90);
}

}  // namespace tail_call_groups_test
}  // namespace programs_test
