/*
 * Connects the debugger to the VM's Python objects: it builds the executor, works out the byte
 * offsets where breakpoints go and runs the program on a thread of its own. prepare_program
 * compiles the code to gather its instruction offsets; breakpoint_offsets and line_offsets use
 * these to turn source lines into offsets of the kind install_callback gives the engine.
 * start_vm_thread reports the outcome as one DebugEvent through the channel. Apart from
 * breakpoint_offsets, the functions work on Python objects under the GIL and return failures as a
 * PyResult.
 */
#include "debug/python/debug_program.h"

#include <system_error>
#include <utility>

#include "debug/python/py_debug_callback.h"
#include "python/gil.h"
#include "python/panic.h"
#include "syntax/source_map.h"

namespace morvel::debug {

namespace {

// Nested function code sits in constant pools; deeper nesting (of code and of the tuples and
// lists around it) than this is not looked into.
constexpr int kMaxCodeNesting = 64;

// What a walk over a program's code gathers, and the tuples and lists it has been through
// already (a list may hold itself).
struct OffsetWalk {
    // Belongs to the caller. Offsets are appended in walk order, so they are not sorted and may
    // repeat.
    std::vector<std::uint32_t>& out;
    std::set<const PyObject*> containers_seen;
};

py::PyResult<void> collect_nested_offsets(PyObject* constant, int depth, OffsetWalk& walk);

// The code's own table is read before the depth test, so code at the limit still adds its offsets
// and only its constants are left out.
py::PyResult<void> collect_offsets(PyObject* code_object, int depth, OffsetWalk& walk) {
    MORVEL_TRY_ASSIGN(py::Ref table, get_attr(code_object, "line_table"));
    py::Ref items = py::Ref::steal(PySequence_Fast(table.get(), "line_table must be a sequence"));
    if (!items) return py::error_already_set();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        unsigned long long offset = 0;
        // An entry that cannot be read as a number of at most 32 bits ends the whole walk with an
        // error.
        if (!py::read_unsigned(PySequence_Fast_GET_ITEM(items.get(), i), UINT32_MAX, offset)) {
            return py::error_already_set();
        }
        walk.out.push_back(static_cast<std::uint32_t>(offset));
    }
    if (depth >= kMaxCodeNesting) return {};
    py::Ref constants = py::Ref::steal(PyObject_GetAttrString(code_object, "constants"));
    if (!constants || !PyTuple_Check(constants.get())) {
        // Without a tuple of constants there is nothing nested to visit, which is no failure; a
        // failed lookup's exception must not stay pending behind a successful return.
        PyErr_Clear();
        return {};
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constants.get()); ++i) {
        MORVEL_TRY(collect_nested_offsets(PyTuple_GET_ITEM(constants.get(), i), depth + 1, walk));
    }
    return {};
}

// Code among a pool's constants, also inside tuples and lists there: a struct's methods come in
// its descriptor tuple, as a list of (name, code, flag) triples.
py::PyResult<void> collect_nested_offsets(PyObject* constant, int depth, OffsetWalk& walk) {
    if (PyTuple_Check(constant) || PyList_Check(constant)) {
        // The depth test comes first, so a container met at the limit is not marked as seen and
        // can still be walked when a shallower path reaches it later.
        if (depth >= kMaxCodeNesting || !walk.containers_seen.insert(constant).second) return {};
        py::Ref items = py::Ref::steal(PySequence_Fast(constant, "constants must be a sequence"));
        if (!items) return py::error_already_set();
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
            MORVEL_TRY(collect_nested_offsets(PySequence_Fast_GET_ITEM(items.get(), i), depth + 1, walk));
        }
        return {};
    }
    // Code is recognised by having both attributes, not by its type; other constants add nothing.
    if (PyObject_HasAttrString(constant, "line_table") && PyObject_HasAttrString(constant, "constants")) {
        return collect_offsets(constant, depth, walk);
    }
    return {};
}

}  // namespace

// PyObject_GetAttrString gives a new reference, so the Ref takes it over without counting it
// again.
py::PyResult<py::Ref> get_attr(PyObject* object, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) return py::error_already_set();
    return value;
}

py::PyResult<void> set_attr(PyObject* object, const char* name, PyObject* value) {
    if (PyObject_SetAttrString(object, name, value) < 0) return py::error_already_set();
    return {};
}

py::PyResult<py::Ref> import_attr(const char* module, const char* name) {
    py::Ref imported = py::Ref::steal(PyImport_ImportModule(module));
    if (!imported) return py::error_already_set();
    return get_attr(imported.get(), name);
}

py::PyResult<py::Ref> bytes_of(std::string_view text) {
    py::Ref bytes = py::Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!bytes) return py::error_already_set();
    return bytes;
}

py::PyResult<std::vector<std::uint32_t>> instruction_offsets(PyObject* code_object) {
    std::vector<std::uint32_t> offsets;
    OffsetWalk walk{offsets, {}};
    MORVEL_TRY(collect_offsets(code_object, 0, walk));
    return offsets;
}

// For each wanted line, takes the first instruction in the order given, not the lowest offset, and
// the line's start. If instructions 40, 44 and 42 lie on a wanted line that starts at 36, the
// result is 36 and 40.
std::set<std::uint32_t> breakpoint_offsets(std::string_view source, const std::vector<std::uint32_t>& instructions,
                                           const std::vector<std::uint32_t>& lines) {
    const std::set<std::uint32_t> wanted(lines.begin(), lines.end());
    std::set<std::uint32_t> offsets;
    std::set<std::uint32_t> taken;
    frontend::SourceMap map{std::string(source)};
    for (std::uint32_t start : instructions) {
        const auto line = static_cast<std::uint32_t>(map.offset_to_line_col(start).line);
        if (wanted.contains(line) && taken.insert(line).second) offsets.insert(start);
    }
    for (std::uint32_t line : lines) {
        // Added even when no instruction lies on the line; a line for which the map has no start
        // adds nothing.
        if (auto start = map.line_start_offset(line)) offsets.insert(static_cast<std::uint32_t>(*start));
    }
    return offsets;
}

// The offset from the Python source map comes first in the result, followed by the others in
// ascending order.
py::PyResult<std::vector<std::uint32_t>> line_offsets(PyObject* sourcemap, std::string_view source,
                                                      const std::vector<std::uint32_t>& instructions,
                                                      std::uint32_t line) {
    std::vector<std::uint32_t> offsets;
    py::Ref start = py::Ref::steal(PyObject_CallMethod(sourcemap, "line_to_offset", "I", line));
    if (!start) return py::error_already_set();
    // None means the map has no such line: the result is empty, not an error.
    if (start.get() == Py_None) return offsets;
    unsigned long long value = 0;
    if (!py::read_unsigned(start.get(), UINT64_MAX, value)) return py::error_already_set();
    offsets.push_back(static_cast<std::uint32_t>(value));
    for (std::uint32_t offset : breakpoint_offsets(source, instructions, {line})) {
        // The line's start can come from both maps; it is listed once.
        if (offset != offsets.front()) offsets.push_back(offset);
    }
    return offsets;
}

// The source is set on the wrapper before its inner engine VM is fetched. An early return releases
// whatever was already built, through the Refs.
py::PyResult<DebuggedProgram> prepare_program(PyObject* instance, PyObject* registry, PyObject* context,
                                              std::string_view source, const std::string& filename) {
    DebuggedProgram program;
    MORVEL_TRY_ASSIGN(py::Ref executor_class, import_attr("morvel.vm.executor", "VMExecutor"));
    // The null pointer ends the argument list, so registry and context must not be null
    // themselves.
    program.executor = py::Ref::steal(PyObject_CallFunctionObjArgs(executor_class.get(), registry, context, nullptr));
    if (!program.executor) return py::error_already_set();
    MORVEL_TRY_ASSIGN(py::Ref wrapper, get_attr(program.executor.get(), "vm"));
    MORVEL_TRY_ASSIGN(program.source_bytes, bytes_of(source));
    py::Ref set = py::Ref::steal(PyObject_CallMethod(wrapper.get(), "set_source", "Os#", program.source_bytes.get(),
                                                     filename.data(), static_cast<Py_ssize_t>(filename.size())));
    if (!set) return py::error_already_set();
    MORVEL_TRY_ASSIGN(program.engine_vm, get_attr(wrapper.get(), "_vm"));
    MORVEL_TRY_ASSIGN(py::Ref compiler_class, import_attr("morvel._zolt", "Compiler"));
    py::Ref compiler = py::Ref::steal(PyObject_CallNoArgs(compiler_class.get()));
    if (!compiler) return py::error_already_set();
    MORVEL_TRY_ASSIGN(program.code, get_attr(instance, "code"));
    // This compilation serves only to collect offsets; its result is dropped on return, while
    // program.code keeps the instance's own code.
    py::Ref compiled =
        py::Ref::steal(PyObject_CallMethod(compiler.get(), "compile", "Os", program.code.get(), "<module>"));
    if (!compiled) return py::error_already_set();
    MORVEL_TRY_ASSIGN(program.instructions, instruction_offsets(compiled.get()));
    return program;
}

// Stops at the first failure; the callback and the breakpoints set before it stay in place.
py::PyResult<void> install_callback(PyObject* engine_vm, PyObject* callback, const std::set<std::uint32_t>& offsets) {
    py::Ref installed = py::Ref::steal(PyObject_CallMethod(engine_vm, "set_debug_callback", "O", callback));
    if (!installed) return py::error_already_set();
    for (std::uint32_t offset : offsets) {
        py::Ref added = py::Ref::steal(PyObject_CallMethod(engine_vm, "add_debug_breakpoint", "I", offset));
        if (!added) return py::error_already_set();
    }
    return {};
}

py::PyResult<py::Ref> make_source_map(PyObject* source_bytes) {
    MORVEL_TRY_ASSIGN(py::Ref sourcemap_class, import_attr("morvel._zolt", "SourceMap"));
    py::Ref sourcemap = py::Ref::steal(PyObject_CallOneArg(sourcemap_class.get(), source_bytes));
    if (!sourcemap) return py::error_already_set();
    return sourcemap;
}

// The caller receives a joinable thread and must join or detach it before the std::thread is
// destroyed. It must not hold the GIL while joining, since the new thread needs the GIL to run and
// finish.
py::PyResult<std::thread> start_vm_thread(Sender<DebugEvent> events, py::Ref executor, py::Ref code) {
    auto body = [events = std::move(events), executor = std::move(executor), code = std::move(code)]() mutable {
        // Declared first and so destroyed last: the result and the event are gone before the GIL
        // is released.
        py::GilAcquire gil;
        py::Ref result = py::Ref::steal(PyObject_CallMethod(executor.get(), "execute_on_own_thread", "O", code.get()));
        DebugEvent event;
        if (result) {
            event = FinishedEvent{std::move(result)};
        } else {
            // The exception is turned into text here, so no Python object travels with an error.
            event = ErrorEvent{take_py_error_text()};
        }
        (void)events.send(std::move(event));
        // The thread's own references go while it holds the lock.
        executor.reset();
        // Captured references outlive the body's locals, gil among them, so without these resets
        // they would be dropped after the GIL is released.
        code.reset();
        // Dropping the sender after the send lets the receiver take the event first and see Closed
        // afterwards, once no other sender is left.
        events.reset();
    };
    // std::thread throws system_error when no thread can be started; it becomes a Python error
    // here instead of passing through the caller as a C++ exception.
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        return py::raise_panic("failed to spawn thread");
    }
}

}  // namespace morvel::debug
