/*
 * Turns the arguments of a Python call into one report and hands it to the log writer, and tells
 * Python whether that log is on. Arguments that need walking, the frames and the details, are
 * converted first, and a wrong type there raises before anything is written. A detail that cannot
 * be shown is dropped instead, since one awkward object should not cost the whole report. The time
 * is taken here, after the conversions, so it marks when the report was put together. Whether the
 * log is on is decided later, by the writer.
 */
#include "engine/weird_log/py_weird_log.h"

#include <sys/time.h>

#include <limits>

#include "engine/weird_log/weird_log.h"
#include "python/binding.h"
#include "python/registration.h"

namespace morvel::engine::weird_log {
namespace {

// The size is passed on explicitly so that a NUL inside the text survives. A str with a lone
// surrogate has no UTF-8 form and comes back as the Python error that is left set.
py::PyResult<std::string> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) return py::error_already_set();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// A details value by the first rule that fits: bool, 64-bit integer, str, else its repr.
// Empty when repr raises (the entry is then left out).
py::PyResult<std::optional<DetailValue>> detail_value(PyObject* value) {
    // Python's bool is a subclass of int, so this test has to come before the integer one;
    // otherwise True would be written as 1.
    if (PyBool_Check(value)) return std::optional<DetailValue>(value == Py_True);
    if (PyLong_Check(value)) {
        int overflow = 0;
        // An integer outside 64 bits sets overflow without raising: 2**63 gives overflow 1, falls
        // past the str test and is kept as the text of its repr, "9223372036854775808". The -1
        // test alone cannot tell an error from the value -1, hence PyErr_Occurred.
        long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (number == -1 && PyErr_Occurred()) return py::error_already_set();
        if (overflow == 0) return std::optional<DetailValue>(static_cast<std::int64_t>(number));
    }
    if (PyUnicode_Check(value)) {
        auto text = utf8_of(value);
        if (text.ok()) return std::optional<DetailValue>(std::move(text).value());
        // A str that UTF-8 cannot encode goes on to its repr, which escapes lone surrogates. The
        // error must be cleared first, because Python code must not be run with an exception
        // pending.
        PyErr_Clear();
    }
    py::Ref repr = py::Ref::steal(PyObject_Repr(value));
    if (!repr) {
        PyErr_Clear();
        return std::optional<DetailValue>{};
    }
    auto text = utf8_of(repr.get());
    if (!text.ok()) {
        PyErr_Clear();
        return std::optional<DetailValue>{};
    }
    return std::optional<DetailValue>(std::move(text).value());
}

// Entries keep the dict's insertion order. A key that is not a str, or that has no UTF-8 form,
// fails the whole call, while a value without a usable repr only loses its own entry.
py::PyResult<std::vector<std::pair<std::string, DetailValue>>> read_details(const std::optional<py::Dict>& given) {
    std::vector<std::pair<std::string, DetailValue>> entries;
    if (!given) return entries;
    PyObject* details = given->object;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // PyDict_Next lends key and value without giving a reference, so both are copied into C++
    // values before the next step.
    while (PyDict_Next(details, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            py::raise_not_instance(key, "PyString");
            py::name_argument_error("details");
            return py::error_already_set();
        }
        MORVEL_TRY_ASSIGN(std::string name, utf8_of(key));
        MORVEL_TRY_ASSIGN(std::optional<DetailValue> converted, detail_value(value));
        if (converted) entries.emplace_back(std::move(name), std::move(*converted));
    }
    return entries;
}

// Converts one tuple item through the same loader as a function argument, so a wrong type is
// reported under the name traceback_frames. On false the Python error is set and out is unchanged.
template <class T>
bool load_item(PyObject* item, T& out) {
    py::Arg<T> converted;
    if (!py::detail::load_named(converted, item, "traceback_frames")) return false;
    out = converted.get();
    return true;
}

// A sequence (not a str) of 3-tuples: function, filename, line, each of them may be None.
py::PyResult<std::vector<TracebackFrame>> read_frames(PyObject* frames) {
    std::vector<TracebackFrame> read;
    if (frames == nullptr || frames == Py_None) return read;
    // A str is itself a sequence and would pass the check below, only to fail on its first
    // character with a less helpful message.
    if (PyUnicode_Check(frames)) {
        py::raise_str_for_sequence();
        py::name_argument_error("traceback_frames");
        return py::error_already_set();
    }
    if (!PySequence_Check(frames)) {
        py::raise_not_instance(frames, "Sequence");
        py::name_argument_error("traceback_frames");
        return py::error_already_set();
    }
    // A list or tuple comes back as itself with a new reference, and another sequence is copied
    // into a list; items keeps the borrowed frames alive during the loop.
    py::Ref items = py::Ref::steal(PySequence_Fast(frames, "traceback_frames must be a sequence"));
    if (!items) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
        PyObject* frame = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(frame)) {
            py::raise_not_instance(frame, "PyTuple");
            py::name_argument_error("traceback_frames");
            return py::error_already_set();
        }
        if (PyTuple_GET_SIZE(frame) != 3) {
            py::raise_format(PyExc_ValueError, "expected tuple of length 3, but got tuple of length %zd",
                             PyTuple_GET_SIZE(frame));
            py::name_argument_error("traceback_frames");
            return py::error_already_set();
        }
        TracebackFrame entry;
        if (!load_item(PyTuple_GET_ITEM(frame, 0), entry.function) ||
            !load_item(PyTuple_GET_ITEM(frame, 1), entry.filename) ||
            !load_item(PyTuple_GET_ITEM(frame, 2), entry.line)) {
            return py::error_already_set();
        }
        read.push_back(std::move(entry));
    }
    return read;
}

// The microseconds come from the same clock reading as the seconds, so the two parts cannot
// straddle a second.
std::string now_timestamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return utc_timestamp(now.tv_sec, static_cast<std::uint32_t>(now.tv_usec));
}

py::PyResult<void> log_weird_error_py(std::string message, std::optional<std::string> cause,
                                      std::optional<py::Dict> details,
                                      std::optional<std::string> filename, std::optional<std::uint32_t> line,
                                      std::optional<std::uint32_t> column, std::optional<std::string> context,
                                      PyObject* traceback_frames,
                                      std::optional<std::string> python_traceback,
                                      std::optional<std::string> python_version) {
    WeirdReport report;
    // Frames are read before details, so a malformed frame raises before the repr of a details
    // value has run.
    MORVEL_TRY_ASSIGN(report.traceback, read_frames(traceback_frames));
    // The details' repr runs whether or not the log is on.
    MORVEL_TRY_ASSIGN(report.details, read_details(details));
    report.timestamp = now_timestamp();
    report.message = std::move(message);
    report.cause = std::move(cause);
    report.filename = std::move(filename);
    report.line = line;
    report.column = column;
    report.context = std::move(context);
    report.python_traceback = std::move(python_traceback);
    report.python_version = std::move(python_version);
    write_weird_log(report);
    return {};
}

// The setting is worked out afresh at each call, so a change of the environment variable or the
// configuration file shows at once.
bool is_weird_log_enabled() { return weird_log_enabled(); }

}  // namespace

// The text before the "--" line follows CPython's convention for a signature in a doc string. It
// is written by hand, so a changed parameter needs the same change there.
int register_weird_log_module_items(PyObject* module) {
    static constexpr py::Function functions[] = {
        py::function<&log_weird_error_py>(
            "log_weird_error_py",
            "log_weird_error_py(message, cause=None, details=None, filename=None, line=None, column=None, "
            "context=None, traceback_frames=None, python_traceback=None, python_version=None)\n--\n\n"
            "Log an internal (weird) error reported from Python. Collects the Python-specific information and "
            "hands the report to the engine's core."),
        py::function<&is_weird_log_enabled>(
            "is_weird_log_enabled", "is_weird_log_enabled()\n--\n\nCheck if weird error logging is enabled (for testing)."),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::engine::weird_log
