// Pipeline: source text of the language run end to end on the pipeline's own VM and standalone
// host. The front half (parse, syntax check, conversion, analysis) gives analysed IR; the back
// half compiles it and runs it on the executor, whose globals persist until reset().
//
// Failures are values: the Python exception class the Python boundary raises, and its text.
#pragma once

#include "base/result.h"
#include "engine/pipeline/pipeline_executor.h"
#include "ir/ir.h"
#include "passes/analyzer.h"
#include "python/ref.h"
#include "syntax/tree_sitter_handles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::engine {

// An interrupted run (Ctrl-C) keeps a class of its own, so that a Python caller gets
// KeyboardInterrupt as from any other code it runs.
enum class PipelineErrorClass : uint8_t { RuntimeError, SyntaxError, KeyboardInterrupt };

struct PipelineError {
    PipelineErrorClass cls = PipelineErrorClass::RuntimeError;
    std::string message;
    // A run's error: what the raised exception also carries, so that a program calling this
    // one gets it back as itself (script_error_crossing.h).
    std::optional<vm::VMError> script_error = std::nullopt;
    std::vector<vm::ReportLocation> places = {};
};

inline constexpr std::string_view kNoPreparedIr = "No prepared IR. Call prepare() first.";
// What the inspection of the prepared program reports when there is none.
inline constexpr std::string_view kNoPreparedIrToInspect = "No prepared IR";

class Pipeline {
public:
    Pipeline();

    // Parse, syntax check, conversion and analysis. `for_check` reports syntax and conversion
    // failures as SyntaxError (and a missing tree as "Failed to parse"), as check() does. The
    // analyzer's warnings go to `warnings` when given, else they are dropped.
    Result<ir::IR, PipelineError> front_half(std::string_view source, bool for_check = false,
                                             std::vector<semantic::AnalyzerWarning>* warnings = nullptr);

    // Compiles the analysed program and runs it; `source` (when given) becomes the source record.
    // The result is a new reference to the program's value as a Python object. With
    // `code_in_record` false the program is not of the source record (run_code_on_host).
    Result<py::Ref, PipelineError> back_half(const ir::IR& program, std::optional<std::string_view> source,
                                             bool code_in_record = true);

    Result<py::Ref, PipelineError> execute(std::string_view source);
    // As execute, but the source record stays that of the earlier run whose functions the text
    // calls (an imported module's), so that their errors are placed in their own lines.
    Result<py::Ref, PipelineError> execute_keeping_source(std::string_view source);
    // The statements run as one block; an empty program gives None without making an executor.
    Result<py::Ref, PipelineError> execute_quiet(std::string_view source);
    Result<void, PipelineError> prepare(std::string_view source);
    Result<py::Ref, PipelineError> execute_prepared();
    Result<void, PipelineError> check(std::string_view source);
    // As check, giving the analyzer's warnings (non-exhaustive matches) in the order found.
    Result<std::vector<semantic::AnalyzerWarning>, PipelineError> check_warnings(std::string_view source);
    // Parse, syntax check and conversion, then the analysis only when `semantic` is set.
    Result<ir::IR, PipelineError> parse_to_ir(std::string_view source, bool semantic);

    PipelineExecutor& ensure_executor();
    // The executor with its host, made on demand; "Failed to initialize host: {}" otherwise.
    Result<PipelineExecutor*, PipelineError> ensure_host();
    // Drops the executor (VM, source record, host and its globals) and the prepared program.
    void reset();

    void set_jit_threshold(uint32_t threshold);
    void set_jit_enabled(bool enabled);
    void set_nd_mode(std::string_view mode);
    void set_nd_memoize(bool memoize);
    Result<void, PipelineError> set_context(py::Ref context);

    std::unique_ptr<PipelineExecutor> executor;
    std::optional<std::string> source_path;
    std::optional<ir::IR> prepared_ir;
    uint32_t jit_threshold = 100;
    bool jit_enabled = false;
    bool tco_enabled = true;
    bool optimize_enabled = true;
    semantic::Override tco_override = semantic::Override::Unset;
    semantic::Override optimize_override = semantic::Override::Unset;

private:
    semantic::SemanticAnalyzer make_analyzer() const;

    frontend::OwnedParser parser_;
};

}  // namespace morvel::engine
