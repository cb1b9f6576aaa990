/*
 * Takes source text through the front end and the analyzer to IR, then compiles it and runs it on
 * an executor that is made on first need and kept between calls. The entry points differ in how
 * they join front_half and back_half: execute chains the two, check stops after the first, and
 * prepare stores the IR for execute_prepared. Globals and the source record live in the executor,
 * so a later run sees what an earlier one left until reset(). The thread's value tables are shared
 * state as well, so back_half saves them before it touches the executor.
 */
#include "engine/pipeline/pipeline.h"

#include "compiler/compile_program.h"
#include "compiler/unified_compiler.h"
#include "exec/vm/vm.h"
#include "frontend/front_end.h"
#include "host/current_host.h"
#include "ir/ir_tree_ops.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <Python.h>

#include <span>
#include <utility>
#include <vector>

namespace morvel::engine {

namespace {

// Shared by compile failures in back_half and by unsupported constructs in front_half, so that
// both read the same to the caller.
constexpr std::string_view kCompilationErrorPrefix = "Compilation error: ";

PipelineError runtime_error(std::string message) { return {PipelineErrorClass::RuntimeError, std::move(message)}; }

// The class name and the message; a message that already begins with that name is not prefixed
// again ("SyntaxError: 'break' outside loop").
std::string compile_failure_text(const compiler::CompileFailure& failure) {
    // The message of a Python exception is passed on as it stands, without a class name in front.
    if (failure.cls == compiler::FailureClass::PythonException) return failure.message;
    std::string text(compiler::failure_class_name(failure.cls));
    text += ": ";
    if (failure.message.starts_with(text)) return failure.message;
    text += failure.message;
    return text;
}

}  // namespace

Pipeline::Pipeline() : parser_(frontend::new_morvel_parser()) {}

// Built anew for each analysis from the current settings, so a changed flag or override takes
// effect with the next source text and leaves IR that is already prepared as it was.
semantic::SemanticAnalyzer Pipeline::make_analyzer() const {
    semantic::SemanticAnalyzer analyzer =
        optimize_enabled ? semantic::new_optimizing_analyzer() : semantic::new_semantic_analyzer();
    analyzer.tco_default = tco_enabled;
    analyzer.tco_override = tco_override;
    analyzer.optimize_override = optimize_override;
    return analyzer;
}

// Neither the executor nor the source record is touched here, so a text that fails to parse or
// analyse leaves the state of earlier runs as it was. Outside a check each failure is a
// RuntimeError; with `for_check` the kind of the failure chooses the class.
Result<ir::IR, PipelineError> Pipeline::front_half(std::string_view source, bool for_check,
                                                   std::vector<semantic::AnalyzerWarning>* warnings) {
    auto tree = frontend::parse_to_ir(*parser_, source);
    if (!tree) {
        const frontend::FrontEndError& failure = tree.error();
        // A construct that cannot run yet is reported as the compile error it stands for.
        if (!for_check && failure.kind == frontend::FrontEndErrorKind::Unsupported) {
            // A message "X" comes out as "Compilation error: NotImplementedError: X", the same
            // shape that back_half gives to a failure of the compiler.
            return err(runtime_error(std::string(kCompilationErrorPrefix) + "NotImplementedError: " + failure.message));
        }
        if (!for_check) return err(runtime_error(failure.message));
        switch (failure.kind) {
            case frontend::FrontEndErrorKind::Parse: return err(runtime_error("Failed to parse"));
            case frontend::FrontEndErrorKind::Syntax:
            case frontend::FrontEndErrorKind::Conversion:
            case frontend::FrontEndErrorKind::Unsupported:
                return err(PipelineError{PipelineErrorClass::SyntaxError, failure.message});
            case frontend::FrontEndErrorKind::Analysis: return err(runtime_error(failure.message));
        }
    }
    semantic::SemanticAnalyzer analyzer = make_analyzer();
    auto analysed = analyzer.analyze(std::move(*tree));
    if (!analysed) return err(runtime_error(std::move(analysed).error().message));
    // Written only once the analysis has succeeded; on a failure the caller's vector keeps what it
    // held.
    if (warnings != nullptr) *warnings = std::move(analysed->warnings);
    return std::move(analysed->ir);
}

// The JIT flag is copied into the VM when the executor is made; set_jit_enabled keeps the two in
// step afterwards. The reference stays valid until reset().
PipelineExecutor& Pipeline::ensure_executor() {
    if (!executor) {
        executor = std::make_unique<PipelineExecutor>();
        executor->vm.jit_enabled = jit_enabled;
    }
    // Set on each call and not just at creation, because the thread context is shared with
    // whatever else runs on this thread and may point at another registry by now.
    values::vm_thread_context().structs = executor->vm.struct_registry.get();
    return *executor;
}

// The pointer is not owning: the executor belongs to the pipeline and goes with reset(). A failure
// to make the host leaves the executor in place, so a later call can try again.
Result<PipelineExecutor*, PipelineError> Pipeline::ensure_host() {
    PipelineExecutor& running = ensure_executor();
    MORVEL_TRY(running.ensure_vm_host(), runtime_error);
    return &running;
}

namespace {

// A pipeline run from inside another run on this thread (a Python callback) gives the outer run
// its tables back once the result has been converted; the outer run still holds function and
// struct words of its own. The outer run is a host's, or a VM's over a context (which has no
// host globals). At top level the pipeline's tables stay current, so that what it handed to
// Python keeps its meaning.
class [[nodiscard]] OuterRunTables {
public:
    // Both members are read at construction, so the object has to exist before anything changes
    // the thread context; whether a run is nested is decided here and not again at the end.
    OuterRunTables()
        : nested_(hosts::current_host_slot() != nullptr || vm::running_vm() != nullptr),
          saved_(values::vm_thread_context()) {}
    ~OuterRunTables() {
        if (nested_) values::vm_context_restore(saved_);
    }
    OuterRunTables(const OuterRunTables&) = delete;
    OuterRunTables& operator=(const OuterRunTables&) = delete;

private:
    bool nested_;
    values::VmThreadContext saved_;
};

}  // namespace

// The order matters: save the outer tables, set the source record and META.file, compile, run,
// then convert the result while the right tables are current. A compile failure comes after the
// record has been replaced, so the record is by then that of the failed text.
Result<py::Ref, PipelineError> Pipeline::back_half(const ir::IR& program, std::optional<std::string_view> source,
                                                   bool code_in_record) {
    // Declared first for two reasons: ensure_executor below already overwrites the struct registry
    // of the thread context, and as the first local it is destroyed last, after the result has
    // been converted and discarded.
    const OuterRunTables outer_tables;
    PipelineExecutor& running = ensure_executor();
    // Without a source the record of the earlier run stays. A text with no path set is shown under
    // the name "<input>".
    if (source) running.set_host_source(*source, source_path ? std::string_view(*source_path) : "<input>");
    if (source_path) MORVEL_TRY(running.set_meta_file(*source_path), runtime_error);

    compiler::UnifiedCompiler engine;
    auto code = compiler::compile_program(engine, program);
    if (!code) {
        std::string text = std::string(kCompilationErrorPrefix) + compile_failure_text(code.error());
        // A position is an offset into the program's own text. Without `source` the record may
        // hold some other text, so the failure is then reported without a place.
        if (code.error().position && source) {
            if (auto place = running.record_place(*code.error().position)) {
                text = vm::format_error_report(text, std::span<const vm::ReportLocation>(&*place, 1));
            }
        }
        return err(runtime_error(std::move(text)));
    }

    auto ran = running.run_code_on_host(std::move(*code), code_in_record);
    if (!ran) {
        RunFailure failure = std::move(ran).error();
        const PipelineErrorClass cls = failure.error.kind() == vm::VMErrorKind::Interrupted
                                           ? PipelineErrorClass::KeyboardInterrupt
                                           : PipelineErrorClass::RuntimeError;
        // The formatted report becomes the message, while the error and its places travel beside
        // it for the Python boundary to attach to the exception.
        return err(PipelineError{cls, std::move(failure.report), std::move(failure.error), std::move(failure.places)});
    }
    const values::Value result = *ran;

    // A run gives back the symbol tables it installed, but its result may be an enum variant:
    // with no other run's tables current it is read with those of the VM that made it (inside
    // another run the result was renumbered into that run's tables, which are current).
    values::VmThreadContext result_tables = values::vm_thread_context();
    // Null symbols mean that no run's tables are current. Only the local copy is filled in, and
    // the scope below makes it current for the conversion.
    if (result_tables.symbols == nullptr) {
        result_tables.symbols = &running.vm.symbols;
        result_tables.enums = &running.vm.enums;
    }
    const values::VmContextScope reading_result(result_tables);
    auto object = vm::value_to_python(result);
    // The run handed over an owned word, so it is released here, after the conversion has read it
    // and before the error check, which covers the failing path too.
    vm::vm_value_discard(running.vm.structs(), result);
    if (!object) return err(runtime_error(vm::vm_error_display(object.error())));
    return std::move(*object);
}

Result<py::Ref, PipelineError> Pipeline::execute(std::string_view source) {
    auto program = front_half(source);
    if (!program) return err(std::move(program).error());
    return back_half(*program, source);
}

// No source is passed, so the record is kept, and the false flag tells the executor that offsets
// in this program's own code do not belong to that record.
Result<py::Ref, PipelineError> Pipeline::execute_keeping_source(std::string_view source) {
    auto program = front_half(source);
    if (!program) return err(std::move(program).error());
    return back_half(*program, std::nullopt, false);
}

// Three top-level statements become one OpBlock of three, a single statement is run by itself, and
// IR that is not a Program goes to back_half unchanged.
Result<py::Ref, PipelineError> Pipeline::execute_quiet(std::string_view source) {
    auto program = front_half(source);
    if (!program) return err(std::move(program).error());
    if (program->kind() != ir::IRKind::Program) return back_half(*program, source);
    const std::vector<ir::IR>& statements = program->items();
    // Returns before back_half, so the source record also stays that of the run before.
    if (statements.empty()) return py::Ref::none();
    if (statements.size() == 1) return back_half(statements.front(), source);
    std::vector<ir::IR> copies;
    copies.reserve(statements.size());
    // The items are only lent by the program as a const vector, while the block needs to own its
    // children, so each statement is cloned.
    for (const ir::IR& statement : statements) copies.push_back(ir::clone_ir(statement));
    return back_half(ir::IR::make_op(ir::IROpCode::OpBlock, std::move(copies)), source);
}

// The stored IR is replaced only on success; after a failed prepare the program prepared before
// can still be run.
Result<void, PipelineError> Pipeline::prepare(std::string_view source) {
    auto program = front_half(source);
    if (!program) return err(std::move(program).error());
    prepared_ir = std::move(*program);
    return {};
}

// back_half takes the IR by const reference, so the prepared program remains and can be run any
// number of times.
Result<py::Ref, PipelineError> Pipeline::execute_prepared() {
    if (!prepared_ir) return err(runtime_error(std::string(kNoPreparedIr)));
    return back_half(*prepared_ir, std::nullopt);
}

// The IR is dropped and no executor is made, so a check has no effect on globals.
Result<void, PipelineError> Pipeline::check(std::string_view source) {
    auto program = front_half(source, true);
    if (!program) return err(std::move(program).error());
    return {};
}

Result<std::vector<semantic::AnalyzerWarning>, PipelineError> Pipeline::check_warnings(std::string_view source) {
    std::vector<semantic::AnalyzerWarning> warnings;
    auto program = front_half(source, true, &warnings);
    if (!program) return err(std::move(program).error());
    return warnings;
}

// Unlike front_half, a front-end failure of whatever kind becomes a RuntimeError with its plain
// message. The analysis goes through analyze_ir, which gives back the IR alone, without warnings.
Result<ir::IR, PipelineError> Pipeline::parse_to_ir(std::string_view source, bool semantic) {
    auto tree = frontend::parse_to_ir(*parser_, source);
    if (!tree) return err(runtime_error(std::move(tree).error().message));
    if (!semantic) return std::move(*tree);
    semantic::SemanticAnalyzer analyzer = make_analyzer();
    auto analysed = analyzer.analyze_ir(std::move(*tree));
    if (!analysed) return err(runtime_error(std::move(analysed).error().message));
    return std::move(*analysed);
}

// Settings such as the source path, the flags and the overrides are kept, and so is the parser;
// the next run makes a new executor and copies the JIT flag into it.
void Pipeline::reset() {
    executor.reset();
    prepared_ir.reset();
}

void Pipeline::set_jit_threshold(uint32_t threshold) { jit_threshold = threshold; }

void Pipeline::set_jit_enabled(bool enabled) {
    jit_enabled = enabled;
    if (executor) executor->vm.jit_enabled = enabled;
}

// Works on a host that already exists; with none the call returns and the mode is not kept for
// later. "thread" and "parallel" both give Threads, "process" gives Processes, and an unknown word
// falls back to Sequential without an error.
void Pipeline::set_nd_mode(std::string_view mode) {
    if (!executor || !executor->host) return;
    hosts::NdMode code = hosts::NdMode::Sequential;
    if (mode == "thread" || mode == "parallel") code = hosts::NdMode::Threads;
    if (mode == "process") code = hosts::NdMode::Processes;
    executor->host->nd_mode = code;
}

void Pipeline::set_nd_memoize(bool memoize) {
    if (executor && executor->host) executor->host->nd_memoize = memoize;
}

// Makes the executor and the host when needed, so a context can be set before the first run. It is
// held by the host and so is lost with reset().
Result<void, PipelineError> Pipeline::set_context(py::Ref context) {
    auto running = ensure_host();
    if (!running) return err(std::move(running).error());
    (*running)->host->set_context(std::move(context));
    return {};
}

}  // namespace morvel::engine
