// Front-end throughput: how many source lines per second go through parse, syntax check,
// conversion and analysis, for generated programs of 1,000, 10,000 and 100,000 lines. The
// rate should stay about the same across sizes: every stage is meant to be linear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/front_end.h"
#include "passes/analyzer.h"

namespace {

// One generated unit of about ten lines, varied by `n`: functions with defaults, loops,
// conditionals, arithmetic, calls with keywords, collections, slices and f-strings.
void append_unit(std::string& out, size_t n, size_t& lines) {
    const std::string k = std::to_string(n);
    switch (n % 5) {
        case 0:
            out += "f" + k + " = (a, b = " + k + ") => {\n"
                   "  total = 0\n"
                   "  for i in range(a) {\n"
                   "    if i % 3 == 0 { total = total + i * b } elif i > 10 { continue } else { total = total - 1 }\n"
                   "  }\n"
                   "  return total\n"
                   "}\n";
            lines += 7;
            break;
        case 1:
            out += "xs" + k + " = [1, 2, 3, " + k + ", *base]\n"
                   "d" + k + " = {\"key\": xs" + k + "[1:3], \"n\": " + k + ", **extra}\n"
                   "s" + k + " = f\"{d" + k + "} has {len(xs" + k + ")} items\"\n";
            lines += 3;
            break;
        case 2:
            out += "count = 0\n"
                   "while count < " + k + " {\n"
                   "  count = count + 2\n"
                   "  if count > 100 and not done { break }\n"
                   "}\n";
            lines += 5;
            break;
        case 3:
            out += "r" + k + " = report(items, limit=" + k + ", sort=True, key=(x) => { x.value * 2 })\n"
                   "a" + k + ", b" + k + " = divmod(r" + k + ".total, 7)\n"
                   "ok" + k + " = 0 <= a" + k + " < 100 or b" + k + " in [1, 2]\n";
            lines += 3;
            break;
        default:
            out += "try {\n"
                   "  value = parse(text" + k + ")\n"
                   "} except {\n"
                   "  e: ValueError => { value = None }\n"
                   "} finally {\n"
                   "  log(\"done\", " + k + ")\n"
                   "}\n";
            lines += 7;
            break;
    }
}

std::string generate_program(size_t wanted_lines, size_t& lines) {
    std::string out;
    lines = 0;
    for (size_t n = 0; lines < wanted_lines; ++n) append_unit(out, n, lines);
    return out;
}

}  // namespace

int main() {
    auto parser = morvel::frontend::new_morvel_parser();
    if (!parser) {
        std::fprintf(stderr, "cannot make a parser for the morvel grammar\n");
        return 1;
    }
    constexpr int kRuns = 5;
    std::printf("%10s %10s %6s %14s %14s\n", "lines", "bytes", "runs", "best lines/s", "median lines/s");
    for (const size_t size : {size_t{1000}, size_t{10000}, size_t{100000}}) {
        size_t lines = 0;
        const std::string source = generate_program(size, lines);
        std::vector<double> seconds;
        for (int run = 0; run < kRuns; ++run) {
            // A fresh analyzer per run, as each request of the pipeline makes one.
            auto analyzer = morvel::semantic::new_optimizing_analyzer();
            const auto start = std::chrono::steady_clock::now();
            auto result = morvel::frontend::analyse_source(*parser, source, analyzer);
            const auto stop = std::chrono::steady_clock::now();
            if (!result.ok()) {
                std::fprintf(stderr, "the generated program of %zu lines failed: %s\n", lines,
                             result.error().message.c_str());
                return 1;
            }
            seconds.push_back(std::chrono::duration<double>(stop - start).count());
        }
        std::sort(seconds.begin(), seconds.end());
        const double best = static_cast<double>(lines) / seconds.front();
        const double median = static_cast<double>(lines) / seconds[seconds.size() / 2];
        std::printf("%10zu %10zu %6d %14.0f %14.0f\n", lines, source.size(), kRuns, best, median);
    }
    return 0;
}
