// The plain return into its caller against the instruction-by-instruction run that the profile
// forces: the caller resumes where its call left it (the frame's resume point, turned back into an
// ip when something settles the frame stack), a result the caller drops goes in the return's own
// step, a frame's handlers are told by its marks, and the groups that end a body hand the return
// that no block is open. Results, errors, their positions and records, the pool, the function
// table and the live structs must agree, and every count must come back (the fixture).
#include "grouped_call_runs.h"

#include <string>
#include <vector>

namespace programs_test {
namespace returns_into_callers_test {

class ReturnsIntoCallersTest : public ProgramTest {};

// `callees` then `source` against the stepped run, with its result or error, and its frames back
// in the pool.
void expect_agreed_after(const char* callees, const std::string& source, const char* result,
                         const char* error_kind) {
    const std::string whole = std::string(callees) + source;
    expect_agreed_outcome(whole, result, error_kind);
    EXPECT_LE(agreed(whole).pooled, morvel::vm::FramePool{}.limit);
}

// Callees whose results are of every kind a word can be, ended by each kind of body end, with
// and without handlers, and a return from inside a block that saved locals.
const char* const kCallees =
    "same = (x) => { x }\n"
    "big = (x) => { x + 100000000000000000000 }\n"
    "text = (x) => { str(x) * 2 }\n"
    "listed = (x) => { [x, x] }\n"
    "struct Pair {\n  a\n  b\n}\n"
    "paired = (x) => { Pair(x, big(x)) }\n"
    "maker = (x) => { (y) => { x + y } }\n"
    "nothing = () => { None }\n"
    "guarded = (x) => {\n  try { return [x] } finally { t = 1 }\n}\n"
    "after_try = (x) => {\n  t = 0\n  try { t = x } except { e: ValueError => { t = -1 } }\n  [t]\n}\n"
    "overridden = (x) => {\n  try { return [x] } finally { return str(x) }\n}\n"
    "in_loop = (x) => {\n  i = 0\n  while i < 3 {\n    c = [i, str(i)]\n    if i == x { return c }\n    i = i + 1\n  }\n"
    "  [x]\n}\n"
    "dflt = (a, b = 2) => { a * b }\n"
    "via = (x) => { listed(x) }\n";

TEST_F(ReturnsIntoCallersTest, results_dropped_or_kept_agree_with_the_stepped_run) {
    const ProgramRow cases[] = {
        {"results of every kind dropped in a function's loop",
         "run = (n) => {\n  i = 0\n  while i < n {\n    same(i)\n    big(i)\n    text(i)\n    listed(i)\n    paired(i)\n"
         "    maker(i)\n    nothing()\n    guarded(i)\n    after_try(i)\n    overridden(i)\n    in_loop(i % 4)\n"
         "    p = Pair(i, big(i))\n    p.a\n    via(i)\n    i = i + 1\n  }\n  i\n}\nrun(40)\n",
         "40"},
        {"the same results kept and combined",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    p = Pair(i, 1)\n"
         "    t = t + same(i) + big(i) + len(text(i)) + len(listed(i)) + paired(i).b + maker(i)(1)\n"
         "    t = t + len(guarded(i)) + after_try(i)[0] + len(overridden(i)) + len(in_loop(i % 4)) + p.a\n"
         "    t = t + p.b + len(via(i))\n    i = i + 1\n  }\n  t\n}\nrun(25)\n",
         "5000000000000000002139"},
        {"results dropped at the module level, where the return refreshes the module's names",
         "same(1)\nbig(2)\ntext(3)\nlisted(4)\npaired(5)\nmaker(6)\nnothing()\nguarded(7)\nafter_try(8)\n"
         "overridden(9)\nin_loop(1)\nvia(2)\nq = Pair(1, 2)\nq.a + q.b\n",
         "3"},
        {"a recursion whose levels drop their callees' results",
         "down = (n) => {\n  if n == 0 { return [0] }\n  down(n - 1)\n  listed(n)\n  same(n)\n  [n]\n}\n"
         "run = () => {\n  down(30)\n  down(5)\n  len(down(12))\n}\nrun()\n",
         "1"},
        {"callers settled by a general call deep down return by their ip",
         "deep = (n) => {\n  if n == 0 {\n    dflt(1, b = 3)\n    return [0]\n  }\n  deep(n - 1)\n  same(n)\n  [n]\n}\n"
         "run = (n) => {\n  i = 0\n  while i < n {\n    deep(i % 5)\n    dflt(i)\n    via(i)\n    i = i + 1\n  }\n  i\n}\n"
         "run(12)\n",
         "12"},
        {"an error after a settle, under plain callers that drop results",
         "fails = (x) => {\n  dflt(x, b = 3)\n  same(x)\n  via(x)\n  [1][x + 5]\n}\n"
         "run = (n) => {\n  i = 0\n  while i < n {\n    same(i)\n    fails(i)\n    i = i + 1\n  }\n  i\n}\nrun(3)\n",
         "", {}, "IndexError"},
        {"an error raised by a callee whose caller drops its results, caught two frames up",
         "bad = (x) => {\n  same(x)\n  [x][x + 1]\n}\nmid = (x) => {\n  listed(x)\n  bad(x)\n}\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 4 {\n    try { mid(i) } except { e: IndexError => { t = t + 1 } }\n"
         "    guarded(i)\n    i = i + 1\n  }\n  t\n}\nrun()\n",
         "4"},
    };
    for (const ProgramRow& c : cases) {
        SCOPED_TRACE(c.label);
        expect_agreed_after(kCallees, c.source, c.result, c.error_kind);
    }
}

// The dropped result's PopTop runs in the return's step only where neither the periodic check nor
// a hook comes before it: an interrupt placed at each instruction stops the run exactly there, the
// PopTop after each kind of return among them.
TEST_F(ReturnsIntoCallersTest, an_interrupt_at_a_dropped_result_stops_the_run_there) {
    expect_interrupt_at_each_instruction(
        std::string(kCallees) +
            "run = (n) => {\n  i = 0\n  while i < n {\n    same(i)\n    listed(i)\n    after_try(i)\n    in_loop(1)\n"
            "    nothing()\n    via(i)\n    i = i + 1\n  }\n  i\n}\nrun(10)\n",
        220);
}

// Callees whose results own no count (small ints, None, bools, floats, sums), one per group
// that ends a body or returns early with such a result, each group's room taking in the
// caller's PopTop; among them results that leave the short road: floats whose tag bits may
// count, a sum past the small ints, a body local that owns a count, a handler of the frame.
const char* const kUncountedCallees =
    "same = (x) => { x }\n"
    "early = (x) => {\n  if x > -1000 { return x }\n  0\n}\n"
    "cleared = (x) => {\n  y = x\n  x\n}\n"
    "cleared_list = (x) => {\n  y = [x]\n  x\n}\n"
    "seven = (x) => { 7 }\n"
    "early_seven = (x) => {\n  if x > -1000 { return 7 }\n  0\n}\n"
    "cleared_seven = (x) => {\n  y = x\n  7\n}\n"
    "half = (x) => { 2.5 }\n"
    "sum = (x) => { same(x) + same(1) }\n"
    "early_sum = (x) => {\n  if x > -1000 { return same(x) + same(2) }\n  0\n}\n"
    "cleared_sum = (x) => {\n  y = x\n  same(x) + same(3)\n}\n"
    "wide_sum = (x) => { same(35184372088832) + same(35184372088832 + x) }\n"
    "truth = (x) => { x > 3 }\n"
    "nothing = (x) => { None }\n"
    "guarded = (x) => {\n  try { return x } finally { t = 1 }\n}\n"
    "overridden = (x) => {\n  try { return x } finally { return 5 }\n}\n";

TEST_F(ReturnsIntoCallersTest, results_that_own_no_count_agree_with_the_stepped_run) {
    using morvel::compiler::InternalOp;
    auto code = compile_source(kUncountedCallees);
    ASSERT_TRUE(code.ok()) << code.error();
    for (InternalOp group : {InternalOp::LocalReturn, InternalOp::LocalBlockReturn, InternalOp::LocalBlockClearReturn,
                             InternalOp::ConstReturn, InternalOp::ConstBlockReturn, InternalOp::ConstBlockClearReturn,
                             InternalOp::AddReturn, InternalOp::AddBlockReturn, InternalOp::AddBlockClearReturn}) {
        EXPECT_TRUE(has_group(**code, group, group)) << "the callees make group " << static_cast<int>(group);
    }
    const char* const calls[] = {"same(i)",       "same(i * 0.5)", "same(-1.0 * i)", "early(i)",     "cleared(i)",
                                 "cleared_list(i)", "seven(i)",    "early_seven(i)", "cleared_seven(i)", "half(i)",
                                 "sum(i)",        "early_sum(i)", "cleared_sum(i)", "wide_sum(i)",  "truth(i)",
                                 "nothing(i)",    "guarded(i)",   "overridden(i)"};
    std::string dropped;
    std::string kept;
    for (const char* call : calls) {
        dropped += std::string("    ") + call + "\n";
        kept += std::string("    t = t + str(") + call + ")\n";
    }
    struct Case {
        const char* label;
        std::string source;
        const char* result;
    };
    const Case cases[] = {
        {"dropped in a function's loop",
         "run = (n) => {\n  i = 0\n  while i < n {\n" + dropped + "    i = i + 1\n  }\n  i\n}\nrun(30)\n", "30"},
        {"kept, in a text of every result",
         "run = (n) => {\n  i = 0\n  t = ''\n  while i < n {\n" + kept + "    i = i + 1\n  }\n  len(t)\n}\nrun(7)\n",
         "312"},
        {"dropped at the module level, where the return refreshes the module's names",
         "i = 2\n" + dropped + "i = i + 1\ni\n", "3"},
        {"a recursion that drops and sums small ints",
         "down = (n) => {\n  if n == 0 { return 0 }\n  sum(n)\n  early_sum(n)\n  down(n - 1) + same(n)\n}\n"
         "down(40)\n",
         "820"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_agreed_after(kUncountedCallees, c.source, c.result, "");
    }
}

// The groups' room takes in the caller's PopTop, which then runs with no test of its own, and a
// quiet frame's return also the instruction after it: an interrupt placed at each instruction of
// a loop of such dropped results stops exactly there. The range reaches the rounds after the
// first, whose calls take the groups (the first ones find their callees).
TEST_F(ReturnsIntoCallersTest, an_interrupt_at_an_uncounted_dropped_result_stops_the_run_there) {
    expect_interrupt_at_each_instruction(
        std::string(kUncountedCallees) +
            "run = (n) => {\n  i = 0\n  while i < n {\n    same(i)\n    early(i)\n    seven(i)\n    early_seven(i)\n"
            "    sum(i)\n    early_sum(i)\n    cleared(i)\n    i = i + 1\n  }\n  i\n}\nrun(10)\n",
        1100);
}

// The finally road's length in `name`'s code: from its handler's target to the ResumeUnwind that
// ends it, inclusive (a straight road, read from the code rather than counted by hand).
uint64_t finally_road_length(const morvel::compiler::CodeObject& module, const std::string& name) {
    using morvel::compiler::OpCode;
    for (morvel::values::Value constant : module.constants()) {
        morvel::compiler::CodeRef nested = morvel::compiler::nested_code_of(constant);
        if (!nested || nested->name() != name) continue;
        const auto code = nested->bytecode();
        for (const auto& instruction : code) {
            if (instruction.op != OpCode::SetupFinally) continue;
            for (size_t at = instruction.arg; at < code.size(); ++at) {
                if (code[at].op == OpCode::ResumeUnwind) return at - instruction.arg + 1;
            }
        }
    }
    return 0;
}

// A callee that returns from inside a try whose finally prints: an interrupt placed at each
// instruction is seen there. Placed where the try's handler is open, the finally then runs whole
// before the run stops, and nothing else does: the run is longer by exactly the finally road,
// which printed the interrupted round.
TEST_F(ReturnsIntoCallersTest, an_interrupt_inside_a_returning_try_runs_its_finally_then_stops) {
    const std::string source =
        "printed = (x) => {\n  print(\"in\")\n  try { return [x] } finally { print(x) }\n}\n"
        "run = (n) => {\n  i = 0\n  while i < n {\n    printed(i)\n    i = i + 1\n  }\n  i\n}\nrun(20)\n";
    auto code = compile_source(source);
    ASSERT_TRUE(code.ok()) << code.error();
    const uint64_t finally_length = finally_road_length(**code, "printed");
    ASSERT_GT(finally_length, 1u);
    size_t inside_try = 0;
    for (uint64_t before = 1; before <= 200; ++before) {
        SCOPED_TRACE(before);
        const GroupRun run = run_interrupted_at(*code, before);
        EXPECT_EQ(run.outcome.error_kind, "Interrupted");
        if (run.instructions == before) continue;
        ++inside_try;
        EXPECT_EQ(run.instructions, before + finally_length);
        // Each round prints "in", then its number from the finally: the interrupted round's too.
        const std::vector<std::string>& lines = run.outcome.output;
        ASSERT_EQ(lines.size() % 2, 0u) << "the interrupted round's finally printed";
        EXPECT_EQ(lines.back(), std::to_string(lines.size() / 2 - 1));
    }
    // The try's body between SetupFinally and PopHandler, in each of the rounds begun.
    EXPECT_GE(inside_try, 4u);
}

}  // namespace returns_into_callers_test
}  // namespace programs_test
