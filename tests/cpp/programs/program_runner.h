// Runs morvel source text the whole way: the front end to analysed IR, the compilation entry to
// a code object, and the run loop on a VM with a ProgramHost. The outcome is text the tests
// compare against: str() of the program's value, the captured print() lines and the error.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/vm.h"
#include "program_host.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace programs_test {

struct ProgramOutcome {
    std::string result;               // str() of the program's value; "" after an error
    std::vector<std::string> output;  // the lines print() wrote
    std::string error_kind;           // the VMError variant, "" when the run succeeded
    std::string error_text;           // its display text
};

// The module code for `source`, or "<stage> error: <message>" for a front-end or compile failure.
morvel::Result<morvel::compiler::CodeRef, std::string> compile_source(std::string_view source);

// Runs `code` on `vm` with `host`; the result word is converted and given back before returning.
ProgramOutcome run_code(morvel::vm::VM& vm, ProgramHost& host, const morvel::compiler::CodeRef& code);

// compile_source and run_code on a fresh VM and host; `configure` may adjust the VM first. A
// compile failure comes back as error kind "Compile" with its text.
ProgramOutcome run_program(std::string_view source, const std::function<void(morvel::vm::VM&)>& configure = {});

// Counts of the process-wide value tables that every run must give back.
struct LiveCounts {
    size_t handles;
    size_t bigints;
    size_t complexes;
    uint64_t codes;

    static LiveCounts now();
    friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};

std::string describe(const LiveCounts& counts);

}  // namespace programs_test
