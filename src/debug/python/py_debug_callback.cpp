/*
 * Turns each pause of the running VM into an event and holds the program until an action answers
 * it. The callback first gathers all it needs from Python objects: position, snippet, locals and
 * calls. It then sends them as one event, gives up the interpreter lock, waits on the command
 * channel, and returns the action's number to the VM once it has the lock back. An error while
 * gathering ends the call before anything is sent.
 */
#include "debug/python/py_debug_callback.h"

#include <algorithm>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "debug/command_wait.h"
#include "debug/stderr_output.h"
#include "python/deferred_decref.h"
#include "python/gil.h"
#include "python/panic.h"

namespace morvel::debug {

namespace {

// The length comes from Python, so a text with a NUL inside is copied whole. A string with no
// UTF-8 form, such as one holding a lone surrogate, gives Python's own error.
py::PyResult<std::string> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return py::error_already_set();
    return std::string(data, static_cast<size_t>(size));
}

// Pairs each name with the repr() of its value, sorted by name. One key that is not a str, or one
// repr() that raises, fails the whole list.
py::PyResult<std::vector<NamedText>> locals_texts(PyObject* locals) {
    std::vector<NamedText> pairs;
    const Py_ssize_t size = PyDict_Size(locals);
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(locals, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) return py::raise_not_instance(key, "PyString");
        // The pair keeps both alive while repr() runs Python code.
        py::Ref held_key = py::Ref::borrow(key);
        py::Ref held_value = py::Ref::borrow(value);
        py::Ref text = py::Ref::steal(PyObject_Repr(held_value.get()));
        if (!text) return py::error_already_set();
        // repr() may run code that adds or deletes entries, and PyDict_Next must not go on over a
        // dict that was resized: 3 entries before and 4 after end here.
        if (PyDict_Size(locals) != size) return py::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        MORVEL_TRY_ASSIGN(std::string name, utf8_of(held_key.get()));
        MORVEL_TRY_ASSIGN(std::string shown, utf8_of(text.get()));
        pairs.emplace_back(std::move(name), std::move(shown));
    }
    // std::string compares by bytes, so a prefix sorts first.
    std::stable_sort(pairs.begin(), pairs.end(), [](const NamedText& a, const NamedText& b) { return a.first < b.first; });
    return pairs;
}

py::PyResult<std::vector<CallRecord>> call_records(PyObject* stack) {
    std::vector<CallRecord> records;
    const Py_ssize_t size = PyList_GET_SIZE(stack);
    records.reserve(static_cast<size_t>(size));
    // The length is read afresh on each turn, so a list that shrinks meanwhile is not read past
    // its end.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stack); ++i) {
        // The name below is only borrowed from this tuple, so the reference has to last until the
        // name is copied.
        py::Ref item = py::Ref::borrow(PyList_GET_ITEM(stack, i));
        if (!PyTuple_Check(item.get())) return py::raise_not_instance(item.get(), "PyTuple");
        if (PyTuple_GET_SIZE(item.get()) < 2) return py::raise(PyExc_IndexError, "tuple index out of range");
        PyObject* name = PyTuple_GET_ITEM(item.get(), 0);
        if (!PyUnicode_Check(name)) return py::raise_not_instance(name, "PyString");
        unsigned long long offset = 0;
        if (!py::read_unsigned(PyTuple_GET_ITEM(item.get(), 1), UINT32_MAX, offset)) return py::error_already_set();
        MORVEL_TRY_ASSIGN(std::string text, utf8_of(name));
        records.emplace_back(std::move(text), static_cast<uint32_t>(offset));
    }
    return records;
}

py::PyResult<long> call_callback(const DebugCallback& self, uint32_t start_byte, py::Dict locals_dict,
                                 py::List call_stack) {
    PausedEvent paused;
    paused.start_byte = start_byte;
    {
        // The mutex covers just the lookup and is free again before repr() runs Python code.
        std::lock_guard lock(self.callback_source_map->mutex);
        const frontend::LineColumn place = self.callback_source_map->map.offset_to_line_col(start_byte);
        paused.line = place.line;
        paused.col = place.column;
    }
    {
        std::lock_guard lock(self.callback_source_map->mutex);
        // Asks for the one byte at the pause; widening to size_t first keeps 4294967295 + 1 from
        // wrapping to 0.
        paused.snippet = self.callback_source_map->map.source_snippet(start_byte, size_t{start_byte} + 1, 2);
    }
    MORVEL_TRY_ASSIGN(paused.locals_repr, locals_texts(locals_dict.object));
    // A shallow copy: names the program rebinds later do not change it, but the values are the
    // same objects.
    paused.locals_py = py::Ref::steal(PyDict_Copy(locals_dict.object));
    if (!paused.locals_py) return py::error_already_set();
    MORVEL_TRY_ASSIGN(paused.call_stack, call_records(call_stack.object));
    // Nobody listening any more is no failure of the program's.
    (void)self.event_sender.send(DebugEvent(std::move(paused)));

    // Filled while the interpreter lock is not held, so the exception can be raised only after the
    // lock is back.
    std::optional<std::string> write_failure;
    DebugAction action;
    PyThreadState* saved = PyEval_SaveThread();
    action = wait_for_command(self.command_receiver, kCommandWaitAttempts, kCommandWaitSlice,
                              [&](const std::string& line) {
                                  // The first failed write is the one reported; later lines are
                                  // dropped.
                                  if (write_failure) return;
                                  write_failure = write_stderr(line + "\n");
                              });
    // Once the interpreter is shutting down this thread must not take the lock again (Python
    // would end the thread inside our frames); it waits for the process to end instead.
    while (Py_IsFinalizing()) std::this_thread::sleep_for(std::chrono::seconds(1));
    PyEval_RestoreThread(saved);
    py::drain_deferred_decrefs();
    if (write_failure) return py::raise_panic("failed printing to stderr: " + *write_failure);
    return static_cast<long>(action);
}

}  // namespace

// Gives "ValueError: bad" for ValueError("bad") and an empty string when nothing is raised. The
// type name and the message each have a fallback, so a failing str() still leaves a usable text.
std::string take_py_error_text() {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return "";
    py::Ref error = py::Ref::steal(raised);
    std::string type_name = "?";
    if (py::Ref name = py::Ref::steal(PyType_GetQualName(Py_TYPE(error.get())))) {
        if (auto text = utf8_of(name.get())) type_name = *text;
    }
    // Fetching the name may itself have failed, and str() must not be called with an exception
    // pending.
    PyErr_Clear();
    std::string message = "<exception str() failed>";
    if (py::Ref text = py::Ref::steal(PyObject_Str(error.get()))) {
        if (auto utf8 = utf8_of(text.get())) message = *utf8;
    }
    PyErr_Clear();
    return type_name + ": " + message;
}

py::Ref make_debug_callback(Receiver<DebugAction> commands, Sender<DebugEvent> events, std::string source,
                            std::string filename) {
    DebugCallback callback{std::move(commands), std::move(events),
                           std::make_shared<LockedSourceMap>(std::move(source), std::move(filename))};
    return py::make_instance<DebugCallback>(std::move(callback));
}

const py::ClassSpec& python_class(py::Tag<DebugCallback>) {
    static const py::Slot slots[] = {
        py::slot_call<&call_callback>("__call__($self, start_byte, locals_dict, call_stack)"),
    };
    static const py::ClassSpec spec{
        .name = "DebugCallback",
        .module = "morvel._zolt",
        .doc = "",
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::debug
