// A call group whose arguments own no count, of code that binds no local, starts a frame that owns
// no count (kQuietCallMarks); its plain return gives nothing back. Here: which code makes such
// frames, and that programs whose callees take that road with and without counted words (texts,
// lists, closures, struct instances, big integers as arguments, words left on the stack, a body
// that binds, a callee whose name goes while it runs, errors and finally blocks on the way out)
// agree with the stepped run, the pool, the function table and the live structs equal and every
// count back (the fixture).
#include "grouped_call_runs.h"

#include "bytecode/code_object.h"
#include "bytecode/code_verifier.h"

#include <functional>
#include <string>

namespace programs_test {
namespace quiet_returns_test {

class QuietReturnsTest : public ProgramTest {};

// The nested code named `name` among the module's constants.
morvel::compiler::CodeRef nested_named(const morvel::compiler::CodeObject& module, const std::string& name) {
    for (morvel::values::Value constant : module.constants()) {
        morvel::compiler::CodeRef nested = morvel::compiler::nested_code_of(constant);
        if (nested && nested->name() == name) return nested;
    }
    return {};
}

TEST_F(QuietReturnsTest, only_code_that_writes_no_local_and_opens_no_block_binds_no_local) {
    struct Row {
        const char* name;
        const char* source;
        bool binds_no_local;
    };
    const Row rows[] = {
        {"same", "same = (x) => { x }\n", true},
        {"none", "none = () => { None }\n", true},
        {"fib", "fib = (n) => {\n  if n < 2 { return n }\n  fib(n - 1) + fib(n - 2)\n}\n", true},
        {"pick", "pick = (a, b) => { if a < b { a } else { [a, b][1] } }\n", true},
        {"stores", "stores = (x) => {\n  x = x + 1\n  x\n}\n", false},
        {"binds", "binds = (x) => {\n  y = x\n  y\n}\n", false},
        {"loops", "loops = (x) => {\n  while x > 0 {\n    x = x - 1\n  }\n  x\n}\n", false},
        {"guards", "guards = (x) => {\n  try { return x } finally { print(1) }\n}\n", false},
        {"makes", "makes = (x) => { (y) => { x + y } }\n", false},
        {"tail", "same = (x) => { x }\ntail = (x) => { same(x) }\n", false},
        {"inner", "inner = (x) => {\n  if x > 0 {\n    y = x\n    return y\n  }\n  0\n}\n", false},
        // The run form's body-end groups rely on it: the depth analysis is not told a struct's
        // defaults, so code that defines one may hold such a group at any depth.
        {"defines", "defines = (x) => {\n  struct P {\n    a\n  }\n  P(x).a\n}\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        auto module = compile_source(row.source);
        ASSERT_TRUE(module.ok()) << module.error();
        const morvel::compiler::CodeRef code = nested_named(**module, row.name);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->binds_no_local(), row.binds_no_local);
    }
}

// Callees that bind no local, and two that do; each is called below with every kind of argument.
const char* const kQuietCallees =
    "same = (x) => { x }\n"
    "none = () => { None }\n"
    "first = (a, b) => { a }\n"
    "second = (a, b) => { b }\n"
    "item = (xs, i) => { xs[i] }\n"
    "sum = (x) => { x + 1 }\n"
    "early = (x) => {\n  if x == 3 { return x }\n  x\n}\n"
    "texted = (x) => { str(x) }\n"
    // A return from inside a sum: the text made first is still on the stack.
    "left = (x, c) => { str(x) + if c { return x } else { \"z\" } }\n"
    "fib = (n) => {\n  if n < 2 { return n }\n  fib(n - 1) + fib(n - 2)\n}\n"
    "stores = (x) => {\n  x = [x]\n  0\n}\n"
    "binds = (x) => {\n  y = str(x)\n  x\n}\n"
    "struct Pair {\n  a\n  b\n}\n";

TEST_F(QuietReturnsTest, calls_of_quiet_callees_agree_with_the_stepped_run_with_counts_balanced) {
    const AgreedCase cases[] = {
        {"small ints, None and sums, dropped and kept",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    same(i)\n    none()\n    first(i, i)\n"
         "    t = t + same(i) + sum(i) + early(i) + second(i, 2) + first(i - 1, i + 1)\n    i = i + 1\n  }\n  t\n}\nrun(10)\n",
         "200"},
        {"texts, lists, closures, structs and big integers as arguments, then ints through the same callees",
         "run = (n) => {\n  i = 0\n  t = 0\n  s = \"ab\"\n  xs = [1, [2]]\n  f = (y) => { y * 2 }\n"
         "  p = Pair(1, 2)\n  b = 2 ** 80\n  while i < n {\n    same(s)\n    same(xs)\n    same(f)\n    same(p)\n"
         "    same(b)\n    first(s, i)\n    second(i, xs)\n    t = t + len(same(s)) + len(first(xs, i)) + same(f)(i)\n"
         "    t = t + same(p).b + (same(b) - b) + item(xs, 0) + item([i, s], 0)\n    same(i)\n    first(i, i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun(6)\n",
         "87"},
        {"the only holder of an argument is the callee's frame",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    same([i, str(i)])\n    t = t + len(same(str(i)))\n"
         "    first(Pair(i, [i]), 0)\n    i = i + 1\n  }\n  t\n}\nrun(12)\n",
         "14"},
        {"a result that owns a count made in a quiet callee",
         "run = (n) => {\n  i = 0\n  t = \"\"\n  while i < n {\n    texted(i)\n    t = t + texted(i)\n"
         "    i = i + 1\n  }\n  t\n}\nrun(5)\n",
         "01234"},
        {"a return with a text left on the callee's stack",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    left(i, i % 2 == 0)\n"
         "    t = t + len(str(left(i, i % 2 == 0)))\n    i = i + 1\n  }\n  t\n}\nrun(6)\n",
         "9"},
        {"callees that bind, between quiet ones",
         "run = (n) => {\n  i = 0\n  while i < n {\n    stores(i)\n    same(i)\n    binds(i)\n    same(i)\n"
         "    stores(\"a\")\n    i = i + 1\n  }\n  i\n}\nrun(8)\n",
         "8"},
        {"a recursion of quiet frames", "fib(15)\n", "610"},
        {"an error in a quiet callee, caught by its caller",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n"
         "    try { t = t + item([1, 2], i) } except { e: IndexError => { t = t + 10 } }\n    i = i + 1\n  }\n"
         "  t\n}\nrun(4)\n",
         "23"},
        {"an error in a quiet callee through a finally block", 
         "run = (n) => {\n  t = [0]\n  try { item([n], 5) } finally { t = [1] }\n  t\n}\nrun(3)\n", "",
         "IndexError"},
        {"a quiet callee returning inside a try of its caller's finally",
         "run = (n) => {\n  try { return same(n) + first(n, [n]) } finally { same([n]) }\n}\nrun(4)\n", "8"},
    };
    expect_cases_agree(cases, kQuietCallees);
}

// The nested codes of `code`, `code` first, depth first.
void each_code(const morvel::compiler::CodeObject& code, const std::function<void(const morvel::compiler::CodeObject&)>& visit) {
    visit(code);
    for (morvel::values::Value constant : code.constants()) {
        if (morvel::compiler::CodeRef nested = morvel::compiler::nested_code_of(constant)) each_code(*nested, visit);
    }
}

// Callees that bind no local and return from inside an expression, words of their own still on
// the stack below the result, which a quiet return must give back.
const char* const kReturnsInsideExpressions =
    "left = (x, c) => { str(x) + if c { return x } else { \"z\" } }\n"
    "listed = (x, c) => { [x, if c { return x } else { 2 }] }\n"
    "summed = (x, c) => { 1 + if c { return x + 1 } else { 2 } }\n"
    "constant = (x, c) => { [x, if c { return 7 } else { 2 }] }\n"
    "same = (x) => { x }\n";

// A quiet frame's return from a body-end group of three tests no words left on its stack: the
// run form makes such a group only where the verified depth leaves none (the run form's own
// tests give it code where it does not). Every one the compiler's code holds stands there.
TEST_F(QuietReturnsTest, body_end_groups_of_compiled_code_stand_where_the_stack_is_left_empty) {
    using morvel::compiler::InternalOp;
    auto module = compile_source(std::string(kReturnsInsideExpressions) + kQuietCallees);
    ASSERT_TRUE(module.ok()) << module.error();
    size_t groups = 0;
    each_code(**module, [&](const morvel::compiler::CodeObject& code) {
        // The module's code defines a struct, whose defaults the analysis is not told.
        if (&code == &**module) return;
        const auto depths = morvel::compiler::stack_depths(code.bytecode());
        ASSERT_TRUE(depths) << code.name();
        for (size_t at = 0; at < code.bytecode().size(); ++at) {
            const auto byte = static_cast<uint8_t>(code.run_code()[at].op);
            if (byte == static_cast<uint8_t>(InternalOp::LocalBlockReturn) ||
                byte == static_cast<uint8_t>(InternalOp::ConstBlockReturn)) {
                EXPECT_EQ((*depths)[at], 0u) << code.name() << " at " << at;
                ++groups;
            } else if (byte == static_cast<uint8_t>(InternalOp::AddBlockReturn)) {
                EXPECT_EQ((*depths)[at], 2u) << code.name() << " at " << at;
                ++groups;
            }
        }
    });
    EXPECT_GE(groups, 4u);
}

TEST_F(QuietReturnsTest, quiet_callees_returning_inside_an_expression_agree_with_the_stepped_run) {
    const AgreedCase cases[] = {
        {"dropped and kept, each way out",
         "run = (n) => {\n  i = 0\n  t = 0\n  while i < n {\n    c = i % 2 == 0\n    left(i, c)\n    listed(i, c)\n"
         "    summed(i, c)\n    constant(i, c)\n    same(i)\n    t = t + len(str(left(i, c))) + len(str(listed(i, c)))"
         " + summed(i, c) + len(str(constant(i, c))) + same(i)\n    i = i + 1\n  }\n  t\n}\nrun(6)\n",
         "84"},
    };
    expect_cases_agree(cases, kReturnsInsideExpressions);
}

// A quiet callee's name stored over while it runs: the table gives its frame the count the name
// held (frame_claim_borrowed), which its return then gives back, so the closure and what it
// captured go there and not before.
TEST_F(QuietReturnsTest, a_callee_whose_name_goes_while_it_runs_gives_its_word_back_at_its_return) {
    const AgreedCase cases[] = {
        // No call of the host's between the store and the return, which would write the records.
        {"the captured name stored over by a deeper call",
         "make_caller = (f) => { (n) => {\n  if n > 0 {\n    r = 0\n    i = 0\n    while i < 3 {\n"
         "      r = r + f(n, i)\n      i = i + 1\n    }\n    r\n  } else {\n    f = 0\n    0\n  }\n} }\n"
         "wrap = (held) => { (n, x) => { if x == 2 { c(n - 1) + x } else { held[0] + x } } }\n"
         "c = make_caller(wrap([1, 2, 3]))\nrun = () => {\n  r = c(1)\n  r\n}\nrun()\n",
         "5"},
        {"the module name stored over by the callee's own call",
         "g = (x) => {\n  drop()\n  x\n}\ndrop = () => {\n  g = 0\n  0\n}\nrun = (n) => { g(n) }\nrun(5)\n", "5"},
    };
    expect_cases_agree(cases);
}

}  // namespace quiet_returns_test
}  // namespace programs_test
