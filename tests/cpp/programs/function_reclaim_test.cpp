// Function values made in loops: the function table keeps only the entries something still
// holds, so a loop that makes a closure every round runs in a table of constant size, while the
// closures a program keeps (a returned value, a sibling's binding, a later round's capture)
// stay callable. The table is looked at once the run is over and the host still holds its
// globals. Holders on the Python side (lists, dicts, Python callers) are the pytest suite's.
#include "program_rows.h"

#include "runtime/function_table.h"

#include <string>
#include <utility>

namespace programs_test {
namespace {

struct ReclaimRow {
    const char* label;
    const char* source;
    const char* result;
    size_t live;        // entries still held once the run is over (by the host's globals)
    size_t max_slots;   // slots the table ever needed
};

using FunctionReclaim = ProgramTest;

// Rounds of the rows that make closures in a loop. A slot given back, and taken again, each
// round for more rounds than a 16-bit count tells apart is the fault these rows are after, so
// under the sanitizers they make 70000 closures (still past 65536; a million rounds at module
// level, then 100000 a row, were most of this binary's time there), and a fault in giving one
// back (a freed closure still reached, a slot handed out twice) shows in the first rounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kReclaimRounds = 70000;
constexpr long kModuleLevelRounds = 70000;
#else
constexpr long kReclaimRounds = 100000;
constexpr long kModuleLevelRounds = 1000000;
#endif

struct RoundsRow {
    const char* label;
    const char* source;   // "ROUNDS" stands for the round count
    long rounds;
    long result;
    size_t live;
    size_t max_slots;
};

std::string reclaim_source(const char* source, long rounds) {
    std::string text = source;
    const std::string mark = "ROUNDS";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), std::to_string(rounds));
    }
    return text;
}

// Rounds among 0..rounds-1 that are even, and odd.
long even_rounds(long rounds) { return (rounds + 1) / 2; }
long odd_rounds(long rounds) { return rounds / 2; }

TEST_F(FunctionReclaim, loops_that_make_functions_keep_the_table_small) {
    const long n = kReclaimRounds;
    // max(range(3), key = (v + i) % 3) is the v whose key is 2: 2, 1, 0 as i % 3 is 0, 1, 2.
    long key_sum = 0;
    for (long i = 0; i < n; ++i) key_sum += 2 - i % 3;
    const RoundsRow rows[] = {
        {"a closure a round at module level", "f = None\nfor i in range(ROUNDS) { f = (x) => { x + i } }\nf(1)",
         kModuleLevelRounds, kModuleLevelRounds, 1, 3},
        {"a closure a round in a function body",
         "run = (n) => {\n  f = None\n  for i in range(n) { f = (x) => { x + i } }\n  f(1)\n}\nrun(ROUNDS)", n, n, 1, 4},
        {"an anonymous closure handed to a function each round",
         "apply = (g, x) => { g(x) }\nt = 0\nfor i in range(ROUNDS) { t = t + apply((x) => { x + i }, 1) }\nt",
         n, n * (n + 1) / 2, 1, 4},
        {"a recursive local function a round",
         "run = (n) => {\n  t = 0\n  for i in range(n) {\n    fact = (k) => { if k <= 1 { 1 } else { k * fact(k - 1) } }\n"
         "    t = t + fact(4)\n  }\n  t\n}\nrun(ROUNDS)",
         n, 24 * n, 1, 5},
        {"two functions of a block calling each other, made each round",
         "run = (n) => {\n  t = 0\n  for i in range(n) {\n    ev = (k) => { if k == 0 { 1 } else { od(k - 1) } }\n"
         "    od = (k) => { if k == 0 { 0 } else { ev(k - 1) } }\n    t = t + ev(i % 4)\n  }\n  t\n}\nrun(ROUNDS)",
         n, even_rounds(n), 1, 8},
        {"three functions of a block, each calling the next, made each round",
         "run = (n) => {\n  t = 0\n  for i in range(n) {\n    a = (k) => { b(k) + 1 }\n    b = (k) => { c(k) * 2 }\n"
         "    c = (k) => { k + i }\n    t = t + a(1)\n  }\n  t\n}\nrun(ROUNDS)",
         10000, 100020000, 1, 12},
        {"two global functions read through a third name that a loop rebinds each round",
         "inc = (v) => { v + 1 }\ndec = (v) => { v - 1 }\nop = inc\nt = 0\nfor i in range(ROUNDS) {\n"
         "  t = t + op(1)\n  if i % 2 == 0 { op = dec } else { op = inc }\n}\nt",
         n, 2 * even_rounds(n), 2, 2},
        {"a key closure a round, its keys computed on the running VM",
         "t = 0\nfor i in range(ROUNDS) { t = t + max(range(3), key = (v) => { (v + i) % 3 }) }\nt", n, key_sum, 0, 3},
        {"a key a round reading a builtin and the round's value",
         "t = 0\nfor i in range(ROUNDS) {\n  s = max([\"ccc\", \"a\", \"bb\"], key = (w) => { len(w) + i })\n"
         "  t = t + len(s)\n}\nt",
         n, 3 * n, 0, 3},
        {"a key closure a round that fails every other round",
         "t = 0\nfor i in range(ROUNDS) {\n  try { t = t + min(range(2), key = (v) => { 1 / (v + i % 2) }) }"
         " except { e: ZeroDivisionError => { t = t + 10 } }\n}\nt",
         n, 10 * even_rounds(n) + odd_rounds(n), 0, 3},
        {"a key a round whose function rebinds a global function",
         "inc = (v) => { v + 1 }\ndec = (v) => { v - 1 }\nop = inc\nn = 0\nflip = () => {\n  n = n + 1\n"
         "  if n % 2 == 1 { op = dec } else { op = inc }\n  0\n}\nt = 0\nfor i in range(ROUNDS) {\n"
         "  max([1], key = (x) => { flip() })\n  t = t + op(1)\n}\nt",
         20000, 20000, 3, 6},
        // Called by name with a local argument, the callee runs without a count of its own while
        // the name holds one; each call stores over the name, so each round's closure ends at
        // its return.
        {"a closure called by name that binds the name to the next round's closure",
         "make = (k) => { (x) => { drop(k)\n  x + k } }\nf = make(0)\ndrop = (k) => { f = make(k + 1)\n  0 }\n"
         "run = (n) => {\n  t = 0\n  i = 0\n  while i < n {\n    t = t + f(i)\n    i = i + 1\n  }\n  t\n}\nrun(ROUNDS)",
         n, n * (n - 1), 4, 6},
        {"a key a round calling by name a closure that binds the name to the next one",
         "make = (k) => { (x) => { drop(k)\n  x + k * 0 } }\nf = make(0)\ndrop = (k) => { f = make(k + 1)\n  0 }\n"
         "t = 0\nfor i in range(ROUNDS) { t = t + max(range(3), key = (v) => { f(v) }) }\nt",
         n, 2 * n, 3, 6},
    };
    for (const RoundsRow& row : rows) {
        SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(row.rounds) + " rounds");
        const std::string source = reclaim_source(row.source, row.rounds);
        auto code = compile_source(source);
        ASSERT_TRUE(code.ok()) << code.error();
        morvel::vm::VM vm;
        ProgramHost host;
        ProgramOutcome outcome = run_code(vm, host, *code);
        EXPECT_EQ(outcome.error_text, "");
        EXPECT_EQ(outcome.result, std::to_string(row.result));
        EXPECT_EQ(vm.functions().live(), row.live);
        EXPECT_LE(vm.functions().size(), row.max_slots);
    }
}

// Runs the row on `vm`: its result, and the table once the run is over.
void expect_reclaimed_on(morvel::vm::VM& vm, const ReclaimRow& row) {
    SCOPED_TRACE(row.label);
    auto code = compile_source(row.source);
    ASSERT_TRUE(code.ok()) << code.error();
    ProgramHost host;
    ProgramOutcome outcome = run_code(vm, host, *code);
    EXPECT_EQ(outcome.error_text, "");
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(vm.functions().live(), row.live);
    EXPECT_LE(vm.functions().size(), row.max_slots);
}

// Runs each row on a VM of its own.
template <size_t N>
void expect_reclaimed(const ReclaimRow (&rows)[N]) {
    for (const ReclaimRow& row : rows) {
        morvel::vm::VM vm;
        expect_reclaimed_on(vm, row);
    }
}

TEST_F(FunctionReclaim, functions_something_still_holds_stay_callable) {
    const ReclaimRow rows[] = {
        {"a closure returned from the function that made it",
         "make = (n) => { (x) => { x + n } }\nadd = make(3)\nmake = None\nadd(4)", "7", 1, 2},
        {"closures that captured the closure of the round before keep the whole chain",
         "run = () => {\n  prev = 0\n  cur = 0\n  for i in range(1000) {\n    cur = prev\n"
         "    prev = (x) => { if i == 0 { x } else { cur(x + 1) } }\n  }\n  prev(0)\n}\nrun()",
         "999", 1, 1003},
        {"a function whose sibling is held only through their group",
         "outer = () => {\n  f = () => { g() + 1 }\n  g = () => { 41 }\n  f\n}\nh = outer()\nouter = None\nh()", "42", 2, 3},
    };
    expect_reclaimed(rows);
}

// A callee called by name with local arguments runs without a count of its own while the name
// holds one (once its call site has found it). In each program the name is a closure's captured
// one, which the closure stores over while the callee runs (the callee calls back into it in its
// third round): the callee then still reads what it captured (a text, whose block an early end
// would free), and the entry ends once its last frame returns.
const char* const kNameStoredOver =
    "make_caller = (f) => { (n) => {\n  if n > 0 {\n    r = 0\n    i = 0\n    while i < ROUNDS {\n"
    "      r = r + f(n, i)\n      i = i + 1\n    }\n    r\n  } else {\n    f = REPLACEMENT\n    0\n  }\n} }\n"
    "wrap = (k) => {\n  t = str(k)\n  CALLEE\n}\nc = make_caller(wrap(10))\nrun = () => {\n  r = RUN\n  r\n}\nrun()";
const char* const kPlainCallee =
    "(n, x) => {\n    r = if x == 2 { c(n - 1) } else { 0 }\n    RESULT\n  }";

std::string name_stored_over(const char* replacement, const char* rounds, const char* run,
                             const char* result = "x + int(t) + r", const char* callee = kPlainCallee) {
    std::string source = kNameStoredOver;
    const std::pair<std::string, std::string> parts[] = {
        {"CALLEE", callee}, {"REPLACEMENT", replacement}, {"ROUNDS", rounds}, {"RUN", run}, {"RESULT", result}};
    for (const auto& [mark, text] : parts) {
        if (const size_t at = source.find(mark); at != std::string::npos) source.replace(at, mark.size(), text);
    }
    return source;
}

TEST_F(FunctionReclaim, a_callee_whose_name_goes_while_it_runs_ends_at_its_return) {
    const std::string sources[] = {
        name_stored_over("0", "3", "c(1)"),
        name_stored_over("wrap(20)", "4", "c(1)"),
        name_stored_over("0", "3", "c(3)"),
        name_stored_over("0", "3", "0\n  try { r = c(1) } except { e: ZeroDivisionError => { r = 7 } }",
                         "(x + int(t) + r) / (2 - x)"),
        name_stored_over("0", "3", "max([3, 1, 2], key = (v) => { if v == 1 { c(1) } else { v } })"),
        // Two functions of a block: the one the name held runs while the other one stores.
        name_stored_over("0", "3", "c(1)", "x",
                         "ev = (n, x) => { if x == 2 { od(n, x) } else { x + int(t) } }\n"
                         "  od = (n, x) => { c(n - 1) + x + int(t) }\n  ev"),
    };
    // The rounds give 10 + 11 + (12 + c(n - 1)) at each level; the replacement's round 23.
    const ReclaimRow rows[] = {
        {"the name stored over with a number", sources[0].c_str(), "33", 4, 5},
        {"the name bound to another closure, which the next round calls", sources[1].c_str(), "56", 5, 6},
        {"a recursion through the closure, the deepest level storing", sources[2].c_str(), "99", 4, 5},
        {"the callee failing after the name went, caught by the run", sources[3].c_str(), "7", 4, 5},
        {"a key calling the closure that stores", sources[4].c_str(), "1", 4, 6},
        {"a function of a block whose sibling stores over its name", sources[5].c_str(), "33", 4, 6},
    };
    expect_reclaimed(rows);
}

// Borrowers of one callee at several depths, some placed after a recursion deep enough to grow
// the frames' array (600 levels of `c`): the name's store ends the callee's count while they run,
// and each still reads its captured text after it. Level 9 calls no deeper.
const char* const kBorrowedAtDepths =
    "make_caller = (f) => { (n, depth) => {\n  if depth > 0 { return c(n, depth - 1) + 0 }\n"
    "  if n > 0 {\n    r = 0\n    i = 0\n    while i < 3 {\n      r = r + f(n, i)\n      i = i + 1\n    }\n"
    "    r\n  } else {\n    f = 0\n    0\n  }\n} }\n"
    "wrap = (k) => {\n  t = str(k)\n"
    "  (n, x) => {\n    r = if x == 2 { if n < 9 { c(n - 1, DEPTH) } else { 0 } } else { 0 }\n"
    "    x + int(t) + r\n  }\n}\nc = make_caller(wrap(10))\nrun = () => {\n  r = RUN\n  r\n}\nrun()";

TEST_F(FunctionReclaim, a_callee_borrowed_at_several_depths_ends_at_its_last_return) {
    struct DepthsRow {
        const char* label;
        const char* depth;
        const char* run;
    };
    const DepthsRow rows[] = {
        {"borrowed at the bottom and near the top, the name stored over above both", "600", "c(2, 0)"},
        {"borrowed near the top, then at the bottom, the name stored over at the bottom", "0",
         "c(9, 600) + c(1, 0)"},
    };
    for (const DepthsRow& row : rows) {
        std::string source = kBorrowedAtDepths;
        for (const auto& [mark, text] : {std::pair<std::string, std::string>{"DEPTH", row.depth}, {"RUN", row.run}})
            source.replace(source.find(mark), mark.size(), text);
        morvel::vm::VM vm;
        // Each level of callees gives 10 + 11 + 12 and what its last round called; make_caller,
        // wrap, c and run stay, the callee ended.
        expect_reclaimed_on(vm, {row.label, source.c_str(), "66", 4, 6});
        // The climb grew the array past its first size while a borrower sat below it.
        EXPECT_GT(vm.frame_pool.arena.capacity(), 1024u);
    }
}

}  // namespace
}  // namespace programs_test