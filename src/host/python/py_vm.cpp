#include "host/python/py_vm.h"

#include "bytecode/code_verifier.h"
#include "bytecode/nested_code.h"
#include "bytecode/opcode.h"
#include "bytecode/python/code_from_python.h"
#include "bytecode/python/py_code_object.h"
#include "compiler/python_input.h"
#include "compiler/unified_compiler.h"
#include "exec/tree/closure_scope_conversion.h"
#include "host/py_context_host.h"
#include "bytecode/python/raise_compile_failure.h"
#include "python/errors.h"
#include "python/signature.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvel::hosts {

using values::Value;
using vm::VMError;
using vm::VMErrorKind;

namespace {

// A failed run as the Python exception of the same name; Exit as SystemExit with its code. An
// interrupt (Ctrl-C or `interrupt`) reaches the caller as KeyboardInterrupt, so that it stops
// the caller too rather than being caught as an ordinary error.
py::Raised raise_run_error(const VMError& error) {
    PyObject* type = nullptr;
    switch (error.kind()) {
        case VMErrorKind::NameError: type = PyExc_NameError; break;
        case VMErrorKind::AttributeError: type = PyExc_AttributeError; break;
        case VMErrorKind::TypeError: type = PyExc_TypeError; break;
        case VMErrorKind::ValueError: type = PyExc_ValueError; break;
        case VMErrorKind::IndexError: type = PyExc_IndexError; break;
        case VMErrorKind::KeyError: type = PyExc_KeyError; break;
        case VMErrorKind::ZeroDivisionError: type = PyExc_ZeroDivisionError; break;
        case VMErrorKind::MemoryLimitExceeded: type = PyExc_MemoryError; break;
        case VMErrorKind::Exit: {
            py::Ref code = py::Ref::steal(PyLong_FromLong(error.exit_code()));
            if (code) PyErr_SetObject(PyExc_SystemExit, code.get());
            return py::error_already_set();
        }
        case VMErrorKind::Interrupted: PyErr_SetNone(PyExc_KeyboardInterrupt); return py::error_already_set();
        default: return py::raise(PyExc_RuntimeError, vm::vm_error_display(error));
    }
    return py::raise(type, error.message());
}

// The words of a run's arguments, owned until the run takes them: each given back if it never
// does.
class RunArguments {
public:
    explicit RunArguments(values::StructRegistry& registry) : registry_(registry) {}
    ~RunArguments() {
        for (Value word : positional_) vm::vm_value_discard(registry_, word);
        for (const vm::KeywordArgument& keyword : keywords_) vm::vm_value_discard(registry_, keyword.value);
    }
    RunArguments(const RunArguments&) = delete;
    RunArguments& operator=(const RunArguments&) = delete;

    // The tuple's items and the dict's entries in order; the keyword names are views into the
    // dict's keys, which outlive the run. The first failure is raised.
    py::PyResult<void> convert(PyObject* tuple, PyObject* dict) {
        if (tuple != nullptr) {
            const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
            positional_.reserve(static_cast<size_t>(count));
            for (Py_ssize_t i = 0; i < count; ++i) {
                auto word = vm::value_from_python(PyTuple_GET_ITEM(tuple, i));
                if (!word) return raise_run_error(word.error());
                positional_.push_back(*word);
            }
        }
        if (dict == nullptr) return {};
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(dict, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) return py::raise(PyExc_TypeError, "keywords must be strings");
            Py_ssize_t length = 0;
            const char* name = PyUnicode_AsUTF8AndSize(key, &length);
            if (name == nullptr) return py::error_already_set();
            auto word = vm::value_from_python(value);
            if (!word) return raise_run_error(word.error());
            keywords_.push_back(vm::KeywordArgument{std::string_view(name, static_cast<size_t>(length)), *word});
        }
        return {};
    }

    std::span<const Value> positional() const { return positional_; }
    std::span<const vm::KeywordArgument> keywords() const { return keywords_; }
    // The run has taken every word, whatever its outcome.
    void taken() {
        positional_.clear();
        keywords_.clear();
    }

private:
    values::StructRegistry& registry_;
    std::vector<Value> positional_;
    std::vector<vm::KeywordArgument> keywords_;
};

// After a successful run with a context: every name of the VM's own map into the dict the
// context's `globals` attribute holds (none, or no dict: nothing to do).
py::PyResult<void> copy_names_to_context(vm::VM& machine, PyObject* context) {
    if (context == nullptr) return {};
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(context, "globals"));
    if (!globals) {
        PyErr_Clear();
        return {};
    }
    // Only a dict holds the names, for the run's host as here: anything else has no globals.
    if (!PyDict_Check(globals.get())) return {};
    for (const vm::NameMap::Entry& entry : machine.vm_globals.entries()) {
        auto object = vm::value_to_python(entry.value);
        if (!object) return raise_run_error(object.error());
        py::Ref key = py::Ref::steal(
            PyUnicode_FromStringAndSize(entry.name.data(), static_cast<Py_ssize_t>(entry.name.size())));
        if (!key || PyObject_SetItem(globals.get(), key.get(), object->get()) < 0) return py::error_already_set();
    }
    return {};
}

// Runs the code on the VM with the object's context: arguments and closure converted against
// the VM's tables, the result converted before they go, the thread's tables restored on every
// exit.
py::PyResult<py::Ref> run_code(PyVM& self, compiler::CodeRef code, PyObject* args, PyObject* kwargs,
                               PyObject* closure_scope) {
    vm::VM& machine = *self.machine;
    values::VmContextScope tables(machine.thread_tables());
    RunArguments arguments(machine.structs());
    if (auto converted = arguments.convert(args, kwargs); !converted) return py::error_already_set();
    vm::ClosureRef closure;
    if (closure_scope != nullptr && closure_scope != Py_None) {
        auto native = scope::py_scope_to_native(closure_scope, machine.struct_registry);
        if (!native) return py::error_already_set();
        closure = std::move(*native);
    }
    py::Ref result;
    bool raised = false;
    auto ran = run_in_context(machine, std::move(code), self.context.get(), arguments.positional(),
                              arguments.keywords(), std::move(closure), [&](Value word) -> Result<void, VMError> {
                                  if (!copy_names_to_context(machine, self.context.get())) {
                                      raised = true;
                                      return {};
                                  }
                                  auto object = vm::value_to_python(word);
                                  if (!object) return err(std::move(object).error());
                                  result = std::move(*object);
                                  return {};
                              });
    arguments.taken();
    if (!ran) return raise_run_error(ran.error());
    if (raised) return py::error_already_set();
    return result;
}

// The code a CodeObject holds (verified when it was made from Python), or the code of the
// compilers' own nested form; empty for anything else.
compiler::CodeRef code_of(PyObject* object) {
    if (compiler::CodeRef code = compiler::code_of_code_object(object)) return code;
    return compiler::nested_code_of_object(object);
}

// The summation program of benchmark_add: local 0 counts up to the constant, local 1 sums.
compiler::CodeRef summation_code(int64_t iterations) {
    using compiler::OpCode;
    using compiler::make_instruction;
    compiler::CodeObjectParts parts;
    parts.name = "bench_add";
    parts.nlocals = 2;
    parts.constants = {Value::small_int(0), Value::small_int(0), Value::small_int(iterations), Value::small_int(1)};
    parts.bytecode = {
        make_instruction(OpCode::LoadConst, 0),  make_instruction(OpCode::StoreLocal, 0),
        make_instruction(OpCode::LoadConst, 1),  make_instruction(OpCode::StoreLocal, 1),
        make_instruction(OpCode::LoadLocal, 0),  make_instruction(OpCode::LoadConst, 2),
        make_instruction(OpCode::Lt),            make_instruction(OpCode::JumpIfFalse, 17),
        make_instruction(OpCode::LoadLocal, 1),  make_instruction(OpCode::LoadLocal, 0),
        make_instruction(OpCode::Add),           make_instruction(OpCode::StoreLocal, 1),
        make_instruction(OpCode::LoadLocal, 0),  make_instruction(OpCode::LoadConst, 3),
        make_instruction(OpCode::Add),           make_instruction(OpCode::StoreLocal, 0),
        make_instruction(OpCode::Jump, 4),       make_instruction(OpCode::LoadLocal, 1),
        make_instruction(OpCode::Halt),
    };
    parts.complexity = parts.bytecode.size();
    // Sized as the compilers' code is: frames get room for the deepest stack.
    auto depth = compiler::verify_stack_depth(parts.bytecode);
    if (depth) parts.max_stack_depth = *depth;
    return compiler::CodeObject::make(std::move(parts));
}

// ---- the methods ----

void set_context(PyVM& self, PyObject* context) {
    // None means no context, so the paths that need one say "Context not available".
    self.context = context == Py_None ? py::Ref() : py::Ref::borrow(context);
}

void set_source(PyVM& self, std::string source, std::string filename) {
    self.machine->source_text = std::move(source);
    self.machine->source_name = std::move(filename);
}

void set_trace(PyVM& self, bool enabled) { self.machine->trace = enabled; }
void set_profile(PyVM& self, bool enabled) { self.machine->profile = enabled; }

py::PyResult<py::Ref> get_profile_counts(const PyVM& self) {
    py::Ref counts = py::Ref::steal(PyDict_New());
    if (!counts) return py::error_already_set();
    for (unsigned byte = 1; byte < self.machine->profile_counts.size(); ++byte) {
        const uint64_t count = self.machine->profile_counts[byte];
        if (count == 0) continue;
        auto op = compiler::opcode_from_byte(static_cast<uint8_t>(byte));
        if (!op) continue;
        const std::string name(compiler::opcode_name(*op));
        py::Ref number = py::Ref::steal(PyLong_FromUnsignedLongLong(count));
        if (!number || PyDict_SetItemString(counts.get(), name.c_str(), number.get()) < 0) return py::error_already_set();
    }
    return counts;
}

void set_memory_limit(PyVM& self, uint64_t mb) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    // A limit past what 64 bits count stays the largest one rather than wrapping to a small one.
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    self.machine->memory_limit_bytes = mb > kLargest / kMegabyte ? kLargest : mb * kMegabyte;
}

void enable_jit_with_threshold(PyVM& self, uint32_t threshold) {
    self.machine->jit_enabled = true;
    self.jit_threshold = threshold;
}
void enable_jit(PyVM& self) { enable_jit_with_threshold(self, 100); }
void disable_jit(PyVM& self) {
    self.machine->jit_enabled = false;
    self.machine->recording = false;
    self.jit_threshold = 100;
}
bool is_jit_enabled(const PyVM& self) { return self.machine->jit_enabled; }

py::PyResult<py::Ref> get_jit_stats(const PyVM& self) {
    const JitStatistics stats = jit_statistics(*self.machine);
    py::Ref dict = py::Ref::steal(Py_BuildValue(
        "{sKsKsKsKsK}", "total_loops_tracked", static_cast<unsigned long long>(stats.total_loops_tracked), "hot_loops",
        static_cast<unsigned long long>(stats.hot_loops), "tracing_loops",
        static_cast<unsigned long long>(stats.tracing_loops), "compiled_loops",
        static_cast<unsigned long long>(stats.compiled_loops), "cached_traces",
        static_cast<unsigned long long>(stats.cached_traces)));
    if (!dict) return py::error_already_set();
    return dict;
}

// The callback and the breakpoints change without a borrow: a debugger sets them while the
// program is paused inside a run of this VM, which holds the VM for the whole run. Every
// change is made with the interpreter lock held, as every read by the run is.
py::Signature set_debug_callback_signature;
py::Signature add_debug_breakpoint_signature;
py::Signature remove_debug_breakpoint_signature;
constexpr py::ParamType kOneParameter[] = {py::ParamType{}};

PyObject* set_debug_callback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* callback = nullptr;
    py::ExtraArguments extras;
    if (!py::bind_fastcall(set_debug_callback_signature, args, nargs, kwnames, &callback, extras)) return nullptr;
    vm::VM& machine = *py::instance_of<PyVM>(self)->value().machine;
    // The earlier callback goes after the new one is in place: releasing it may run Python code.
    py::Ref earlier = std::exchange(machine.debug_callback, callback == Py_None ? py::Ref() : py::Ref::borrow(callback));
    machine.attention_at = 0;
    earlier.reset();
    Py_RETURN_NONE;
}

// The start byte argument of the breakpoint methods, or the binding's error.
bool start_byte_argument(py::Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         uint32_t& out) {
    PyObject* given = nullptr;
    py::ExtraArguments extras;
    if (!py::bind_fastcall(signature, args, nargs, kwnames, &given, extras)) return false;
    unsigned long long value = 0;
    if (!py::read_unsigned(given, UINT32_MAX, value)) {
        py::name_argument_error("start_byte");
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

PyObject* add_debug_breakpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    uint32_t start_byte = 0;
    if (!start_byte_argument(add_debug_breakpoint_signature, args, nargs, kwnames, start_byte)) return nullptr;
    py::instance_of<PyVM>(self)->value().machine->breakpoints.insert(start_byte);
    Py_RETURN_NONE;
}

PyObject* remove_debug_breakpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    uint32_t start_byte = 0;
    if (!start_byte_argument(remove_debug_breakpoint_signature, args, nargs, kwnames, start_byte)) return nullptr;
    py::instance_of<PyVM>(self)->value().machine->breakpoints.erase(start_byte);
    Py_RETURN_NONE;
}
void clear_debug_breakpoints(PyVM& self) { self.machine->breakpoints.clear(); }

py::PyResult<py::Ref> get_last_error_context(PyVM& self) {
    std::optional<vm::LastErrorContext> last = std::exchange(self.machine->last_error, std::nullopt);
    if (!last) return py::Ref::none();
    py::Ref stack = py::Ref::steal(PyList_New(0));
    if (!stack) return py::error_already_set();
    for (const auto& [name, start_byte] : last->call_stack) {
        py::Ref record = py::Ref::steal(
            Py_BuildValue("(s#I)", name.data(), static_cast<Py_ssize_t>(name.size()), static_cast<unsigned>(start_byte)));
        if (!record || PyList_Append(stack.get(), record.get()) < 0) return py::error_already_set();
    }
    py::Ref dict = py::Ref::steal(Py_BuildValue(
        "{ss#ss#sIsO}", "error_type", last->error_type.data(), static_cast<Py_ssize_t>(last->error_type.size()),
        "message", last->message.data(), static_cast<Py_ssize_t>(last->message.size()), "start_byte",
        static_cast<unsigned>(last->start_byte), "call_stack", stack.get()));
    if (!dict) return py::error_already_set();
    return dict;
}

py::PyResult<py::Ref> execute(PyVM& self, PyObject* code, std::optional<py::Tuple> args,
                              std::optional<py::Dict> kwargs, PyObject* closure_scope) {
    compiler::CodeRef compiled = code_of(code);
    if (!compiled) {
        py::raise_not_instance(code, "CodeObject");
        py::name_argument_error("code");
        return py::error_already_set();
    }
    return run_code(self, std::move(compiled), args ? args->object : nullptr, kwargs ? kwargs->object : nullptr,
                    closure_scope);
}

py::PyResult<py::Ref> compile_and_run(PyVM& self, PyObject* ir_node) {
    compiler::UnifiedCompiler engine;
    auto code = [&] {
        // Constants made while compiling count in this VM's tables.
        values::VmContextScope tables(self.machine->thread_tables());
        return compiler::compile_python_object(engine, ir_node);
    }();
    if (!code) return compiler::raise_compile_failure(code.error());
    return run_code(self, std::move(*code), nullptr, nullptr, nullptr);
}

py::PyResult<py::Ref> execute_simple(PyVM& self, py::Tuple bytecode, py::Tuple constants) {
    compiler::CodeObjectParts parts;
    parts.name = "simple";
    MORVEL_TRY(compiler::py_bytecode_to_instructions(bytecode.object, parts.bytecode));
    {
        // Struct proxies among the constants become words of this VM's registry.
        values::VmContextScope tables(self.machine->thread_tables());
        MORVEL_TRY(compiler::py_tuple_to_values(constants.object, parts.constants));
    }
    // Bytecode from Python runs only once the verifier has accepted it.
    MORVEL_TRY_ASSIGN(compiler::CodeRef code, compiler::verified_code(std::move(parts)));
    return run_code(self, std::move(code), nullptr, nullptr, nullptr);
}

py::PyResult<py::Ref> benchmark_add(PyVM& self, int64_t iterations) {
    // The bound is the constant's: a word holds 47-bit ints, and a wrapped bound would sum
    // something else.
    if (!Value::fits_int(iterations))
        return py::raise(PyExc_OverflowError, "benchmark_add iterations must lie in -2**46 .. 2**46 - 1");
    return run_code(self, summation_code(iterations), nullptr, nullptr, nullptr);
}

// Without a borrow, so a thread other than the one running the VM can call it during a run.
py::Signature interrupt_signature;
PyObject* interrupt(PyObject* self, PyObject*) {
    py::instance_of<PyVM>(self)->value().interrupt->store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

}  // namespace

py::PyResult<PyVM> PyVM::create() {
    PyVM made;
    made.machine = std::make_unique<vm::VM>();
    // The run gives another thread the interpreter at each periodic check, so that thread can
    // stop it (interrupt) or simply go on while a long program runs.
    made.machine->yield_gil_at_checks = true;
    made.interrupt = made.machine->interrupt;
    return made;
}

JitStatistics jit_statistics(const vm::VM&) { return JitStatistics{}; }

const py::ClassSpec& python_class(py::Tag<PyVM>) {
    static constexpr py::Method methods[] = {
        py::method<&set_context>("set_context", "set_context($self, context)\n--\n\n"
                                                "Set the Python context (enables pass_context and registry access)."),
        py::method<&set_source>("set_source", "set_source($self, source, filename)\n--\n\n"
                                              "Set source code and filename for error reporting."),
        py::method<&set_trace>("set_trace", "set_trace($self, enabled)\n--\n\nEnable/disable execution tracing."),
        py::method<&set_profile>("set_profile", "set_profile($self, enabled)\n--\n\nEnable/disable profiling."),
        py::method<&get_profile_counts>("get_profile_counts", "get_profile_counts($self)\n--\n\nGet profile counts."),
        py::method<&set_memory_limit>("set_memory_limit",
                                      "set_memory_limit($self, mb)\n--\n\nSet memory limit in MB (0 = disabled)."),
        py::method<&enable_jit>("enable_jit", "enable_jit($self)\n--\n\nEnable JIT compilation."),
        py::method<&enable_jit_with_threshold>(
            "enable_jit_with_threshold",
            "enable_jit_with_threshold($self, threshold)\n--\n\nEnable JIT compilation with custom threshold."),
        py::method<&disable_jit>("disable_jit", "disable_jit($self)\n--\n\nDisable JIT compilation."),
        py::method<&is_jit_enabled>("is_jit_enabled", "is_jit_enabled($self)\n--\n\nCheck if JIT is enabled."),
        py::method<&get_jit_stats>("get_jit_stats", "get_jit_stats($self)\n--\n\nGet JIT statistics."),
        py::Method{.name = "set_debug_callback",
                   .doc = "set_debug_callback($self, callback)\n--\n\n"
                          "Set the debug callback (called at breakpoints and step events).",
                   .fastcall = &set_debug_callback,
                   .signature = &set_debug_callback_signature,
                   .params = kOneParameter,
                   .param_count = 1},
        py::Method{.name = "add_debug_breakpoint",
                   .doc = "add_debug_breakpoint($self, start_byte)\n--\n\n"
                          "Add a debug breakpoint at a source byte offset.",
                   .fastcall = &add_debug_breakpoint,
                   .signature = &add_debug_breakpoint_signature,
                   .params = kOneParameter,
                   .param_count = 1},
        py::Method{.name = "remove_debug_breakpoint",
                   .doc = "remove_debug_breakpoint($self, start_byte)\n--\n\n"
                          "Remove a debug breakpoint at a source byte offset.",
                   .fastcall = &remove_debug_breakpoint,
                   .signature = &remove_debug_breakpoint_signature,
                   .params = kOneParameter,
                   .param_count = 1},
        py::method<&clear_debug_breakpoints>("clear_debug_breakpoints",
                                             "clear_debug_breakpoints($self)\n--\n\nClear all debug breakpoints."),
        py::method<&get_last_error_context>(
            "get_last_error_context", "get_last_error_context($self)\n--\n\nGet the last error context (if any)."),
        py::method<&execute>("execute", "execute($self, code, args=None, kwargs=None, closure_scope=None)\n--\n\n"
                                        "Execute a code object."),
        py::method<&compile_and_run>("compile_and_run", "compile_and_run($self, ir_node)\n--\n\n"
                                                        "Compile IR to bytecode and execute in one step."),
        py::method<&execute_simple>("execute_simple", "execute_simple($self, bytecode, constants)\n--\n\n"
                                                      "Execute simple bytecode for testing."),
        py::method<&benchmark_add>("benchmark_add",
                                   "benchmark_add($self, iterations)\n--\n\nBenchmark: run simple arithmetic loop."),
        py::Method{.name = "interrupt",
                   .doc = "interrupt($self)\n--\n\n"
                          "Stop the running execution at its next check (callable from any thread).",
                   .noargs = &interrupt,
                   .signature = &interrupt_signature},
    };
    static const py::ClassSpec spec{
        .name = "VM",
        .module = "morvel._zolt",
        .doc = "VM()\n--\n\nPython-exposed VM.",
        .constructor = py::constructor<&PyVM::create>(),
        .methods = methods,
    };
    return spec;
}

}  // namespace morvel::hosts
