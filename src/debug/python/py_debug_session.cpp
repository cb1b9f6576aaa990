/*
 * Runs a program under the debugger on a thread of its own while Python code steers it from
 * outside. Starting a session prepares the program, installs the callback with its breakpoints,
 * connects two channels and launches the thread. Events then come in through wait_for_event, which
 * records the last pause in the session, and send_command carries the answer back to the waiting
 * callback. Before a start there are no channels, so waiting gives None and sending does nothing.
 * Destruction closes the command channel first, since the thread being joined may be waiting on
 * it.
 */
#include "debug/python/py_debug_session.h"

#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "debug/python/debug_program.h"
#include "debug/python/py_debug_callback.h"
#include "python/gil.h"
#include "python/panic.h"
#include "syntax/source_map.h"

namespace morvel::debug {

namespace {

const char* state_text(DebugState state) {
    switch (state) {
        case DebugState::Idle: return "idle";
        case DebugState::Running: return "running";
        case DebugState::Paused: return "paused";
        case DebugState::Finished: return "finished";
        case DebugState::Error: return "error";
    }
    return "unknown";
}

// Hands out a new reference, so the session keeps its own.
py::Ref or_none(const py::Ref& value) { return value ? value.clone() : py::Ref::none(); }

// Builds a new list of (name, text) tuples. The sizes are passed along, so a text is not cut at a
// NUL byte, and the list takes its own reference to each tuple.
py::PyResult<py::Ref> named_texts(const std::vector<NamedText>& pairs) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return py::error_already_set();
    for (const auto& [name, text] : pairs) {
        py::Ref item = py::Ref::steal(Py_BuildValue("(s#s#)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                                    text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return py::error_already_set();
    }
    return list;
}

py::PyResult<py::Ref> call_texts(const std::vector<CallRecord>& records) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return py::error_already_set();
    for (const auto& [name, offset] : records) {
        py::Ref item = py::Ref::steal(
            Py_BuildValue("(s#I)", name.data(), static_cast<Py_ssize_t>(name.size()), static_cast<unsigned>(offset)));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return py::error_already_set();
    }
    return list;
}

// These two change only the lines that the next start reads; a program already running is not
// affected. Adding a line twice or removing one that is not there changes nothing.
void add_breakpoint(DebugSession& self, uint32_t line) { self.breakpoint_lines.insert(line); }
void remove_breakpoint(DebugSession& self, uint32_t line) { self.breakpoint_lines.erase(line); }

// Everything that can refuse the program comes before the thread is launched, and the session's
// channels are replaced only once the callback is installed. A source that does not parse
// therefore leaves the channels of an earlier run as they were.
py::PyResult<void> start(DebugSession& self, PyObject* morvel) {
    py::Ref text = py::Ref::steal(
        PyUnicode_FromStringAndSize(self.source_text.data(), static_cast<Py_ssize_t>(self.source_text.size())));
    if (!text) return py::error_already_set();
    // Only the success of this parse counts here: its result is not used further, and a failure
    // ends the start before vm_mode is touched.
    py::Ref parsed = py::Ref::steal(PyObject_CallMethod(morvel, "parse", "O", text.get()));
    if (!parsed) return py::error_already_set();
    py::Ref on = py::Ref::steal(PyUnicode_FromString("on"));
    if (!on) return py::error_already_set();
    // The setting stays on the caller's instance after the start returns.
    MORVEL_TRY(set_attr(morvel, "vm_mode", on.get()));
    MORVEL_TRY_ASSIGN(py::Ref registry, get_attr(morvel, "registry"));
    MORVEL_TRY_ASSIGN(py::Ref context, get_attr(morvel, "context"));
    MORVEL_TRY_ASSIGN(py::Ref globals, get_attr(context.get(), "globals"));
    self.morvel_globals = std::move(globals);
    MORVEL_TRY_ASSIGN(DebuggedProgram program,
                      prepare_program(morvel, registry.get(), context.get(), self.source_text, "<input>"));
    const std::vector<uint32_t> lines(self.breakpoint_lines.begin(), self.breakpoint_lines.end());
    // A line can give two offsets: if it starts at byte 3 and its first instruction at byte 5,
    // both are set. The set drops the duplicate when they are equal.
    const std::set<uint32_t> offsets = breakpoint_offsets(self.source_text, program.instructions, lines);

    auto [command_sender, command_receiver] = make_channel<DebugAction>();
    auto [event_sender, event_receiver] = make_channel<DebugEvent>();
    // The callback gets a copy of the event sender and the thread below gets the other one, so
    // pauses and the final result arrive on one channel. The command receiver is moved, which
    // leaves the callback as its holder.
    py::Ref callback = make_debug_callback(std::move(command_receiver), event_sender, self.source_text, "<input>");
    if (!callback) return py::error_already_set();
    MORVEL_TRY(install_callback(program.engine_vm.get(), callback.get(), offsets));
    // Replacing the sender of an earlier run closes that run's command channel, so its pauses no
    // longer wait for this session.
    self.command_sender = std::move(command_sender);
    self.event_receiver = std::move(event_receiver);
    // The session keeps its own reference to the VM, because runtime breakpoints are set on it
    // after the executor has moved to the thread.
    self.vm = program.engine_vm.clone();
    self.instructions = std::move(program.instructions);
    MORVEL_TRY_ASSIGN(self.sourcemap, make_source_map(program.source_bytes.get()));
    self.state = DebugState::Running;
    MORVEL_TRY_ASSIGN(std::thread thread,
                      start_vm_thread(std::move(event_sender), std::move(program.executor), std::move(program.code)));
    // An earlier run goes on by itself.
    if (self.vm_thread.joinable()) self.vm_thread.detach();
    // Assigning to a std::thread that is still joinable ends the process, so the detach above has
    // to come first.
    self.vm_thread = std::move(thread);
    return {};
}

// Waits for one event, updates the state and returns a (kind, value) tuple. A pause is stored in
// the session before the answer is built, and the later finished or error event leaves those
// fields alone, so the last pause can still be read after the program has ended.
py::PyResult<py::Ref> wait_for_event(DebugSession& self, PyObject* timeout) {
    double seconds = kDebugWaitDefaultSeconds;
    if (timeout != nullptr && timeout != Py_None) {
        seconds = PyFloat_AsDouble(timeout);
        // -1.0 is also an ordinary result, so only a pending exception marks a failed conversion.
        // A real -1.0 goes on to the test for negative values.
        if (seconds == -1.0 && PyErr_Occurred()) {
            py::name_argument_error("timeout");
            return py::error_already_set();
        }
    }
    // Comes before the range tests, so a session not yet started gives None even for a negative
    // timeout.
    if (!self.event_receiver) return py::Ref::none();
    // NaN is not less than zero and passes this test; the isfinite test below catches it.
    if (seconds < 0) return py::raise_panic("cannot convert float seconds to Duration: value is negative");
    // A wait of more than a few centuries is what "too big" means for the clock's nanoseconds.
    if (!std::isfinite(seconds) || seconds > 1.8e10) {
        return py::raise_panic("cannot convert float seconds to Duration: value is either too big or NaN");
    }
    // Declared outside the block that gives up the lock, so the Python references it may hold are
    // dropped with the lock held.
    DebugEvent event;
    ReceiveStatus status;
    {
        // The program's thread needs the interpreter lock to reach its next pause. Waiting with
        // the lock held would keep the awaited event from being made.
        py::GilRelease released;
        status = self.event_receiver.receive_for(
            event, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }
    // Any status other than an item gives None and leaves the state unchanged.
    if (status != ReceiveStatus::Item) return py::Ref::none();
    if (auto* paused = std::get_if<PausedEvent>(&event)) {
        self.last_pause_line = paused->line;
        self.last_pause_col = paused->col;
        self.last_pause_snippet = paused->snippet;
        self.last_pause_locals_repr = paused->locals_repr;
        self.last_pause_call_stack = paused->call_stack;
        self.last_pause_start_byte = paused->start_byte;
        // The session and the answer share this one dict, so a change made through either is seen
        // in both.
        self.last_pause_locals_py = paused->locals_py.clone();
        // The state follows the events read here, not the commands sent: it stays paused after
        // send_command until another event is received.
        self.state = DebugState::Paused;
        MORVEL_TRY_ASSIGN(py::Ref locals, named_texts(paused->locals_repr));
        MORVEL_TRY_ASSIGN(py::Ref calls, call_texts(paused->call_stack));
        // The order is line, column, local texts, snippet, calls, start byte and locals dict.
        // Callers unpack by position, so a new item changes what they see. The "O" items get
        // references of their own.
        py::Ref details = py::Ref::steal(Py_BuildValue(
            "(KKOs#OIO)", static_cast<unsigned long long>(paused->line), static_cast<unsigned long long>(paused->col),
            locals.get(), paused->snippet.data(), static_cast<Py_ssize_t>(paused->snippet.size()), calls.get(),
            static_cast<unsigned>(paused->start_byte), paused->locals_py.get()));
        if (!details) return py::error_already_set();
        py::Ref answer = py::Ref::steal(Py_BuildValue("(sO)", "paused", details.get()));
        if (!answer) return py::error_already_set();
        return answer;
    }
    if (auto* finished = std::get_if<FinishedEvent>(&event)) {
        self.state = DebugState::Finished;
        py::Ref answer = py::Ref::steal(Py_BuildValue("(sO)", "finished", finished->result.get()));
        if (!answer) return py::error_already_set();
        return answer;
    }
    if (auto* failed = std::get_if<ErrorEvent>(&event)) {
        self.state = DebugState::Error;
        py::Ref answer = py::Ref::steal(
            Py_BuildValue("(ss#)", "error", failed->text.data(), static_cast<Py_ssize_t>(failed->text.size())));
        if (!answer) return py::error_already_set();
        return answer;
    }
    return py::Ref::none();
}

// The state is not checked here. Without a channel the call does nothing, while a channel that no
// longer accepts the action raises RuntimeError.
py::PyResult<void> send_command(DebugSession& self, std::string action) {
    if (!self.command_sender) return {};
    if (!self.command_sender.send(action_of_text(action))) {
        return py::raise(PyExc_RuntimeError, "Debug session channel closed");
    }
    return {};
}

// Calls the named VM method once for each offset of the line, on the caller's thread. Before a
// start, or for a line the text does not have, nothing is called and no error is raised. The lines
// kept for the next start are not changed.
py::PyResult<void> change_runtime_breakpoint(const DebugSession& self, uint32_t line, const char* method) {
    if (!self.vm || !self.sourcemap) return {};
    MORVEL_TRY_ASSIGN(std::vector<uint32_t> offsets,
                      line_offsets(self.sourcemap.get(), self.source_text, self.instructions, line));
    for (uint32_t offset : offsets) {
        py::Ref done = py::Ref::steal(PyObject_CallMethod(self.vm.get(), method, "I", offset));
        if (!done) return py::error_already_set();
    }
    return {};
}

py::PyResult<void> add_runtime_breakpoint(const DebugSession& self, uint32_t line) {
    return change_runtime_breakpoint(self, line, "add_debug_breakpoint");
}
py::PyResult<void> remove_runtime_breakpoint(const DebugSession& self, uint32_t line) {
    return change_runtime_breakpoint(self, line, "remove_debug_breakpoint");
}

py::Ref get_vm(const DebugSession& self) { return or_none(self.vm); }
py::Ref get_sourcemap(const DebugSession& self) { return or_none(self.sourcemap); }
py::Ref get_morvel_globals(const DebugSession& self) { return or_none(self.morvel_globals); }
py::Ref get_last_pause_locals_py(const DebugSession& self) { return or_none(self.last_pause_locals_py); }

std::string get_state(const DebugSession& self) { return state_text(self.state); }
std::optional<uint64_t> get_line(const DebugSession& self) { return self.last_pause_line; }
std::optional<uint64_t> get_col(const DebugSession& self) { return self.last_pause_col; }
std::optional<uint32_t> get_start_byte(const DebugSession& self) { return self.last_pause_start_byte; }
std::optional<std::string> get_snippet(const DebugSession& self) { return self.last_pause_snippet; }
// None means that no pause has been received yet; a pause without locals gives an empty list. The
// list is built anew on each read, so changing it does not alter the session.
py::PyResult<py::Ref> get_locals_repr(const DebugSession& self) {
    if (!self.last_pause_locals_repr) return py::Ref::none();
    return named_texts(*self.last_pause_locals_repr);
}
py::PyResult<py::Ref> get_call_stack(const DebugSession& self) {
    if (!self.last_pause_call_stack) return py::Ref::none();
    return call_texts(*self.last_pause_call_stack);
}

}  // namespace

// The order matters: commands are closed, the thread is joined, and the event channel goes last,
// so the program can still send while it is being joined. The join lasts until the program ends,
// so a long stretch without a pause holds up the destruction for as long.
DebugSession::~DebugSession() {
    // A paused program gets Continue at once from here on, so the join below ends.
    command_sender.reset();
    if (vm_thread.joinable() && Py_IsFinalizing()) {
        // The program's thread cannot take the interpreter again; the process ends it.
        vm_thread.detach();
    } else if (vm_thread.joinable()) {
        // An exception must not leave a destructor, and a Python error cannot be set while the
        // lock is released, so the text is kept until after the join.
        std::optional<std::string> failure;
        auto join = [&] {
            try {
                vm_thread.join();
            } catch (const std::system_error& error) {
                failure = error.what();
            }
        };
        // The program's thread needs the interpreter lock to finish, so joining with the lock held
        // would deadlock. A thread that does not hold it has nothing to release.
        if (py::holds_gil()) {
            py::GilRelease released;
            join();
        } else {
            join();
        }
        if (failure && py::holds_gil()) {
            // A destructor has no caller to raise to, so the error goes to Python's hook for
            // unraisable exceptions.
            py::raise(PyExc_RuntimeError, "failed to join thread: " + *failure);
            PyErr_WriteUnraisable(nullptr);
        }
    }
    event_receiver.reset();
}

const py::ClassSpec& python_class(py::Tag<DebugSession>) {
    static constexpr py::Method methods[] = {
        py::method<&add_breakpoint>("add_breakpoint", "add_breakpoint($self, line)\n--\n\n"),
        py::method<&remove_breakpoint>("remove_breakpoint", "remove_breakpoint($self, line)\n--\n\n"),
        py::method<&start>("start", "start($self, morvel)\n--\n\n"
                                    "Start the debug session. Spawns a background thread for VM execution."),
        py::method<&wait_for_event>("wait_for_event", "wait_for_event($self, timeout=None)\n--\n\n"
                                                      "Wait for the next debug event.\n\n"
                                                      "Returns (\"paused\", details), (\"finished\", result), "
                                                      "(\"error\", text), or None on a time-out."),
        py::method<&send_command>("send_command",
                                  "send_command($self, action)\n--\n\nSend a debug action to the paused VM."),
        py::method<&add_runtime_breakpoint>(
            "add_runtime_breakpoint",
            "add_runtime_breakpoint($self, line)\n--\n\nAdd a breakpoint at runtime (while paused)."),
        py::method<&remove_runtime_breakpoint>(
            "remove_runtime_breakpoint",
            "remove_runtime_breakpoint($self, line)\n--\n\nRemove a breakpoint at runtime (while paused)."),
        py::method<&get_vm>("get_vm", "get_vm($self)\n--\n\nReturn the inner VM PyObject for dynamic breakpoints."),
        py::method<&get_sourcemap>("get_sourcemap",
                                   "get_sourcemap($self)\n--\n\nReturn the sourcemap PyObject for dynamic breakpoints."),
        py::method<&get_morvel_globals>("get_morvel_globals",
                                        "get_morvel_globals($self)\n--\n\nReturn the morvel globals PyObject for eval."),
        py::method<&get_last_pause_locals_py>(
            "get_last_pause_locals_py",
            "get_last_pause_locals_py($self)\n--\n\nReturn the Python dict of locals from the last pause."),
    };
    // Apart from the state, these read as None until wait_for_event has received a pause.
    static constexpr py::Property properties[] = {
        py::getter<&get_state>("state", nullptr),
        py::getter<&get_line>("last_pause_line", nullptr),
        py::getter<&get_col>("last_pause_col", nullptr),
        py::getter<&get_snippet>("last_pause_snippet", nullptr),
        py::getter<&get_locals_repr>("last_pause_locals_repr", nullptr),
        py::getter<&get_call_stack>("last_pause_call_stack", nullptr),
        py::getter<&get_start_byte>("last_pause_start_byte", nullptr),
    };
    static const py::ClassSpec spec{
        .name = "DebugSession",
        .module = "morvel._zolt",
        .doc = "DebugSession(source_text)\n--\n\n",
        .constructor = py::constructor<&DebugSession::create>(),
        .methods = methods,
        .properties = properties,
        .unsendable = "_zolt::debug::session::DebugSession",
    };
    return spec;
}

}  // namespace morvel::debug
