/*
 * Runs compiled code on one VM and one standalone host, both kept from run to run. Each run first
 * makes sure of the host, then brings the VM's name map up to date with outside writes, runs the
 * code with the host current, and renumbers symbols before the host scope ends. A failure is
 * turned into a report whose places come from the VM's last error and from the source record, so
 * the record has to be set before the run whose errors it should show.
 */
#include "engine/pipeline/pipeline_executor.h"

#include "engine/pipeline/symbol_reinterning.h"

#include "exec/vm/module_name_rebind.h"
#include "exec/vm/run_loop.h"
#include "host/builtins.h"
#include "host/current_host.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "syntax/source_map.h"
#include "values/thread_context.h"

#include <Python.h>

#include <string>

namespace morvel::engine {

namespace {

// The names written to the host's globals from outside the programs (a Python proxy, the import
// builtin) since the last run began: where the VM's name map, which loads read first, holds one,
// its entry takes the host's word, as set_global gives it at once. A run itself keeps reading
// its own binding of a name until it stores the name again.
Result<void, vm::VMError> take_up_outside_writes(vm::VM& vm, hosts::Globals& globals) {
    if (!globals.has_outside_writes()) return {};
    // The words are handled with this VM's tables current, since another program's may be current
    // on the thread when the run begins.
    const values::VmContextScope tables(vm.thread_tables());
    for (const std::string& name : globals.take_outside_writes()) {
        // A written name that the globals no longer hold yields no word and is passed over,
        // leaving its entry in the map as it is.
        if (auto word = globals.get(name)) MORVEL_TRY(vm::set_module_name_from_host(vm, name, *word));
    }
    return {};
}

}  // namespace

Result<void, std::string> PipelineExecutor::ensure_vm_host() {
    if (host) return {};
    auto made = hosts::host_register_builtins(vm.struct_registry);
    if (!made) return err("Failed to initialize host: " + made.error().display());
    host = std::move(*made);
    return {};
}

// The views may point into text that the caller frees, so copies are kept: one for record_place
// and one for the VM's own use.
void PipelineExecutor::set_host_source(std::string_view text, std::string_view filename) {
    source = SourceRecord{std::string(text), std::string(filename)};
    vm.source_text = std::string(text);
    vm.source_name = std::string(filename);
}

// Makes the host when there is none, because META is looked up in its globals. Globals without a
// META count as success, and nothing is set.
Result<void, std::string> PipelineExecutor::set_meta_file(std::string_view path) {
    MORVEL_TRY(ensure_vm_host());
    auto meta = host->globals()->get("META");
    if (!meta) return {};
    auto object = vm::value_to_python(*meta);
    if (!object) return err("Failed to set META.file: " + vm::vm_error_display(object.error()));
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    // A path that is not valid UTF-8 fails in the string conversion, and the attribute is then not
    // tried; either failure leaves a Python exception for the text below.
    if (!text || PyObject_SetAttrString(object->get(), "file", text.get()) < 0) {
        return err("Failed to set META.file: " + py::take_error_text());
    }
    return {};
}

Result<values::Value, RunFailure> PipelineExecutor::run_code_on_host(compiler::CodeRef code, bool code_in_record) {
    if (auto made = ensure_vm_host(); !made) {
        return err(RunFailure{vm::VMError::runtime_error(made.error()), {}, made.error()});
    }
    if (auto taken = take_up_outside_writes(vm, *host->globals()); !taken) {
        std::string report = vm::vm_error_display(taken.error());
        return err(RunFailure{std::move(taken).error(), {}, std::move(report)});
    }
    // The lambda bounds the scope in which the host is current: it covers the run and the
    // renumbering, and has ended when the failure report is put together.
    auto result = [&] {
        hosts::CurrentHostScope current(host->globals());
        auto ran = vm::vm_run_code(vm, std::move(code), {}, *host);
        // Done after a failed run too; only applying it to the result depends on success.
        const SymbolRenumbering renumbering = reintern_symbols(vm, host.get());
        // The result is read against the outer tables too.
        if (ran) *ran = renumbering.apply(*ran);
        return ran;
    }();
    if (result) return *result;

    RunFailure failure{std::move(result).error(), {}, {}};
    const std::string display = vm::vm_error_display(failure.error);
    if (vm.last_error) {
        failure.places = vm.last_error->elsewhere;
        const uint32_t at = vm.last_error->start_byte;
        const bool placed = code_in_record || vm.last_error->raised_in_function;
        // Offset 0 together with a message containing "parse" is taken as having no place. "Failed
        // to parse" at 0 gets no excerpt, while another error at 0 is shown at the start of the
        // text.
        if (placed && !(at == 0 && display.find("parse") != std::string::npos)) {
            if (auto place = record_place(at)) failure.places.push_back(std::move(*place));
        }
    }
    failure.report = vm::format_error_report(display, failure.places);
    return err(std::move(failure));
}

std::optional<vm::ReportLocation> PipelineExecutor::record_place(uint32_t at) {
    if (!source) return std::nullopt;
    frontend::SourceMap map(source->text, source->filename);
    const frontend::LineColumn point = map.offset_to_line_col(at);
    // The excerpt is asked for the one-byte range from `at` to `at + 1`, so it is the line holding
    // that byte.
    return vm::ReportLocation{source->filename, point.line, point.column, map.source_snippet(at, at + 1, 0)};
}

}  // namespace morvel::engine
