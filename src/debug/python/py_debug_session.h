// DebugSession: one program text run under a Python debugger front end. `start` runs it on a
// thread of its own with a DebugCallback installed in its VM; the front end then alternates
// `wait_for_event` (paused, finished, error) and `send_command` (how to resume).
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug/channel.h"
#include "debug/debug_action.h"
#include "debug/python/debug_event.h"
#include "python/binding.h"

namespace morvel::debug {

enum class DebugState : std::uint8_t { Idle = 0, Running = 1, Paused = 2, Finished = 3, Error = 4 };

inline constexpr double kDebugWaitDefaultSeconds = 300.0;

struct DebugSession {
    std::string source_text;
    std::set<std::uint32_t> breakpoint_lines;
    DebugState state = DebugState::Idle;
    std::optional<std::uint64_t> last_pause_line;
    std::optional<std::uint64_t> last_pause_col;
    std::optional<std::string> last_pause_snippet;
    std::optional<std::vector<NamedText>> last_pause_locals_repr;
    std::optional<std::vector<CallRecord>> last_pause_call_stack;
    std::optional<std::uint32_t> last_pause_start_byte;
    py::Ref last_pause_locals_py;
    Sender<DebugAction> command_sender;
    Receiver<DebugEvent> event_receiver;
    std::thread vm_thread;
    py::Ref vm;
    py::Ref sourcemap;
    py::Ref morvel_globals;
    // Every instruction's start byte, for breakpoints set while the program runs.
    std::vector<std::uint32_t> instructions;

    DebugSession() = default;
    explicit DebugSession(std::string source) : source_text(std::move(source)) {}
    DebugSession(DebugSession&&) = default;
    DebugSession& operator=(DebugSession&&) = delete;
    ~DebugSession();

    static DebugSession create(std::string source_text) { return DebugSession(std::move(source_text)); }
};

const py::ClassSpec& python_class(py::Tag<DebugSession>);

}  // namespace morvel::debug
