/*
 * Runs a program on a thread of its own and drives it from a text console on stdin and stderr.
 * run_debugger prepares the program, installs a callback with the breakpoints, starts the thread
 * and hands the channel ends to Console. Pauses, the result and errors arrive as events, and
 * resume commands go back over a second channel. The console runs with the interpreter lock
 * released and takes it just around Python work, because the program's thread needs it to advance.
 * Ctrl-C travels separately, through an atomic flag that the console polls and passes on to the
 * machine's interrupt flag.
 */
#include "debug/python/run_debugger.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "debug/command_wait.h"
#include "debug/debug_command.h"
#include "debug/debug_texts.h"
#include "debug/input_continuation.h"
#include "debug/line_reader.h"
#include "debug/python/debug_program.h"
#include "debug/python/py_debug_callback.h"
#include "debug/stderr_output.h"
#include "host/python/py_vm.h"
#include "python/gil.h"
#include "python/panic.h"
#include "syntax/source_map.h"
#include "syntax/unicode_white_space.h"

namespace morvel::debug {

namespace {

constexpr size_t kListContextLines = 5;
// How long `q` waits for the interrupted program to stop.
constexpr std::chrono::seconds kQuitWait{5};
// How often a wait for the program looks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalPoll{100};
// The status after Ctrl-C, as Python's own.
constexpr int kInterruptedStatus = 130;

// Each Python step's failure as its error text.
using EvalResult = Result<py::Ref, std::string>;

// Takes over a new reference, so it fits calls that return one; a borrowed reference passed here
// would be released once too often. Null means a Python error is pending, which becomes the error
// text.
EvalResult checked(PyObject* made) {
    if (made == nullptr) return err(take_py_error_text());
    return py::Ref::steal(made);
}

// Builds a fresh Morvel instance and fills its globals in two steps. Locals go in second so that
// they win over globals of the same name: with a global x of 1 and a local x of 2, the expression
// x gives 2. The caller must hold the interpreter lock.
EvalResult make_debug_eval_instance(PyObject* globals, PyObject* locals_py) {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel"));
    if (!module) return err(take_py_error_text());
    MORVEL_TRY_ASSIGN(py::Ref morvel_class, checked(PyObject_GetAttrString(module.get(), "Morvel")));
    MORVEL_TRY_ASSIGN(py::Ref instance, checked(PyObject_CallNoArgs(morvel_class.get())));
    MORVEL_TRY_ASSIGN(py::Ref context, checked(PyObject_GetAttrString(instance.get(), "context")));
    MORVEL_TRY_ASSIGN(py::Ref names, checked(PyObject_GetAttrString(context.get(), "globals")));
    MORVEL_TRY(checked(PyObject_CallMethod(names.get(), "update", "O", globals)));
    MORVEL_TRY(checked(PyObject_CallMethod(names.get(), "update", "O", locals_py)));
    return instance;
}

// Parses and executes the text on the given instance and returns the repr of the result. A failure
// at any step, including a repr that cannot be encoded as UTF-8, comes back as error text, so no
// caller has to deal with a Python exception.
Result<std::string, std::string> debug_eval_text(PyObject* instance, const std::string& text) {
    MORVEL_TRY(checked(PyObject_CallMethod(instance, "parse", "s#", text.data(), static_cast<Py_ssize_t>(text.size()))));
    MORVEL_TRY_ASSIGN(py::Ref result, checked(PyObject_CallMethod(instance, "execute", nullptr)));
    MORVEL_TRY_ASSIGN(py::Ref shown, checked(PyObject_Repr(result.get())));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(shown.get(), &size);
    if (data == nullptr) return err(take_py_error_text());
    return std::string(data, static_cast<size_t>(size));
}

// Ctrl-C while the console runs. Python's own handler can be served only by a thread holding the
// interpreter, which the program's thread may keep for long stretches; this one only notes the
// press, and the console stops the program through the machine's interrupt flag.
std::atomic<bool> ctrl_c_pressed{false};

// A signal can arrive between any two instructions, so the handler does nothing but an atomic
// store: no allocation, lock or Python call.
extern "C" void note_ctrl_c(int) { ctrl_c_pressed.store(true, std::memory_order_relaxed); }

// Installs the handler for the console's time and puts the previous one back; a SIGINT that the
// process started with ignored stays ignored, as Python leaves it.
class CtrlCHandler {
public:
    CtrlCHandler() {
        // Zero initialisation leaves sa_flags empty. Without SA_RESTART, a blocking read
        // interrupted by this signal returns with EINTR instead of being resumed by the system.
        struct sigaction wanted {};
        wanted.sa_handler = note_ctrl_c;
        sigemptyset(&wanted.sa_mask);
        // The current handler is read first, because it decides whether to install at all. On this
        // early return installed_ stays false and the destructor changes nothing.
        if (sigaction(SIGINT, nullptr, &previous_) != 0 || previous_.sa_handler == SIG_IGN) return;
        // Drops a press left over from an earlier console. Clearing has to come before the handler
        // is installed, or a press made in between would be lost.
        ctrl_c_pressed.store(false, std::memory_order_relaxed);
        installed_ = sigaction(SIGINT, &wanted, nullptr) == 0;
    }
    ~CtrlCHandler() {
        if (installed_) sigaction(SIGINT, &previous_, nullptr);
    }
    // A copy would put the previous handler back when it is destroyed, while the original still
    // counts on its own being in place.
    CtrlCHandler(const CtrlCHandler&) = delete;
    CtrlCHandler& operator=(const CtrlCHandler&) = delete;

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// What the console needs from run_debugger, moved in rather than shared. The py::Ref members must
// be destroyed with the interpreter lock held, so this object has to outlive the scope that
// releases the lock.
struct ConsoleState {
    Receiver<DebugEvent> event_receiver;
    Sender<DebugAction> command_sender;
    std::string source;
    std::string filename;
    py::Ref vm;
    py::Ref sourcemap;
    py::Ref globals;
    std::vector<std::uint32_t> instructions;
    // The program's interrupt flag, set without the interpreter.
    std::shared_ptr<std::atomic<bool>> interrupt;
};

// What a command leaves behind: Prompt stays at the same pause, Resume means an action has already
// been sent, and Quit means nothing has been sent and run must still call quit().
enum class Outcome { Prompt, Resume, Quit };

class Console {
public:
    // The reader gets descriptor 0 and a callback through which it can notice Ctrl-C while waiting
    // for a line. The callback captures this, so a Console must stay at the address where it was
    // built.
    explicit Console(ConsoleState& state) : state_(state), input_(0, [this] { return take_ctrl_c(); }) {}

    // The console's status; the first failed write ends it (write_failure()).
    int run();
    const std::optional<std::string>& write_failure() const { return write_failure_; }

private:
    // Keeps the first failure and turns later writes into no-ops, so callers need not check each
    // write; the loops test failed() instead.
    void write(std::string_view text) {
        if (write_failure_) return;
        write_failure_ = write_stderr(text);
    }
    bool failed() const { return write_failure_.has_value(); }

    // Records the action so that Repeat can send it again. A failed send is not reported here,
    // since run learns from next_event how the program ended.
    void resume(DebugAction action) {
        (void)state_.command_sender.send(action);
        last_action_ = action;
    }

    // A command at the prompt or in REPL mode (the lock is held when `locked`).
    Outcome act(const ParsedCommand& command, const PausedEvent& pause, bool locked);
    void change_breakpoint(std::uint32_t line, bool add);
    void print_expression(const std::string& expression, const PausedEvent& pause);
    void list_source(const PausedEvent& pause);
    void print_backtrace(const PausedEvent& pause);
    // REPL mode; Resume or Quit when a command left it so.
    Outcome repl(const PausedEvent& pause);
    void quit();
    // Whether Ctrl-C was pressed since the last look (the press is taken); the program is
    // then interrupted.
    bool take_ctrl_c();
    // The next event; Closed once no sender is left.
    ReceiveStatus next_event(DebugEvent& event);

    ConsoleState& state_;
    LineReader input_;
    // Starts as StepInto, so Repeat as the very first command steps in. After a StepOver, Repeat
    // steps over.
    DebugAction last_action_ = DebugAction::StepInto;
    std::optional<std::string> write_failure_;
    // Set by the first Ctrl-C and never cleared. It makes run report a later ErrorEvent as
    // KeyboardInterrupt with status 130 instead of an execution error with status 1.
    bool interrupted_ = false;
};

// Translates a source line into the start offsets of its instructions and adds or removes a
// breakpoint at each one, as a line can hold several. The caller must hold the interpreter lock.
void Console::change_breakpoint(std::uint32_t line, bool add) {
    auto offsets = line_offsets(state_.sourcemap.get(), state_.source, state_.instructions, line);
    // A failed lookup is treated like a line without instructions; the pending Python error is
    // cleared so that it cannot surface in a later, unrelated call.
    if (!offsets) PyErr_Clear();
    const bool set = offsets && !offsets->empty();
    if (set) {
        for (std::uint32_t offset : *offsets) {
            py::Ref done = py::Ref::steal(PyObject_CallMethod(
                state_.vm.get(), add ? "add_debug_breakpoint" : "remove_debug_breakpoint", "I", offset));
            if (!done) PyErr_Clear();
        }
    }
    const std::string number = std::to_string(line);
    // A line the program does not have gets no breakpoint, and the console says so.
    if (add) {
        write(set ? "Breakpoint set at line " + number + "\n" : "No breakpoint set at line " + number + "\n");
    } else {
        write(set ? "Breakpoint removed at line " + number + "\n" : "No breakpoint removed at line " + number + "\n");
    }
}

// Needs the interpreter lock. Each call builds its own instance, so names bound by one printed
// expression do not carry over to the next, whereas repl keeps one instance for all its lines.
void Console::print_expression(const std::string& expression, const PausedEvent& pause) {
    auto instance = make_debug_eval_instance(state_.globals.get(), pause.locals_py.get());
    if (!instance) {
        write("  Error: " + instance.error() + "\n");
        return;
    }
    auto shown = debug_eval_text(instance->get(), expression);
    write(shown ? "  = " + *shown + "\n" : "  Error: " + shown.error() + "\n");
}

void Console::list_source(const PausedEvent& pause) {
    frontend::SourceMap map(state_.source, state_.filename);
    // The range covers the single byte at the pause, and the context count widens it to
    // surrounding lines. The offset becomes size_t before the addition, so with a 64-bit size_t
    // 4294967295 gives 4294967296 rather than wrapping to 0.
    const std::string snippet = map.source_snippet(pause.start_byte, size_t{pause.start_byte} + 1, kListContextLines);
    const auto lines = snippet_lines(snippet);
    if (lines.empty()) {
        write("  (no source available)\n");
        return;
    }
    for (std::string_view line : lines) write("  " + std::string(line) + "\n");
}

void Console::print_backtrace(const PausedEvent& pause) {
    frontend::SourceMap map(state_.source, state_.filename);
    std::vector<BacktraceFrame> frames;
    // Walks the stack from its last entry to its first, so a stack recorded as main, f, g is
    // handed on as g, f, main. Each entry's byte offset is turned into a line number here.
    for (auto entry = pause.call_stack.rbegin(); entry != pause.call_stack.rend(); ++entry) {
        frames.emplace_back(entry->first, static_cast<std::uint32_t>(map.offset_to_line_col(entry->second).line));
    }
    write(format_backtrace_text(frames) + "\n");
}

// Carries out one command for both the main prompt and the REPL. The flag locked says whether the
// caller already holds the interpreter lock; if not, the commands that touch Python objects take
// it for just their own duration.
Outcome Console::act(const ParsedCommand& command, const PausedEvent& pause, bool locked) {
    switch (command.kind) {
        case DebugCommand::Continue: resume(DebugAction::Continue); return Outcome::Resume;
        case DebugCommand::StepInto: resume(DebugAction::StepInto); return Outcome::Resume;
        case DebugCommand::StepOver: resume(DebugAction::StepOver); return Outcome::Resume;
        case DebugCommand::StepOut: resume(DebugAction::StepOut); return Outcome::Resume;
        case DebugCommand::Repeat: resume(last_action_); return Outcome::Resume;
        case DebugCommand::Break:
        case DebugCommand::RemoveBreak: {
            const bool add = command.kind == DebugCommand::Break;
            if (locked) {
                change_breakpoint(command.arg_int, add);
            } else {
                py::GilAcquire gil;
                change_breakpoint(command.arg_int, add);
            }
            return Outcome::Prompt;
        }
        case DebugCommand::Print:
            if (locked) {
                print_expression(command.arg_str, pause);
            } else {
                py::GilAcquire gil;
                print_expression(command.arg_str, pause);
            }
            return Outcome::Prompt;
        case DebugCommand::Vars: write(format_locals_text(pause.locals_repr) + "\n"); return Outcome::Prompt;
        case DebugCommand::List: list_source(pause); return Outcome::Prompt;
        case DebugCommand::Backtrace: print_backtrace(pause); return Outcome::Prompt;
        // Reached just from the main prompt, because repl answers this command itself. That keeps
        // REPL mode from nesting.
        case DebugCommand::Repl: return repl(pause);
        // Sends no action to the program. The interrupt must be set before the paused program is
        // released, and quit() keeps that order.
        case DebugCommand::Quit: write("Aborting.\n"); return Outcome::Quit;
        case DebugCommand::Help: write(debug_help_text() + "\n"); return Outcome::Prompt;
        case DebugCommand::Unknown: write(format_unknown_command(command.arg_str) + "\n"); return Outcome::Prompt;
    }
    return Outcome::Prompt;
}

Outcome Console::repl(const PausedEvent& pause) {
    write("Entering REPL (type /exit or empty line to return to debugger)\n");
    // Held until the REPL is left, including while it waits for typing. This is why the calls to
    // act below pass true for locked.
    py::GilAcquire gil;
    const std::string prompt = "(repl:L" + std::to_string(pause.line) + ") => ";
    auto instance = make_debug_eval_instance(state_.globals.get(), pause.locals_py.get());
    if (!instance) {
        write("  Error initializing REPL: " + instance.error() + "\n");
    } else {
        while (!failed()) {
            write(prompt);
            auto line = input_.read_line();
            // End of input leaves REPL mode only; the debugger prompt then reads again and decides
            // for itself what to do.
            if (!line) {
                write("\n");
                break;
            }
            const std::string_view trimmed = frontend::trim_unicode_white_space(*line);
            // Only the first line of an entry is tested here. A blank line typed at the
            // continuation prompt is added to the text instead of leaving the REPL.
            if (trimmed.empty() || trimmed == "/exit") break;
            std::string typed = *line;
            // Collects lines until the text is complete. If input ends midway, just this inner
            // loop stops, and what was typed so far is still evaluated.
            while (input_is_incomplete(typed)) {
                write("... ");
                auto more = input_.read_line();
                if (!more) break;
                typed += "\n" + *more;
            }
            const std::string input = join_continued_lines(frontend::trim_unicode_white_space(typed));
            const ParsedCommand command = parse_debugger_line(input);
            switch (command.kind) {
                case DebugCommand::Continue:
                case DebugCommand::StepInto:
                case DebugCommand::StepOver:
                case DebugCommand::StepOut:
                case DebugCommand::Quit:
                    // Leaves without the closing message. The outcome passes through the outer act
                    // to run, and the lock is released on the way, before run might call quit().
                    return act(command, pause, true);
                case DebugCommand::Print: {
                    auto shown = debug_eval_text(instance->get(), command.arg_str);
                    write(shown ? "  = " + *shown + "\n" : "  Error: " + shown.error() + "\n");
                    break;
                }
                case DebugCommand::Repl: write("Already in REPL mode.\n"); break;
                case DebugCommand::Repeat: break;
                // A line that is no debugger command is evaluated whole as program text. A result
                // whose repr is None prints nothing, while a Python string holding that word has
                // quotes in its repr and is shown.
                case DebugCommand::Unknown: {
                    auto shown = debug_eval_text(instance->get(), input);
                    if (!shown) {
                        write("  Error: " + shown.error() + "\n");
                    } else if (*shown != "None") {
                        write("  " + *shown + "\n");
                    }
                    break;
                }
                // Breakpoint changes, variables, listing, backtrace and help behave as at the main
                // prompt. They all return Prompt, so the result can be dropped.
                default: (void)act(command, pause, true); break;
            }
        }
    }
    write("Leaving REPL, back to debugger.\n");
    return Outcome::Prompt;
}

void Console::quit() {
    // Abort means the program stops too: the interrupt is set before the paused program gets
    // its answer, and the VM takes it as the pause ends (finally blocks still run).
    {
        // The lock is held for this block only. The program's thread needs it to unwind, so
        // holding it during the wait below would keep the program from stopping.
        py::GilAcquire gil;
        py::Ref stopped = py::Ref::steal(PyObject_CallMethod(state_.vm.get(), "interrupt", nullptr));
        if (!stopped) PyErr_Clear();
    }
    state_.command_sender.reset();
    // One deadline covers the whole loop, so a run of further pauses cannot stretch the wait past
    // five seconds.
    const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    DebugEvent event;
    while (state_.event_receiver.receive_until(event, deadline) == ReceiveStatus::Item) {
        // Further pauses are skipped; a finished or error event means the program has stopped. A
        // timeout or a closed channel ends the loop through its condition.
        if (!std::holds_alternative<PausedEvent>(event)) break;
    }
}

bool Console::take_ctrl_c() {
    // Reads and clears the flag in one step, so a press that arrives at the same moment is either
    // taken now or left for the next look.
    if (!ctrl_c_pressed.exchange(false, std::memory_order_relaxed)) return false;
    interrupted_ = true;
    // Works without the interpreter lock, which the running program may be holding. The pointer is
    // null when the engine is not a PyVM, and then the press is only remembered in interrupted_.
    if (state_.interrupt) state_.interrupt->store(true, std::memory_order_relaxed);
    return true;
}

ReceiveStatus Console::next_event(DebugEvent& event) {
    // One wait of the console's length, then waits without limit: slices either way, so that
    // Ctrl-C reaches a program that runs on and on.
    while (true) {
        // Waits in slices of 100 ms, so a press during a long run is noticed within about that
        // time. Only a timeout loops; an event or a closed channel goes back to the caller.
        const ReceiveStatus status = state_.event_receiver.receive_for(event, kSignalPoll);
        if (status != ReceiveStatus::TimedOut) return status;
        (void)take_ctrl_c();
    }
}

// Handles events until the program ends or the user leaves. Returns 0 after a normal finish, a
// quit or a closed channel, 1 after a program error and 130 after Ctrl-C. A failed write also ends
// with 0, but run_debugger then raises an error in place of the status.
int Console::run() {
    write(std::string(debug_header_text()) + "\n");
    while (!failed()) {
        DebugEvent event;
        if (next_event(event) == ReceiveStatus::Closed) return 0;
        if (auto* finished = std::get_if<FinishedEvent>(&event)) {
            // Stays as the shown result if repr fails or its text cannot be encoded as UTF-8; the
            // Python error from that is cleared below.
            std::string shown = "???";
            {
                py::GilAcquire gil;
                py::Ref text = py::Ref::steal(PyObject_Repr(finished->result.get()));
                Py_ssize_t size = 0;
                const char* data = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
                if (data != nullptr) shown.assign(data, static_cast<size_t>(size));
                PyErr_Clear();
                // Dropped here because releasing the reference may run Python code, which needs
                // the lock held in this block.
                finished->result.reset();
            }
            write("\nExecution finished. Result: " + shown + "\n");
            return 0;
        }
        if (auto* failed_run = std::get_if<ErrorEvent>(&event)) {
            // The interrupt reaches the console as an ordinary error event, so the remembered
            // press decides the report, not the error text.
            if (interrupted_) {
                write("\nKeyboardInterrupt\n");
                return kInterruptedStatus;
            }
            write("\nExecution error: " + failed_run->text + "\n");
            return 1;
        }
        auto* pause = std::get_if<PausedEvent>(&event);
        if (pause == nullptr) continue;
        write(format_pause_text(static_cast<std::uint32_t>(pause->line), static_cast<std::uint32_t>(pause->col),
                                pause->snippet) +
              "\n");
        const std::string prompt = "(morvel-dbg:L" + std::to_string(pause->line) + ") > ";
        Outcome outcome = Outcome::Prompt;
        // One pause can take many commands; the program stays stopped until a command yields
        // Resume or Quit.
        while (outcome == Outcome::Prompt && !failed()) {
            write(prompt);
            auto line = input_.read_line();
            // A missing line has two causes. This test must come first, because the branch below
            // treats it as end of input and lets the program continue.
            if (!line && input_.stopped()) {
                // Ctrl-C at the prompt stops the program as q does.
                write("\nKeyboardInterrupt\n");
                quit();
                return kInterruptedStatus;
            }
            // With no more input the program is resumed, not aborted, so a script of commands that
            // runs out lets it go on. The action is sent directly, leaving last_action_ as it was.
            if (!line) {
                write("\n");
                (void)state_.command_sender.send(DebugAction::Continue);
                outcome = Outcome::Resume;
                break;
            }
            outcome = act(parse_debugger_line(*line), *pause, false);
        }
        if (outcome == Outcome::Quit) {
            quit();
            return 0;
        }
        // The pause's objects go with the lock held.
        py::GilAcquire gil;
        // The explicit reset is needed: locals are destroyed in reverse order, so the lock would
        // be released before the event's own destructor dropped its Python objects.
        event = std::monostate{};
    }
    return 0;
}

// Best effort: each step runs only if the one before gave an object, and a missing or None META is
// skipped. Any error is cleared at the end, so a failure here does not stop the debugging run.
void set_meta_file(PyObject* instance, const std::string& filename) {
    py::Ref context = py::Ref::steal(PyObject_GetAttrString(instance, "context"));
    py::Ref names = context ? py::Ref::steal(PyObject_GetAttrString(context.get(), "globals")) : py::Ref();
    py::Ref meta = names ? py::Ref::steal(PyObject_CallMethod(names.get(), "get", "s", "META")) : py::Ref();
    if (meta && meta.get() != Py_None) {
        py::Ref name = py::Ref::steal(PyUnicode_FromStringAndSize(filename.data(), static_cast<Py_ssize_t>(filename.size())));
        if (name) (void)PyObject_SetAttrString(meta.get(), "file", name.get());
    }
    PyErr_Clear();
}

}  // namespace

// The caller must hold the interpreter lock. Setup failures return as Python errors; once the
// console has run, the result is its status, unless writing to stderr failed.
py::PyResult<long> run_debugger(std::string source, std::vector<std::uint32_t> breakpoints, std::optional<bool>,
                                std::optional<bool>,
                                PyObject* morvel_instance, std::optional<std::string> filename) {
    py::Ref instance;
    if (morvel_instance == nullptr || morvel_instance == Py_None) {
        MORVEL_TRY_ASSIGN(py::Ref morvel_class, import_attr("morvel", "Morvel"));
        instance = py::Ref::steal(PyObject_CallNoArgs(morvel_class.get()));
        if (!instance) return py::error_already_set();
    } else {
        instance = py::Ref::borrow(morvel_instance);
    }
    // Remembered so that the caller's setting can be put back after the console. If it is missing
    // or not a string, "on" is used instead.
    py::Ref saved_vm_mode = py::Ref::steal(PyObject_GetAttrString(instance.get(), "vm_mode"));
    if (!saved_vm_mode || !PyUnicode_Check(saved_vm_mode.get())) {
        PyErr_Clear();
        saved_vm_mode = py::Ref::steal(PyUnicode_FromString("on"));
        if (!saved_vm_mode) return py::error_already_set();
    }
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size())));
    if (!text) return py::error_already_set();
    // Parsing comes before vm_mode is changed, so a source that does not parse returns with the
    // attribute untouched.
    py::Ref parsed = py::Ref::steal(PyObject_CallMethod(instance.get(), "parse", "O", text.get()));
    if (!parsed) return py::error_already_set();
    py::Ref on = py::Ref::steal(PyUnicode_FromString("on"));
    if (!on) return py::error_already_set();
    MORVEL_TRY(set_attr(instance.get(), "vm_mode", on.get()));
    if (filename) set_meta_file(instance.get(), *filename);
    const std::string file_name = filename.value_or("<input>");

    MORVEL_TRY_ASSIGN(py::Ref registry, get_attr(instance.get(), "registry"));
    MORVEL_TRY_ASSIGN(py::Ref context, get_attr(instance.get(), "context"));
    MORVEL_TRY_ASSIGN(py::Ref globals, get_attr(context.get(), "globals"));
    MORVEL_TRY_ASSIGN(DebuggedProgram program,
                      prepare_program(instance.get(), registry.get(), context.get(), source, file_name));
    // Breakpoints arrive as line numbers, but the callback is installed with instruction start
    // offsets, so they are converted once the instructions are known.
    const std::set<std::uint32_t> offsets = breakpoint_offsets(source, program.instructions, breakpoints);

    auto [command_sender, command_receiver] = make_channel<DebugAction>();
    auto [event_sender, event_receiver] = make_channel<DebugEvent>();
    // The event sender is passed without a move because the program's thread takes it as well, a
    // few lines further down.
    py::Ref callback = make_debug_callback(std::move(command_receiver), event_sender, source, file_name);
    if (!callback) return py::error_already_set();
    // Must come before the thread starts, or the program could run past its first instructions
    // without the debugger.
    MORVEL_TRY(install_callback(program.engine_vm.get(), callback.get(), offsets));
    MORVEL_TRY_ASSIGN(py::Ref sourcemap, make_source_map(program.source_bytes.get()));
    MORVEL_TRY_ASSIGN(std::thread thread,
                      start_vm_thread(std::move(event_sender), std::move(program.executor), std::move(program.code)));
    // The program runs on by itself; nothing waits for its thread.
    thread.detach();

    int status = 0;
    std::optional<std::string> write_failure;
    {
        std::shared_ptr<std::atomic<bool>> interrupt;
        // Has to be read before engine_vm is moved into the state below. The shared pointer keeps
        // the flag alive for as long as the console may set it.
        if (auto* machine = py::as_instance<hosts::PyVM>(program.engine_vm.get())) interrupt = machine->value().interrupt;
        ConsoleState state{std::move(event_receiver), std::move(command_sender), source, file_name,
                           std::move(program.engine_vm), std::move(sourcemap), std::move(globals),
                           std::move(program.instructions), std::move(interrupt)};
        CtrlCHandler ctrl_c;
        // Declared after state and ctrl_c, so at the end of the block the lock is taken again
        // before the state's Python references are destroyed.
        py::GilRelease released;
        Console console(state);
        status = console.run();
        write_failure = console.write_failure();
        // Both channel ends are dropped while the lock is still released, so a program that is
        // still running finds them closed and can take the lock to go on.
        state.command_sender.reset();
        state.event_receiver.reset();
    }
    // The status matters more than this restore, so a failure to set the attribute is cleared. It
    // also comes before the write failure is raised, so that path restores the mode too.
    if (PyObject_SetAttrString(instance.get(), "vm_mode", saved_vm_mode.get()) < 0) PyErr_Clear();
    if (write_failure) return py::raise_panic("failed printing to stderr: " + *write_failure);
    return status;
}

}  // namespace morvel::debug
