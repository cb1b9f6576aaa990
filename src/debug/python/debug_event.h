// What crosses the debugger's event channel: a pause (made by the debug callback), the
// program's result, or its error text (both made by the program's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "debug/channel.h"
#include "debug/debug_action.h"
#include "debug/debug_texts.h"
#include "python/ref.h"
#include "syntax/source_map.h"

namespace morvel::debug {

using CallRecord = std::pair<std::string, std::uint32_t>;  // called function, start byte of the call

struct PausedEvent {
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    std::vector<NamedText> locals_repr;
    std::string snippet;
    std::vector<CallRecord> call_stack;
    std::uint32_t start_byte = 0;
    py::Ref locals_py;
};

struct FinishedEvent {
    py::Ref result;
};

struct ErrorEvent {
    std::string text;
};

using DebugEvent = std::variant<std::monostate, PausedEvent, FinishedEvent, ErrorEvent>;

// A source map shared between threads: its line index is built once, under the lock.
struct LockedSourceMap {
    explicit LockedSourceMap(std::string source, std::string filename)
        : map(std::move(source), std::move(filename)) {}
    std::mutex mutex;
    frontend::SourceMap map;
};

}  // namespace morvel::debug
