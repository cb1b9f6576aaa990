// VM dispatch cost: nanoseconds per executed instruction for two programs compiled from source
// through the pipeline's front end and compilation entry: a tight integer `while` loop (the
// operators, locals and jumps) and a recursive fib (calls, returns and frame switches). Each
// runs several times on one VM; the VM's instruction counter gives the instructions of a run.
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile_program.h"
#include "compiler/unified_compiler.h"
#include "exec/vm/run_loop.h"
#include "exec/vm/vm.h"
#include "frontend/front_end.h"
#include "passes/analyzer.h"
#include "runtime/closure_scope.h"
#include "runtime/host.h"
#include "runtime/name_map.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/value.h"

namespace {

using morvel::Result;
using morvel::values::Value;
using morvel::vm::VMError;

// Just enough host for programs that keep their names in the VM: globals are noted and
// dropped, nothing else is ever asked for.
class BenchHost : public morvel::vm::Host {
public:
    // Succeeds with an empty optional, which is different from returning an error.
    Result<std::optional<Value>, VMError> get_global(std::string_view) override { return std::optional<Value>(); }
    Result<void, VMError> set_global(std::string_view, Value) override { return {}; }
    Result<void, VMError> delete_global(std::string_view) override { return {}; }
    // An operator that reached the host would come back as an error, so the workloads depend on
    // the VM doing their integer arithmetic itself.
    Result<Value, VMError> binary_op(morvel::vm::HostOperator, Value, Value) override { return unsupported(); }
    Result<PyObject*, VMError> get_iter(PyObject*) override { return unsupported(); }
    bool has_global(std::string_view) override { return false; }
    morvel::vm::ClosureRef globals_ref(const morvel::vm::ClosureRef& frame_closure) override { return frame_closure; }
    Result<Value, VMError> get_attr(Value, std::string_view) override { return unsupported(); }
    Result<void, VMError> set_attr(Value, std::string_view, Value) override { return unsupported(); }
    Result<Value, VMError> get_item(Value, Value) override { return unsupported(); }
    Result<void, VMError> set_item(Value, Value, Value) override { return unsupported(); }
    Result<Value, VMError> contains(Value, Value) override { return unsupported(); }
    PyObject* context() override { return nullptr; }
    Result<void, VMError> update_globals(PyObject*) override { return {}; }

private:
    // Returns the bare error type, which converts to each Result used above whatever its value
    // type, so one helper serves them all.
    static morvel::Err<VMError> unsupported() {
        return morvel::err(VMError::runtime_error("the benchmark host offers no Python objects"));
    }
};

struct Workload {
    const char* name;
    const char* source;
    // Compared as exact text after every run, so a wrong result stops the workload instead of
    // yielding a timing.
    const char* expected;  // str() of the program's value
};

// The loop's value can be checked by hand: 3,000,000 is 428,571 full cycles of 7 plus 3. The
// remainders sum to 428,571 * 21 + (0 + 1 + 2) = 8,999,994, and times 3 that is 26,999,982.
// Changing a bound means working out the expected text again.
constexpr Workload kWorkloads[] = {
    {"integer while loop",
     "i = 0\ntotal = 0\nwhile i < 3000000 {\n  total = total + i % 7 * 3\n  i = i + 1\n}\ntotal", "26999982"},
    {"recursive fib(25)", "fib = (n) => { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\nfib(25)", "75025"},
};

// Goes from source through parser, analyzer and compiler, turning each stage's error into a plain
// message. It uses new_semantic_analyzer, not the optimizing one of the front-end benchmark. The
// parser and engine end with this call, while the returned code is run afterwards.
Result<morvel::compiler::CodeRef, std::string> compile(std::string_view source) {
    auto parser = morvel::frontend::new_morvel_parser();
    if (!parser) return morvel::err(std::string("no parser"));
    auto analyzer = morvel::semantic::new_semantic_analyzer();
    auto analysed = morvel::frontend::analyse_source(*parser, source, analyzer);
    if (!analysed) return morvel::err(analysed.error().message);
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_program(engine, analysed->ir);
    if (!code) return morvel::err(code.error().message);
    return *code;
}

// Compiles once, outside the timing, then times kRuns executions of the same code. Returns 0 on
// success and 1 on any failure, which main combines into the exit status.
int measure(const Workload& workload) {
    auto code = compile(workload.source);
    if (!code) {
        std::fprintf(stderr, "%s does not compile: %s\n", workload.name, code.error().c_str());
        return 1;
    }
    constexpr int kRuns = 5;
    morvel::vm::VM vm;
    BenchHost host;
    std::vector<double> ns_per_instruction;
    uint64_t instructions = 0;
    for (int run = 0; run < kRuns; ++run) {
        // The counter carries on from run to run on the shared VM, so a run's own instructions are
        // the difference from this reading.
        const uint64_t counted_before = vm.instruction_count;
        const auto start = std::chrono::steady_clock::now();
        auto value = morvel::vm::vm_run_code(vm, *code, {}, host);
        const auto stop = std::chrono::steady_clock::now();
        if (!value) {
            std::fprintf(stderr, "%s failed: %s\n", workload.name, morvel::vm::vm_error_display(value.error()).c_str());
            return 1;
        }
        // The value is turned into text before it is discarded below; the order must stay. A
        // failed conversion gives empty text, which cannot match the expected value.
        auto object = morvel::vm::value_to_python(*value);
        std::string text = object ? morvel::vm::python_str_or_empty(object->get()) : "";
        morvel::vm::vm_value_discard(vm.structs(), *value);
        if (text != workload.expected) {
            std::fprintf(stderr, "%s gave %s, not %s\n", workload.name, text.c_str(), workload.expected);
            return 1;
        }
        instructions = vm.instruction_count - counted_before;
        const double seconds = std::chrono::duration<double>(stop - start).count();
        // For example, 0.3 s over 30,000,000 instructions is 10 ns each.
        ns_per_instruction.push_back(seconds * 1e9 / static_cast<double>(instructions));
    }
    std::sort(ns_per_instruction.begin(), ns_per_instruction.end());
    // After sorting, the front is the best run and index 2 of the 5 is the median. The instruction
    // count shown is that of the last run.
    std::printf("%-20s %14llu %6d %12.2f %12.2f\n", workload.name, static_cast<unsigned long long>(instructions), kRuns,
                ns_per_instruction.front(), ns_per_instruction[ns_per_instruction.size() / 2]);
    return 0;
}

}  // namespace

int main() {
    // The interpreter must be up before measure, which converts each result to a Python object.
    Py_InitializeEx(0);
    std::printf("%-20s %14s %6s %12s %12s\n", "program", "instructions", "runs", "best ns/ins", "median ns/ins");
    int status = 0;
    // The |= lets the remaining workloads run after a failure while keeping the status at 1.
    for (const Workload& workload : kWorkloads) status |= measure(workload);
    return status;
}
