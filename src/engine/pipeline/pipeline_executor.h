// PipelineExecutor: what a pipeline runs programs on: its own VM, the source record that error
// snippets are cut from, and the standalone host whose globals persist from one run to the next.
// The host is made on first need, with the builtins.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "engine/pipeline/pipeline_error.h"
#include "exec/vm/vm.h"
#include "host/standalone_host.h"
#include "values/value.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace morvel::engine {

struct SourceRecord {
    std::string text;
    std::string filename;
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

    // Runs the code on the host and hands back the result word (owned), or a RuntimeError with
    // the error's display text followed by a line feed and a snippet of the source at the error's
    // position; an interrupted run fails as KeyboardInterrupt with the display text alone.
    Result<values::Value, PipelineError> run_code_on_host(compiler::CodeRef code);

    vm::VM vm;
    std::optional<SourceRecord> source;
    std::unique_ptr<hosts::VMHost> host;
};

}  // namespace morvel::engine
