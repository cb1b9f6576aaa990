// PipelineExecutor: what a pipeline runs programs on: its own VM, the source record that error
// snippets are cut from, and the standalone host whose globals persist from one run to the next.
// The host is made on first need, with the builtins.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/vm.h"
#include "host/standalone_host.h"
#include "values/value.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvel::engine {

struct SourceRecord {
    std::string text;
    std::string filename;
};

struct RunFailure {
    vm::VMError error;
    std::vector<vm::ReportLocation> places;
    std::string report;
};

class PipelineExecutor {
public:
    PipelineExecutor() = default;
    PipelineExecutor(const PipelineExecutor&) = delete;
    PipelineExecutor& operator=(const PipelineExecutor&) = delete;
    // The host's globals go before the VM whose registry counts their struct words.
    ~PipelineExecutor() { host.reset(); }

    // Makes the host with the builtins when there is none; a failure leaves none (a later call
    // tries again) and says "Failed to initialize host: {}".
    Result<void, std::string> ensure_vm_host();

    // Copies of both become the source record and the VM's source text and name.
    void set_host_source(std::string_view text, std::string_view filename);

    // Sets META.file to the path when the globals hold a META.
    Result<void, std::string> set_meta_file(std::string_view path);

    // Runs the code on the host, once the VM's name map has taken up what was written to the
    // host's globals from outside since the last run, and hands back the result word (owned),
    // or the failure: the error, its report places (those it came through in other programs,
    // then the source record's lines at its raise) and the report (format_error_report). With
    // `code_in_record` false the code's own instructions are not of the source record (a call
    // into functions of an earlier run): only an error raised inside a function is placed in it.
    Result<values::Value, RunFailure> run_code_on_host(compiler::CodeRef code, bool code_in_record = true);

    // The record's place of a source byte, with its one-line excerpt; none without a record.
    std::optional<vm::ReportLocation> record_place(uint32_t at);

    vm::VM vm;
    std::optional<SourceRecord> source;
    std::unique_ptr<hosts::VMHost> host;
};

}  // namespace morvel::engine
