// Frames a plain return leaves parked above the frame below it, taken again by the next plain
// call from there, against the instruction-by-instruction run that the profile forces: whatever
// road the next frame takes (another callee shape, a general call on top of the parked frames, a
// nested run, an error that unwinds through them, a depth limit, an interrupt, growth of
// the arena), the results, errors, records, the pool and the function table must agree, every
// count must come back (the fixture), and the pool must stay within its limit once the parked
// frames went back to it.
#include "grouped_call_runs.h"

#include <cstdint>
#include <string>

namespace programs_test {
namespace parked_frames_test {

class ParkedFramesTest : public ProgramTest {};

// The parts the cases share: callees of one to six locals, one with a default (the general
// call), a recursion, and a function that fails at a given depth.
const char* const kCallees =
    "one = (x) => { x }\n"
    "six = (a) => {\n  b = a + 1\n  c = [a, b]\n  d = len(c)\n  e = str(a)\n  f = d + b\n  f + len(e)\n}\n"
    "dflt = (a, b = 2) => { a * b }\n"
    "down = (n) => {\n  if n == 0 { return 0 }\n  down(n - 1) + 1\n}\n"
    "fail_at = (n) => {\n  if n == 0 { return [1][n + 5] }\n  fail_at(n - 1) + 1\n}\n";

TEST_F(ParkedFramesTest, every_road_after_a_parked_frame_agrees_with_the_stepped_run) {
    const ProgramRow cases[] = {
        {"callees of more and fewer locals take the parked frame in turn",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + one(i) + six(i) + one(i)\n    i = i + 1\n  }\n  t\n}\n"
         "run(30)\n",
         "1445"},
        {"a general call placed on top of the parked frame",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    t = t + one(i) + dflt(i) + one(i) + dflt(i, b = 3)\n"
         "    i = i + 1\n  }\n  t\n}\nrun(20)\n",
         "1330"},
        {"a deep recursion, then shallow calls, then deeper again",
         "r = [down(300), one(4), down(3), six(2), down(600)]\nstr(r)\n", "[300, 4, 3, 6, 600]"},
        {"a recursion of two callees",
         "fib = (n) => {\n  if n < 2 { return one(n) }\n  fib(n - 1) + fib(n - 2)\n}\nfib(14)\n", "377"},
        {"an error deep down, caught two frames above the module",
         "k = (n) => {\n  try { return fail_at(n) } except { e: IndexError => { return -1 } }\n}\n"
         "t = 0\ni = 0\nwhile i < 5 {\n  t = t + k(i * 7) + down(i) + one(i)\n  i = i + 1\n}\nt\n",
         "15"},
        {"an uncaught error deep down after parked frames", "a = down(40) + one(2)\nfail_at(25)\n", "", {}, "IndexError"},
        {"a closure and a function made in a reused frame",
         "mk = (k) => { (x) => { x + k } }\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 6 {\n    add = mk(i)\n    t = t + add(one(i)) + one(i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun()\n",
         "45"},
        {"a callee whose stack grows the arena",
         "wide = (x) => { len([x, x, x, x, x, x, x, x, x, x] * 500) }\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 3 {\n    t = t + one(i) + down(200) + wide(i) + one(i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun()\n",
         "15606"},
        {"counted arguments given back by a parked frame's next use",
         "keep = (s, l) => { len(s) + len(l) }\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 8 {\n    t = t + keep(str(i) * 3, [i, [i]]) + one(i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun()\n",
         "68"},
    };
    for (const ProgramRow& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = std::string(kCallees) + c.source;
        expect_agreed_outcome(source, c.result, c.error_kind);
        EXPECT_LE(agreed(source).pooled, morvel::vm::FramePool{}.limit);
    }
}

// What the plain entries leave to the loop on a reused frame: the ip (the loop starts the callee
// past its idle block from the code's start pointer and writes the ip back before any step reads
// it) and the arena's growth, reached out of line. Each row first leaves a deeper stack and a
// later ip in the parked frames (`deep`), then starts other codes on them whose first steps read
// those fields: a step out of line, an error with its position and records, calls that grow the
// arena from reused frames (method calls that do: tests/programs/functions/reused_frames_grow_the_arena.mrv).
TEST_F(ParkedFramesTest, a_reused_frames_first_steps_see_what_the_loop_wrote_back) {
    const char* const deep = "deep = (a) => { len([a, a, a, a, a, a, a, a, [a, a, a, a]]) + one(a) }\n";
    const ProgramRow cases[] = {
        {"a first step out of line, codes with and without an idle block in turn",
         "first = (s) => { len(str(s)) }\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 6 {\n    t = t + deep(i) + first([i, i]) + six(i) + first(i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun()\n",
         "150"},
        {"an error at a reused callee's first steps",
         "bad = (x) => { [x][x] }\n"
         "run = () => {\n  t = 0\n  i = 0\n  while i < 3 {\n    t = t + deep(i) + one(i)\n    i = i + 1\n  }\n"
         "  bad(t)\n}\nrun()\n",
         "", {}, "IndexError"},
        {"plain calls from reused frames that grow the arena, deeper each round",
         "run = () => {\n  t = 0\n  i = 1\n  while i < 5 {\n    t = t + deep(i) + down(i * 150) + one(i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun()\n",
         "1556"},
    };
    for (const ProgramRow& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = std::string(kCallees) + deep + c.source;
        expect_agreed_outcome(source, c.result, c.error_kind);
        EXPECT_LE(agreed(source).pooled, morvel::vm::FramePool{}.limit);
    }
    // The periodic check at each of the first instructions of the first row's run.
    expect_interrupt_at_each_instruction(std::string(kCallees) + deep +
                                             "first = (s) => { len(str(s)) }\n"
                                             "run = () => {\n  t = 0\n  i = 0\n  while i < 3 {\n"
                                             "    t = t + deep(i) + first(i) + six(i)\n    i = i + 1\n  }\n  t\n}\nrun()\n",
                                         160);
}

// Keys that max and min run on the running VM (a nested run, whose base frame is placed on top of
// the parked frames and whose callees park above it); the stepped run has no such nested run in
// this host, so these are checked on their own, the fixture checking the counts.
TEST_F(ParkedFramesTest, keys_a_builtin_runs_call_plain_callees_above_parked_frames) {
    const ProgramRow rows[] = {
        {"keys a builtin runs call plain callees, from a parked frame",
         "key = (v) => { one(0 - v) + down(v % 4) }\n"
         "run = () => {\n  x = one(1)\n  a = max([5, 2, 9, 1, 7], key=key)\n  b = min([5, 2, 9, 1, 7], key=key)\n"
         "  str([a, b, one(x)])\n}\nrun()\n",
         "[2, 9, 1]"},
        {"a builtin's callback into a recursion",
         "run = () => {\n  m = min([3, 20, 1], key=(v) => { 0 - down(v) - one(v) })\n  m + down(2)\n}\nrun()\n",
         "22"},
        {"a key's parked frame taken next by plain callees that return through a caught error",
         "guarded = (x) => {\n  try { return [x][5] } except { e: IndexError => { return x + one(1) } }\n}\n"
         "run = () => {\n  a = max([3, 1, 2], key=one)\n  b = guarded(a)\n  c = min([3, 1, 2], key=guarded)\n"
         "  d = guarded(c) + max([4, 6], key=(v) => { guarded(v) })\n  str([a, b, c, d])\n}\nrun()\n",
         "[3, 4, 1, 8]"},
    };
    for (const ProgramRow& row : rows) {
        const std::string source = std::string(kCallees) + row.source;
        ProgramRow with_callees = row;
        with_callees.source = source.c_str();
        expect_program(with_callees);
    }
}

// The plain return gives back a finished frame's counted words: each kind of counted word, in
// each local (three arguments and a local of the callee's own), and beside a `for` loop's
// iterator left on the stack when the body returns, once a round on a frame that is parked and taken
// again. A word kept or given back twice shows in the counts (the fixture), the live functions
// and structs, or the results against the stepped run.
TEST_F(ParkedFramesTest, every_counted_word_kind_anywhere_in_the_frame_is_given_back_once) {
    struct Kind {
        const char* what;
        const char* word;  // an expression of `n`, the round or a small int
    };
    const Kind kinds[] = {
        {"a big int", "2 ** 80 + n"},
        {"a string", "str(n) * 3"},
        {"a list", "[n, [n]]"},
        {"a function word", "one"},
        {"a struct", "Box(2 ** 70 + n)"},
    };
    // Where the word goes: the three arguments and the callee's local `d`; -1 every position.
    const int positions[] = {0, 1, 2, 3, -1};
    for (const Kind& kind : kinds) {
        for (int position : positions) {
            auto at = [&](int p) { return position == p || position < 0 ? std::string(kind.word) : std::string("n"); };
            const std::string source =
                std::string(kCallees) + "struct Box { n }\n" +
                "hold = (a, b, c) => {\n  n = 7\n  d = " + at(3) + "\n  e = 1\n  e + one(e)\n}\n" +
                "walk = (a) => {\n  for x in range(2) { return one(2) }\n  0\n}\n"
                "run = () => {\n  t = 0\n  n = 0\n  while n < 5 {\n"
                "    t = t + hold(" + at(0) + ", " + at(1) + ", " + at(2) + ") + walk(" + kind.word + ") + one(n)\n"
                "    n = n + 1\n  }\n  t\n}\nrun()\n";
            SCOPED_TRACE(std::string(kind.what) + " at " + std::to_string(position) + ":\n" + source);
            const GroupRun run = agreed(source);
            EXPECT_EQ(run.outcome.result, "30");
            EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
            // The stepped run returns through the same release, so its count is no witness.
            EXPECT_EQ(run.live_structs, 0u) << "no struct outlives the run";
        }
    }
}

// Each writer that can leave a counted word in a frame the plain return finishes: an argument, a
// StoreLocal, a local's sum stored back, a block's restored copy, a `for` loop's iterator on the
// stack, a pattern's binding and an exception caught into a local, each with a counted word of
// each kind (`W` in the callee and its call) in a callee called once a round from a loop (its
// frame parked and taken again). A word kept shows as a struct outliving the run; a word given
// back twice in the counts (the fixture) or against the stepped run.
TEST_F(ParkedFramesTest, a_counted_word_from_each_writer_is_given_back_once_by_the_plain_return) {
    struct Writer {
        const char* what;
        const char* callee;  // `f`, answering n + 1
        const char* call;    // f's call in the loop
    };
    const Writer writers[] = {
        {"an argument", "f = (w, n) => { n + 1 }\n", "f(W, n)"},
        {"a store to a local", "f = (n) => {\n  d = W\n  e = 0\n  n + 1\n}\n", "f(n)"},
        {"a local's sum stored back past the small ints",
         "f = (n) => {\n  d = 2 ** 62 + n\n  d = d + 1\n  e = W\n  n + 1\n}\n", "f(n)"},
        {"a block's copies when the body returns inside it",
         "f = (n) => {\n  i = 0\n  while i < 3 {\n    e = W\n    if i == 1 { return n + 1 }\n"
         "    i = i + 1\n  }\n  0\n}\n",
         "f(n)"},
        {"a loop's iterator and item",
         "f = (n) => {\n  for x in range(2 ** 70, 2 ** 70 + 2) {\n    d = W\n    return n + 1\n  }\n  0\n}\n", "f(n)"},
        {"a pattern's binding",
         "f = (n) => {\n  match W {\n    a if n >= 0 => { return n + 1 }\n    _ => { 0 }\n  }\n}\n", "f(n)"},
        {"an exception caught into a local",
         "f = (n) => {\n  k = W\n  try { k = [n][5] } except { e: IndexError => { k = e } }\n  n + 1\n}\n", "f(n)"},
    };
    const char* const words[] = {"2 ** 80 + n", "str(n) * 3", "Box(2 ** 70 + n)", "one"};
    auto with_word = [](std::string text, const std::string& word) {
        for (std::size_t at = text.find('W'); at != std::string::npos; at = text.find('W', at + word.size()))
            text.replace(at, 1, word);
        return text;
    };
    for (const Writer& writer : writers) {
        for (const char* word : words) {
            const std::string source =
                std::string(kCallees) + "struct Box { n }\n" + with_word(writer.callee, word) +
                "run = () => {\n  t = 0\n  n = 0\n  while n < 6 {\n    t = t + " + with_word(writer.call, word) +
                " + one(n)\n    n = n + 1\n  }\n  t\n}\nrun()\n";
            SCOPED_TRACE(std::string(writer.what) + ", " + word + ":\n" + source);
            const GroupRun run = agreed(source);
            EXPECT_EQ(run.outcome.result, "36");
            EXPECT_EQ(run.outcome.error_kind, "") << run.outcome.error_text;
            EXPECT_EQ(run.live_structs, 0u) << "no struct outlives the run";
        }
    }
}

TEST_F(ParkedFramesTest, depth_limits_stop_both_runs_at_the_same_call_after_parked_frames) {
    // Frames parked by a shallow run first, then the recursion up to the limit.
    const std::string sources[] = {
        "down = (n) => {\n  if n == 0 { return 0 }\n  down(n - 1) + 1\n}\nwarm = down(3) + down(1)\ndown(100)\n",
        "one = (x) => { x }\n"
        "down = (n) => {\n  if n == 0 { return 0 }\n  m = one(n) - 1\n  down(m) + one(1)\n}\ndown(100)\n",
    };
    expect_depth_limits_agree(sources);
}

TEST_F(ParkedFramesTest, an_interrupt_anywhere_among_parked_frames_stops_the_run_there) {
    // The periodic check falls inside callees, right after returns and in a recursion.
    expect_interrupt_at_each_instruction(
        "one = (x) => { x }\n"
        "down = (n) => {\n  if n == 0 { return one(0) }\n  down(n - 1) + 1\n}\n"
        "run = (n) => {\n  i = 0\n  while i < n {\n    one(i)\n    down(3)\n    i = i + 1\n  }\n  i\n}\n"
        "run(10)\n",
        150);
}

}  // namespace parked_frames_test
}  // namespace programs_test
