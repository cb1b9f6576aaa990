// PipelineError: how a pipeline step fails, as the Python boundary raises it: the exception
// class and its text. An interrupted run (Ctrl-C) keeps its own class, so that a Python caller
// gets KeyboardInterrupt as from any other code it runs.
#pragma once

#include <cstdint>
#include <string>

namespace morvel::engine {

enum class PipelineErrorClass : uint8_t { RuntimeError, SyntaxError, KeyboardInterrupt };

struct PipelineError {
    PipelineErrorClass cls = PipelineErrorClass::RuntimeError;
    std::string message;
};

}  // namespace morvel::engine
