// Front-end throughput: how many source lines per second go through parse, syntax check,
// conversion and analysis, for generated programs of 1,000, 10,000 and 100,000 lines, beside
// CPython's compile() on the same program written in Python. The rate should stay about the
// same across sizes: every stage is meant to be linear. Arguments (optional): the number of
// runs, then the sizes in lines.
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "lower/node_to_ir.h"
#include "passes/analyzer.h"
#include "syntax/syntax_error_report.h"

namespace {

// The same program in both languages, with each one's line count.
struct Program {
    std::string morvel;
    std::string python;
    // Kept by hand in append_unit as text is added, so each count must equal the newlines in the
    // matching text; the two rates in the output are worked out from them.
    size_t morvel_lines = 0;
    size_t python_lines = 0;
};

// One generated unit, varied by `n`: functions with defaults, loops, conditionals,
// arithmetic, calls with keywords, collections, slices, f-strings and try/except/finally. The
// Python text says the same thing in Python's own layout (it needs no closing braces).
void append_unit(Program& out, size_t n) {
    const std::string k = std::to_string(n);
    // Five consecutive units make one cycle of 7+3+5+3+7 = 25 morvel lines and 7+3+4+3+6 = 23
    // Python lines. A change to any case's text needs its count changed too.
    switch (n % 5) {
        case 0:
            out.morvel += "f" + k + " = (a, b = " + k + ") => {\n"
                          "  total = 0\n"
                          "  for i in range(a) {\n"
                          "    if i % 3 == 0 { total = total + i * b } elif i > 10 { continue } else { total = total - 1 }\n"
                          "  }\n"
                          "  return total\n"
                          "}\n";
            out.morvel_lines += 7;
            out.python += "def f" + k + "(a, b=" + k + "):\n"
                          "  total = 0\n"
                          "  for i in range(a):\n"
                          "    if i % 3 == 0: total = total + i * b\n"
                          "    elif i > 10: continue\n"
                          "    else: total = total - 1\n"
                          "  return total\n";
            out.python_lines += 7;
            break;
        case 1:
            // base and extra are not defined anywhere in the generated text. That suffices because
            // the program is compiled and analysed but not run; the same goes for report, items
            // and done in other cases.
            out.morvel += "xs" + k + " = [1, 2, 3, " + k + ", *base]\n"
                          "d" + k + " = {\"key\": xs" + k + "[1:3], \"n\": " + k + ", **extra}\n"
                          "s" + k + " = f\"{d" + k + "} has {len(xs" + k + ")} items\"\n";
            out.morvel_lines += 3;
            out.python += "xs" + k + " = [1, 2, 3, " + k + ", *base]\n"
                          "d" + k + " = {\"key\": xs" + k + "[1:3], \"n\": " + k + ", **extra}\n"
                          "s" + k + " = f\"{d" + k + "} has {len(xs" + k + ")} items\"\n";
            out.python_lines += 3;
            break;
        case 2:
            out.morvel += "count = 0\n"
                          "while count < " + k + " {\n"
                          "  count = count + 2\n"
                          "  if count > 100 and not done { break }\n"
                          "}\n";
            out.morvel_lines += 5;
            out.python += "count = 0\n"
                          "while count < " + k + ":\n"
                          "  count = count + 2\n"
                          "  if count > 100 and not done: break\n";
            // One line fewer than the morvel text, which spends a line on the loop's closing
            // brace.
            out.python_lines += 4;
            break;
        case 3:
            out.morvel += "r" + k + " = report(items, limit=" + k + ", sort=True, key=(x) => { x.value * 2 })\n"
                          "a" + k + ", b" + k + " = divmod(r" + k + ".total, 7)\n"
                          "ok" + k + " = 0 <= a" + k + " < 100 or b" + k + " in [1, 2]\n";
            out.morvel_lines += 3;
            out.python += "r" + k + " = report(items, limit=" + k + ", sort=True, key=lambda x: x.value * 2)\n"
                          "a" + k + ", b" + k + " = divmod(r" + k + ".total, 7)\n"
                          "ok" + k + " = 0 <= a" + k + " < 100 or b" + k + " in [1, 2]\n";
            out.python_lines += 3;
            break;
        default:
            out.morvel += "try {\n"
                          "  value = parse(text" + k + ")\n"
                          "} except {\n"
                          "  e: ValueError => { value = None }\n"
                          "} finally {\n"
                          "  log(\"done\", " + k + ")\n"
                          "}\n";
            out.morvel_lines += 7;
            out.python += "try:\n"
                          "  value = parse(text" + k + ")\n"
                          "except ValueError as e:\n"
                          "  value = None\n"
                          "finally:\n"
                          "  log(\"done\", " + k + ")\n";
            out.python_lines += 6;
            break;
    }
}

// Appends whole units until the morvel count reaches wanted_lines, so the result may run up to 6
// lines over: 11 wanted gives 7+3+5 = 15. The default sizes are multiples of 25 and are met
// exactly, 1,000 lines being 40 cycles or 200 units. Zero gives two empty texts.
Program generate_program(size_t wanted_lines) {
    Program out;
    for (size_t n = 0; out.morvel_lines < wanted_lines; ++n) append_unit(out, n);
    return out;
}

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point stop) {
    return std::chrono::duration<double>(stop - start).count();
}

// Seconds of each stage of one run, and of the whole.
struct StageTimes {
    // The order matters: run_front_end fills these fields by position.
    double parse = 0, check = 0, convert = 0, release = 0, analyse = 0;
    double total() const { return parse + check + convert + release + analyse; }
};

// The stages of frontend::analyse_source one by one, timed apart; false on a failure.
bool run_front_end(TSParser& parser, const std::string& source, StageTimes& times) {
    // A fresh analyzer per run, as each request of the pipeline makes one.
    auto analyzer = morvel::semantic::new_optimizing_analyzer();
    // The clock starts after the analyzer is built, so its construction counts towards no stage.
    const auto t0 = Clock::now();
    morvel::frontend::OwnedTree tree = morvel::frontend::parse_text(parser, source);
    const auto t1 = Clock::now();
    // Any failure returns before times is assigned, so the caller's value stays as it was.
    if (!tree) return false;
    // The root node points into the tree and may be used only until tree.reset() below.
    const TSNode root = ts_tree_root_node(tree.get());
    // Tree-sitter also returns a tree for text with syntax errors, so a non-null tree is not
    // enough. A description here means an error was found.
    if (morvel::frontend::describe_syntax_error(root, source)) return false;
    const auto t2 = Clock::now();
    auto converted = morvel::frontend::node_to_ir(root, source);
    const auto t3 = Clock::now();
    // Freed explicitly between two clock readings, so the cost of releasing the tree is a stage of
    // its own instead of falling after t5 at the end of the scope.
    tree.reset();
    const auto t4 = Clock::now();
    if (!converted.ok()) return false;
    // Moves the converted program into the analyzer; converted must not be read after this.
    auto analysed = analyzer.analyze_ir(std::move(converted).value());
    const auto t5 = Clock::now();
    if (!analysed.ok()) return false;
    times = {seconds_between(t0, t1), seconds_between(t1, t2), seconds_between(t2, t3), seconds_between(t3, t4),
             seconds_between(t4, t5)};
    return true;
}

// Seconds of one compile() of the Python text; negative on a failure.
double run_cpython_compile(const std::string& source) {
    // Py_CompileString parses and compiles the text without executing it, and needs an initialized
    // interpreter, which main sets up first.
    const auto start = Clock::now();
    PyObject* code = Py_CompileString(source.c_str(), "<generated>", Py_file_input);
    const auto stop = Clock::now();
    if (code == nullptr) {
        // Prints the pending exception and clears it, so none is left set when the caller gives
        // up.
        PyErr_Print();
        return -1;
    }
    // Drops the new reference that Py_CompileString returned. This comes after the stop reading,
    // so freeing the code object is not timed.
    Py_DECREF(code);
    return seconds_between(start, stop);
}

// Takes the vector by value, so sorting leaves the caller's order alone. It returns a whole
// element: with StageTimes, all stage figures come from one real run and add up to its total. Five
// values give index 2, the middle one; four also give index 2, the upper of the middle two. The
// vector must not be empty.
template <class T>
T median_of(std::vector<T> values, auto key) {
    std::sort(values.begin(), values.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<size_t> sizes = {1000, 10000, 100000};
    // atoi gives 0 for text that is not a number, and max raises that to 1, so there is always a
    // run for median_of to pick from.
    if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
    if (argc > 2) {
        // Sizes on the command line replace the defaults rather than adding to them.
        sizes.clear();
        for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
    // One parser serves every run and size, so making it is not part of any timing.
    auto parser = morvel::frontend::new_morvel_parser();
    if (!parser) {
        std::fprintf(stderr, "cannot make a parser for the morvel grammar\n");
        return 1;
    }
    // The 0 keeps Python from installing its signal handlers.
    Py_InitializeEx(0);
    std::printf("%8s %9s %5s %10s %10s %10s | median ms: %7s %7s %7s %7s %7s\n", "lines", "bytes", "runs",
                "best l/s", "median l/s", "CPython l/s", "parse", "check", "convert", "free", "analyse");
    for (const size_t size : sizes) {
        const Program program = generate_program(size);
        std::vector<StageTimes> times;
        std::vector<double> cpython;
        // The two front ends take turns within each run, so a slow spell of the machine tends to
        // touch both sets of figures.
        for (int run = 0; run < runs; ++run) {
            StageTimes one;
            if (!run_front_end(*parser, program.morvel, one)) {
                std::fprintf(stderr, "the generated program of %zu lines failed\n", program.morvel_lines);
                return 1;
            }
            times.push_back(one);
            const double python_seconds = run_cpython_compile(program.python);
            if (python_seconds < 0) return 1;
            cpython.push_back(python_seconds);
        }
        const auto total = [](const StageTimes& t) { return t.total(); };
        // Picks the fastest run by its whole time, not by the best of each stage.
        const double best = std::min_element(times.begin(), times.end(), [&](auto& a, auto& b) {
                                return a.total() < b.total();
                            })->total();
        const StageTimes median = median_of(times, total);
        const double cpython_median = median_of(cpython, [](double s) { return s; });
        const double lines = static_cast<double>(program.morvel_lines);
        // Each rate divides a language's own line count by its own seconds: 10,000 lines in 0.05 s
        // print as 200,000. Stage times are scaled to milliseconds. The width 18 covers the
        // header's "median ms: " (11 characters) plus a 7-wide column.
        std::printf("%8zu %9zu %5d %10.0f %10.0f %10.0f | %18.1f %7.1f %7.1f %7.1f %7.1f\n", program.morvel_lines,
                    program.morvel.size(), runs, lines / best, lines / median.total(),
                    static_cast<double>(program.python_lines) / cpython_median, median.parse * 1e3,
                    median.check * 1e3, median.convert * 1e3, median.release * 1e3, median.analyse * 1e3);
    }
    Py_FinalizeEx();
    return 0;
}
