// Compiled programs that call: the host's Python builtins with print captured, lambdas with
// defaults, keywords and a variadic parameter, closures over copies of their parents' names,
// recursion, functions returning functions, errors raised inside callees, exit(), and
// tail calls that finish in one frame.
#include "program_rows.h"

namespace programs_test {
namespace {

using FunctionPrograms = ProgramTest;

TEST_F(FunctionPrograms, BuiltinsAndPrint) {
    expect_programs({
        {.label = "print joins its arguments", .source = "print(\"hello\", 1, 2.5, None, [1])", .result = "None",
         .output = {"hello 1 2.5 None [1]"}},
        {.label = "print in a loop", .source = "for c in \"ab\" { print(c) }\nprint()", .result = "None",
         .output = {"a", "b", ""}},
        {.label = "print of big integers and complex", .source = "print(2 ** 80, 1 + 2j)", .result = "None",
         .output = {"1208925819614629174706176 (1+2j)"}},
        {.label = "Python builtins",
         .source = "tuple(len([1, 2, 3]), str(12), int(\"7\"), float(\"1.5\"), abs(-3), min(3, 1, 2), max(3, 1, 2))",
         .result = "(3, '12', 7, 1.5, 3, 1, 3)"},
        {.label = "builtins with keywords and ranges as values",
         .source = "tuple(max([1, 5, 2], key=abs), len(range(2, 11, 3)), int(\"ff\", base=16))", .result = "(5, 3, 255)"},
        {.label = "a builtin's Python error", .source = "int(\"seven\")", .error_kind = "ValueError",
         .error_text = "ValueError: invalid literal for int() with base 10: 'seven'"},
        {.label = "calling a number", .source = "x = 5\nx(1)", .error_kind = "TypeError",
         .error_text = "TypeError: 'int' object is not callable"},
    });
}

TEST_F(FunctionPrograms, LambdasArgumentsAndClosures) {
    expect_programs({
        {.label = "two parameters", .source = "f = (a, b) => { a * b }\nf(3, 4)", .result = "12"},
        {.label = "defaults and keywords", .source = "g = (a, b = 10) => { a + b }\ntuple(g(1), g(1, 2), g(b = 5, a = 1))",
         .result = "(11, 3, 6)"},
        {.label = "variadic parameter", .source = "v = (first, *rest) => { tuple(first, rest) }\nv(1, 2, 3)",
         .result = "(1, [2, 3])"},
        {.label = "a function returning a function", .source = "make = (k) => { (x) => { x + k } }\nadd3 = make(3)\nadd3(4)",
         .result = "7"},
        {.label = "each closure keeps its own parent",
         .source = "make = (k) => { (x) => { x * k } }\ndouble = make(2)\ntriple = make(3)\ntuple(double(5), triple(5))",
         .result = "(10, 15)"},
        // A closure holds copies made when it was created: its writes stay in the closure.
        {.label = "a closure writing a captured name",
         .source = "counter = () => {\n  n = 0\n  inc = () => {\n    n = n + 1\n    n\n  }\n"
                   "  tuple(inc(), inc(), n)\n}\ncounter()",
         .result = "(1, 2, 0)"},
        {.label = "a function reading a module name", .source = "scale = 4\nf = (x) => { x * scale }\nf(2)", .result = "8"},
        {.label = "calls in a loop", .source = "sq = (x) => { x * x }\ntotal = 0\nfor i in range(4) { total = total + sq(i) }\ntotal",
         .result = "14"},
        {.label = "explicit return leaves early",
         .source = "first_even = (xs) => {\n  for x in xs { if x % 2 == 0 { return x } }\n  None\n}\n"
                   "tuple(first_even([1, 3, 4, 6]), first_even([1]))",
         .result = "(4, None)"},
        {.label = "a lambda calling one bound after it in the same block",
         .source = "block = () => {\n  a = () => { b() + 1 }\n  b = () => { 41 }\n  a()\n}\nblock()", .result = "42"},
        {.label = "return through finally",
         .source = "f = () => {\n  try { return 1 } finally { print(\"fin\") }\n}\nf()", .result = "1", .output = {"fin"}},
        {.label = "return from a loop through finally",
         .source = "f = () => {\n  for x in [1, 2, 3] {\n    try { if x == 2 { return x * 10 } } finally { print(\"f\", x) }\n"
                   "  }\n}\nf()",
         .result = "20", .output = {"f 1", "f 2"}},
        {.label = "a handler inside a function", .source = "g = (x) => { try { 10 // x } except { ZeroDivisionError => { -1 } } }\n"
                                                        "tuple(g(2), g(0))",
         .result = "(5, -1)"},
        {.label = "keywords in any order with defaults",
         .source = "k = (a, b = 2, c = 3) => { a * 100 + b * 10 + c }\ntuple(k(1), k(1, c = 9), k(c = 1, b = 1, a = 1))",
         .result = "(123, 129, 111)"},
        {.label = "a lambda passed to a lambda", .source = "twice = (f, x) => { f(f(x)) }\ntwice((y) => { y + 5 }, 1)",
         .result = "11"},
        {.label = "recursion", .source = "fib = (n) => { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\nfib(20)",
         .result = "6765"},
        {.label = "recursion into big integers",
         .source = "fact = (n) => { if n <= 1 { 1 } else { n * fact(n - 1) } }\nfact(25)",
         .result = "15511210043330985984000000"},
        {.label = "mutual recursion",
         .source = "is_even = (n) => { if n == 0 { True } else { is_odd(n - 1) } }\n"
                   "is_odd = (n) => { if n == 0 { False } else { is_even(n - 1) } }\ntuple(is_even(10), is_odd(7))",
         .result = "(True, True)"},
    });
}

TEST_F(FunctionPrograms, CollectionsThroughCalls) {
    expect_programs({
        {.label = "a function extending the list it was given",
         .source = "push = (xs, v) => { xs[len(xs):] = [v] }\nys = [1]\npush(ys, 2)\npush(ys, 3)\nys", .result = "[1, 2, 3]"},
        {.label = "a dict filled in a loop", .source = "d = dict()\nfor i in range(3) { d[f\"k{i}\"] = i * i }\nd",
         .result = "{'k0': 0, 'k1': 1, 'k2': 4}"},
        {.label = "nested reads", .source = "data = {\"xs\": [10, 20, tuple(30, 40)]}\nget = (k) => { data[k][2][1] }\nget(\"xs\")",
         .result = "40"},
        {.label = "slices of any sequence", .source = "rest = (s) => { s[1:] }\ntuple(rest(\"hello\"), rest([1, 2]), len(rest(\"\")))",
         .result = "('ello', [2], 0)"},
        {.label = "totals over a list of dicts",
         .source = "rows = [{\"n\": 2, \"p\": 3}, {\"n\": 1, \"p\": 10}]\ncost = (r) => { r[\"n\"] * r[\"p\"] }\n"
                   "t = 0\nfor r in rows { t = t + cost(r) }\nt",
         .result = "16"},
    });
}

TEST_F(FunctionPrograms, ErrorsAcrossCalls) {
    expect_programs({
        {.label = "raise of a Python exception", .source = "raise ValueError(\"bad\")", .error_kind = "ValueError",
         .error_text = "ValueError: bad"},
        {.label = "catching a raised Python exception",
         .source = "r = 0\ntry { raise ValueError(\"bad\") } except { e: ValueError => { r = f\"v:{e}\" } }\nr",
         .result = "v:bad"},
        {.label = "a raised KeyError caught as a lookup error",
         .source = "r = 0\ntry { raise KeyError(\"k\") } except { e: LookupError => { r = e } }\nr", .result = "'k'"},
        {.label = "an error in a callee caught by the caller",
         .source = "h = () => { 1 / 0 }\ntry { h() } except { e: ZeroDivisionError => { print(\"got\", e) } }",
         .result = "None", .output = {"got division by zero"}},
        {.label = "finally in every frame on the way out",
         .source = "inner = () => { try { {\"a\": 1}[\"b\"] } finally { print(\"inner\") } }\n"
                   "outer = () => { try { inner() } finally { print(\"outer\") } }\nouter()",
         .output = {"inner", "outer"}, .error_kind = "RuntimeError", .error_text = "KeyError: 'b'"},
        {.label = "an error raised two calls down",
         .source = "a = (x) => { b(x) }\nb = (x) => { raise KeyError(x) }\nr = 0\n"
                   "try { a(\"k\") } except { e: KeyError => { r = e } }\nr",
         .result = "'k'"},
        {.label = "exit passes except clauses and runs finally",
         .source = "try { exit(4) } except { _ => { print(\"caught\") } } finally { print(\"fin\") }",
         .output = {"fin"}, .error_kind = "Exit", .error_text = "exit(4)"},
        {.label = "exit from inside a function",
         .source = "stop = (code) => { try { exit(code) } finally { print(\"leaving\", code) } }\nstop(3)\nprint(\"after\")",
         .output = {"leaving 3"}, .error_kind = "Exit", .error_text = "exit(3)"},
        {.label = "exit without a code", .source = "exit()", .error_kind = "Exit", .error_text = "exit(0)"},
        {.label = "exit with None", .source = "exit(None)", .error_kind = "Exit", .error_text = "exit(0)"},
        {.label = "exit with a text", .source = "exit(\"bye\")", .error_kind = "Exit", .error_text = "exit(1)"},
        {.label = "exit with a code beyond 32 bits", .source = "exit(2 ** 40)", .error_kind = "Exit",
         .error_text = "exit(1)"},
    });
}

// A tail call reuses its frame: with the VM's depth limit at 10, a million of them still
// finish, while the same recursion outside the tail position overflows the frame stack.
TEST_F(FunctionPrograms, TailCallsRunInOneFrame) {
    const ProgramRow rows[] = {
        {.label = "tail call in an else branch",
         .source = "loop = (n, acc) => { if n == 0 { acc } else { loop(n - 1, acc + 1) } }\nloop(1000000, 0)",
         .result = "1000000"},
        {.label = "tail call after return",
         .source = "loop = (n, acc) => {\n  if n == 0 { return acc }\n  return loop(n - 1, acc + n)\n}\nloop(1000000, 0)",
         .result = "500000500000"},
        {.label = "tail calls between two functions",
         .source = "is_even = (n) => { if n == 0 { True } else { is_odd(n - 1) } }\n"
                   "is_odd = (n) => { if n == 0 { False } else { is_even(n - 1) } }\ntuple(is_even(100000), is_odd(100001))",
         .result = "(True, True)"},
        {.label = "not a tail call",
         .source = "count = (n) => { if n == 0 { 0 } else { 1 + count(n - 1) } }\ncount(1000000)",
         .error_kind = "FrameOverflow", .error_text = "WeirdError: VM frame stack overflow"},
        {.label = "an overflow passes every handler but runs finally",
         .source = "count = (n) => { if n == 0 { 0 } else { 1 + count(n - 1) } }\n"
                   "try { count(50) } except { _ => { print(\"caught\") } } finally { print(\"fin\") }",
         .output = {"fin"}, .error_kind = "FrameOverflow", .error_text = "WeirdError: VM frame stack overflow"},
    };
    for (const ProgramRow& row : rows) {
        auto code = compile_source(row.source);
        ASSERT_TRUE(code.ok()) << code.error();
        morvel::vm::VM vm;
        vm.frame_depth_limit = 10;
        ProgramHost host;
        ProgramOutcome outcome = run_code(vm, host, *code);
        SCOPED_TRACE(row.label);
        EXPECT_EQ(outcome.error_kind, row.error_kind) << outcome.error_text;
        EXPECT_EQ(outcome.error_text, row.error_text);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.output, row.output);
        EXPECT_EQ(vm.frames.size(), 0u) << "a finished run leaves no frame behind";
    }
}

// The frame stack seen from inside the loop: a host name looked up on every round reports
// its depth.
TEST_F(FunctionPrograms, TailCallDepthStaysFlatWhileRunning) {
    auto code = compile_source(
        "loop = (n) => {\n  if n % 1000 == 0 { depth_probe }\n  if n == 0 { \"done\" } else { loop(n - 1) }\n}\n"
        "loop(100000)");
    ASSERT_TRUE(code.ok()) << code.error();
    morvel::vm::VM vm;
    vm.frame_depth_limit = 10;
    ProgramHost host;
    ASSERT_TRUE(host.bind_python("depth_probe", Py_None));
    std::vector<size_t> depths;
    host.lookup_hook = [&](std::string_view name) {
        if (name == "depth_probe") depths.push_back(vm.frames.size());
    };
    ProgramOutcome outcome = run_code(vm, host, *code);
    EXPECT_EQ(outcome.result, "done") << outcome.error_text;
    ASSERT_EQ(depths.size(), 101u);
    for (size_t depth : depths) EXPECT_EQ(depth, depths.front());
    EXPECT_LE(depths.front(), 1u) << "only the module frame waits below the loop";
}

}  // namespace
}  // namespace programs_test
