/*
 * Lets Python parse a debugger line and build the debugger's texts through the C++ functions that
 * do the work. A line goes in as a str and comes back wrapped in a record with its kind and
 * arguments. Lists from Python are checked and copied item by item into C++ vectors, and only a
 * complete vector reaches the text builder, so a bad item gives an exception that names the
 * argument and no partial text. No state is kept between calls.
 */
#include "debug/python/py_debug_command.h"

#include <utility>
#include <vector>

#include "base/debug_quote.h"
#include "debug/debug_texts.h"

namespace morvel::debug {

namespace {

// ---- DebugCommand ----

py::PyResult<py::Ref> compare_command(DebugCommand kind, PyObject* other, int op) {
    return py::compare_enum_variant(kind, other, op);
}

// The number is the C++ enumerator's own value, so the variants table in python_enum has to list
// the same numbers.
py::Ref command_int(DebugCommand kind) { return py::Ref::steal(PyLong_FromLong(static_cast<long>(kind))); }

// ---- ParsedDebugCommand ----

py::Ref parsed_kind(const ParsedDebugCommand& self) { return py::enum_value(self.parsed.kind); }
uint32_t parsed_arg_int(const ParsedDebugCommand& self) { return self.parsed.arg_int; }
std::string parsed_arg_str(const ParsedDebugCommand& self) { return self.parsed.arg_str; }

std::string parsed_repr(const ParsedDebugCommand& self) {
    const ParsedCommand& parsed = self.parsed;
    std::string text = "ParsedDebugCommand(";
    text += debug_command_name(parsed.kind);
    switch (parsed.kind) {
        case DebugCommand::Break:
        case DebugCommand::RemoveBreak:
            text += ", " + std::to_string(parsed.arg_int);
            break;
        case DebugCommand::Print:
        case DebugCommand::Unknown:
            text += ", ";
            append_debug_quoted(text, parsed.arg_str);
            break;
        default:
            break;
    }
    return text + ")";
}

// ---- the module functions ----

ParsedDebugCommand parse_debug_command(std::string input) { return ParsedDebugCommand{parse_debugger_line(input)}; }

// A 2-tuple's items; the error names the argument.
py::PyResult<std::pair<PyObject*, PyObject*>> pair_items(PyObject* item, const char* argument) {
    // The size and item macros below check nothing themselves, so the type test must come first. A
    // list of two items is refused too.
    if (!PyTuple_Check(item)) {
        py::raise_not_instance(item, "PyTuple");
        py::name_argument_error(argument);
        return py::error_already_set();
    }
    // A tuple of three gives "expected tuple of length 2, but got tuple of length 3". The
    // exception is raised first and the argument named afterwards, since the naming works on the
    // exception already set.
    if (PyTuple_GET_SIZE(item) != 2) {
        py::raise(PyExc_TypeError, "expected tuple of length 2, but got tuple of length " +
                                       std::to_string(PyTuple_GET_SIZE(item)));
        py::name_argument_error(argument);
        return py::error_already_set();
    }
    // Both pointers are borrowed from the tuple and are good only while the caller holds it, as
    // the vectors of the two callers below do.
    return std::pair{PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)};
}

// Returns a copy, so the text no longer depends on the tuple it came from. A str that cannot be
// encoded as UTF-8 fails with the argument named as well.
py::PyResult<std::string> str_item(PyObject* object, const char* argument) {
    if (!PyUnicode_Check(object)) {
        py::raise_not_instance(object, "PyString");
        py::name_argument_error(argument);
        return py::error_already_set();
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
        py::name_argument_error(argument);
        return py::error_already_set();
    }
    return std::string(data, static_cast<size_t>(size));
}

// Takes (name, value) tuples in the order to be shown. The values must already be text: repr() is
// not called here, and a value such as the int 5 is refused.
py::PyResult<std::string> format_debug_vars(std::vector<py::Ref> vars) {
    std::vector<NamedText> pairs;
    pairs.reserve(vars.size());
    for (const py::Ref& item : vars) {
        MORVEL_TRY_ASSIGN(auto items, pair_items(item.get(), "vars"));
        MORVEL_TRY_ASSIGN(std::string name, str_item(items.first, "vars"));
        MORVEL_TRY_ASSIGN(std::string value, str_item(items.second, "vars"));
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return format_locals_text(pairs);
}

// Takes (name, line) tuples, where the line must be an integer from 0 to 4294967295.
py::PyResult<std::string> format_debug_backtrace(std::vector<py::Ref> frames) {
    std::vector<BacktraceFrame> lines;
    lines.reserve(frames.size());
    for (const py::Ref& item : frames) {
        MORVEL_TRY_ASSIGN(auto items, pair_items(item.get(), "frames"));
        MORVEL_TRY_ASSIGN(std::string name, str_item(items.first, "frames"));
        unsigned long long line = 0;
        if (!py::read_unsigned(items.second, UINT32_MAX, line)) {
            py::name_argument_error("frames");
            return py::error_already_set();
        }
        // The bound given to read_unsigned makes this narrowing lossless.
        lines.emplace_back(std::move(name), static_cast<uint32_t>(line));
    }
    return format_backtrace_text(lines);
}

std::string format_debug_pause(uint32_t line, uint32_t col, std::string snippet) {
    return format_pause_text(line, col, snippet);
}

std::string format_debug_unknown_command(std::string cmd) { return format_unknown_command(cmd); }
std::string format_debug_help() { return debug_help_text(); }
std::string format_debug_header() { return std::string(debug_header_text()); }

}  // namespace

// The spec refers to the two tables instead of holding them, so all three are static and outlive
// the call.
const py::EnumSpec& python_enum(py::Tag<DebugCommand>) {
    static constexpr py::EnumVariant variants[] = {
        {0, "Continue"}, {1, "StepInto"},  {2, "StepOver"}, {3, "StepOut"}, {4, "Break"},
        {5, "RemoveBreak"}, {6, "Print"},  {7, "Vars"},     {8, "List"},    {9, "Backtrace"},
        {10, "Repl"},    {11, "Quit"},     {12, "Help"},    {13, "Repeat"}, {14, "Unknown"},
    };
    // The hash slot makes hash() raise TypeError, so a member can be compared but cannot be a dict
    // key or a set item.
    static const py::Slot slots[] = {
        py::slot_compare<&compare_command>(),
        py::slot_unary<Py_nb_int, &command_int>(),
        py::raw_slot(Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)),
    };
    static const py::EnumSpec spec{
        .name = "DebugCommand",
        .module = "morvel._zolt",
        .doc = "Discriminant tag exposed to Python as an integer enum.",
        .variants = variants,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<ParsedDebugCommand>) {
    static constexpr py::Property properties[] = {
        py::getter<&parsed_kind>("kind", nullptr),
        py::getter<&parsed_arg_int>("arg_int", nullptr),
        py::getter<&parsed_arg_str>("arg_str", nullptr),
    };
    static const py::Slot slots[] = {py::slot_repr<&parsed_repr>()};
    // No constructor is given here; records reach Python as results of parse_debug_command.
    static const py::ClassSpec spec{
        .name = "ParsedDebugCommand",
        .module = "morvel._zolt",
        .doc = "Result of parsing a debug command.\n\nAttributes:\n    kind: DebugCommand enum variant\n"
               "    arg_int: line number for Break/RemoveBreak (0 otherwise)\n"
               "    arg_str: expression for Print, raw input for Unknown (\"\" otherwise)",
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

int add_debug_command_classes(PyObject* module) {
    // A failure here leaves the second class off the module, and the negative result tells the
    // caller.
    if (py::module_add_type<DebugCommand>(module) < 0) return -1;
    return py::module_add_type<ParsedDebugCommand>(module);
}

int add_debug_text_functions(PyObject* module) {
    // The part of each text before "--" is the form Python reads a signature from, so it has to
    // match the function's parameters; the doc text after it is empty.
    static constexpr py::Function functions[] = {
        py::function<&parse_debug_command>("parse_debug_command", "parse_debug_command(input)\n--\n\n"),
        py::function<&format_debug_help>("format_debug_help", "format_debug_help()\n--\n\n"),
        py::function<&format_debug_header>("format_debug_header", "format_debug_header()\n--\n\n"),
        py::function<&format_debug_pause>("format_debug_pause", "format_debug_pause(line, col, snippet)\n--\n\n"),
        py::function<&format_debug_vars>("format_debug_vars", "format_debug_vars(vars)\n--\n\n"),
        py::function<&format_debug_backtrace>("format_debug_backtrace", "format_debug_backtrace(frames)\n--\n\n"),
        py::function<&format_debug_unknown_command>("format_debug_unknown_command",
                                                     "format_debug_unknown_command(cmd)\n--\n\n"),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::debug
