// Source text to a finished run, and the live counts of the value tables.
#include "program_runner.h"

#include "compiler/compile_program.h"
#include "compiler/unified_compiler.h"
#include "exec/vm/run_loop.h"
#include "frontend/front_end.h"
#include "passes/analyzer.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "syntax/tree_sitter_handles.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"

namespace programs_test {

// The parser, analyzer and analysed IR are locals here, so on success only the returned code
// reference outlives the call. Each stage returns at its first failure, so the compiler sees only
// source that passed analysis.
morvel::Result<morvel::compiler::CodeRef, std::string> compile_source(std::string_view source) {
    morvel::frontend::OwnedParser parser = morvel::frontend::new_morvel_parser();
    if (!parser) return morvel::err(std::string("no parser"));
    morvel::semantic::SemanticAnalyzer analyzer = morvel::semantic::new_semantic_analyzer();
    auto analysed = morvel::frontend::analyse_source(*parser, source, analyzer);
    if (!analysed) {
        return morvel::err(std::string(morvel::frontend::front_end_error_kind_name(analysed.error().kind)) +
                           " error: " + analysed.error().message);
    }
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_program(engine, analysed->ir);
    if (!code) {
        return morvel::err(std::string(morvel::compiler::failure_class_name(code.error().cls)) +
                           " error: " + code.error().message);
    }
    return *code;
}

ProgramOutcome run_code(morvel::vm::VM& vm, ProgramHost& host, const morvel::compiler::CodeRef& code) {
    ProgramOutcome outcome;
    auto value = morvel::vm::vm_run_code(vm, code, {}, host);
    if (value) {
        // A value that cannot be converted is not counted as an error: `result` gets the
        // placeholder text and `error_kind` stays empty.
        auto object = morvel::vm::value_to_python(*value);
        outcome.result = object ? morvel::vm::python_str_or_empty(object->get()) : "<no Python form>";
        // The word is given back only after its text is made, since the conversion reads it.
        morvel::vm::vm_value_discard(vm.structs(), *value);
    } else {
        outcome.error_kind = std::string(morvel::vm::vm_error_kind_name(value.error().kind()));
        outcome.error_text = morvel::vm::vm_error_display(value.error());
        // An error of kind Return carries a value word of its own, so this path has one to give
        // back too, after the display text is made from the same error.
        if (value.error().kind() == morvel::vm::VMErrorKind::Return) {
            morvel::vm::vm_value_discard(vm.structs(), value.error().returned());
        }
    }
    // Read after both branches, so lines printed before an error are kept.
    outcome.output = host.output();
    return outcome;
}

ProgramOutcome run_program(std::string_view source, const std::function<void(morvel::vm::VM&)>& configure) {
    auto code = compile_source(source);
    if (!code) return ProgramOutcome{"", {}, "Compile", code.error()};
    morvel::vm::VM vm;
    // The default `configure` is an empty std::function, and calling one throws.
    if (configure) configure(vm);
    // Declared after `vm`, so it is destroyed first: the words its globals own are released while
    // the VM still exists, and `code` outlives both.
    ProgramHost host;
    return run_code(vm, host, *code);
}

LiveCounts LiveCounts::now() {
    // The values follow the field order of LiveCounts; the first three share a type, so a swap
    // would still compile.
    return LiveCounts{morvel::values::object_table().live_slots(), morvel::values::live_bigint_blocks(),
                      morvel::values::live_complex_blocks(), morvel::compiler::live_code_objects()};
}

std::string describe(const LiveCounts& counts) {
    return "handles " + std::to_string(counts.handles) + ", big integers " + std::to_string(counts.bigints) +
           ", complex " + std::to_string(counts.complexes) + ", code objects " + std::to_string(counts.codes);
}

}  // namespace programs_test
