/*
 * Implements Python-callable console and file functions on top of Python's own stream objects. The
 * output functions read their options with read_text and read_flag, then meet in write_values,
 * which turns the values into str objects and hands the joined text to a stream. Input talks to
 * sys.stdout and sys.stdin directly, and open gathers keywords for the builtin. Failure travels as
 * a null pointer, an empty Ref or false with a Python exception set, so callers return at once and
 * make no further Python calls.
 */
#include "plugins/io/python/io_module_functions.h"

#include <cstring>
#include <string>
#include <string_view>

#include "python/binding.h"

namespace morvel::plugins::io {

namespace {

namespace py = morvel::py;

// A str parameter that may be left out (its default) but is never None.
bool read_text(PyObject* given, const char* name, std::string_view fallback, std::string_view& out) {
    // A parameter that was left out arrives as a null pointer; an explicit None is an object and
    // goes on to the load.
    if (given == nullptr) {
        out = fallback;
        return true;
    }
    py::Arg<std::string_view> text;
    if (!text.load(given)) {
        py::name_argument_error(name);
        return false;
    }
    // The view is used after `text` is gone, so it rests on the string in `given`, which has to
    // stay alive while `out` is in use.
    out = text.get();
    return true;
}

// A Python bool, or NumPy's boolean scalar; an int such as 1 is refused.
bool read_flag(PyObject* given, const char* name, bool fallback, bool& out) {
    if (given == nullptr) {
        out = fallback;
        return true;
    }
    // The type is recognised by name, so NumPy need not be imported or linked; the scalar goes by
    // either name depending on the NumPy release.
    const char* type_name = Py_TYPE(given)->tp_name;
    if (given != Py_True && given != Py_False &&
        (std::strcmp(type_name, "numpy.bool") == 0 || std::strcmp(type_name, "numpy.bool_") == 0)) {
        const int truth = PyObject_IsTrue(given);
        // PyObject_IsTrue has already set its own exception, which is passed on instead of an
        // argument error.
        if (truth < 0) return false;
        out = truth == 1;
        return true;
    }
    py::Arg<bool> flag;
    if (!flag.load(given)) {
        py::name_argument_error(name);
        return false;
    }
    out = flag.get();
    return true;
}

// Text that UTF-8 cannot encode (lone surrogates) comes back with each bad byte sequence
// replaced by U+FFFD.
py::Ref writable_text(py::Ref text) {
    // Used as a test: when the text can be encoded, the same object is returned and nothing is
    // rebuilt.
    if (PyUnicode_AsUTF8AndSize(text.get(), nullptr) != nullptr) return text;
    PyErr_Clear();
    // "surrogatepass" writes a lone surrogate as three bytes, U+D800 as ED A0 80. The decoder
    // below refuses these, so one surrogate ends up as three replacement characters.
    py::Ref bytes = py::Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    if (!bytes) return {};
    return py::Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "replace"));
}

// str() of the value; repr() when str() raises an ordinary exception; a fixed text when both
// fail. Exceptions that are not Exception subclasses (KeyboardInterrupt) are never swallowed.
py::Ref value_text(PyObject* value) {
    py::Ref text = py::Ref::steal(PyObject_Str(value));
    if (!text) {
        // KeyboardInterrupt and SystemExit do not derive from Exception; they stay set and the
        // empty Ref carries them to the caller.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};
        PyErr_Clear();
        text = py::Ref::steal(PyObject_Repr(value));
    }
    if (!text) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};
        // Reports the repr() failure through Python's unraisable hook and clears it, so one broken
        // value does not stop the rest from being printed. An instance of Foo then shows as
        // "<unprintable Foo object>".
        PyErr_WriteUnraisable(value);
        py::Ref type_name = py::Ref::steal(PyType_GetName(Py_TYPE(value)));
        if (!type_name) {
            PyErr_Clear();
            return py::Ref::steal(PyUnicode_FromString("<unprintable object>"));
        }
        return py::Ref::steal(PyUnicode_FromFormat("<unprintable %U object>", type_name.get()));
    }
    return writable_text(std::move(text));
}

// The result is empty, with the exception set, when the import or the lookup fails.
py::Ref sys_attribute(const char* name) {
    py::Ref sys = py::Ref::steal(PyImport_ImportModule("sys"));
    if (!sys) return {};
    return py::Ref::steal(PyObject_GetAttrString(sys.get(), name));
}

// The texts of `values` joined by `separator` and followed by `end`, written to `stream` in one
// call of its write, then its flush when asked.
PyObject* write_values(PyObject* values, std::string_view separator, std::string_view end, py::Ref stream,
                       bool flush) {
    // An empty Ref stands for "no stream given" and means the current sys.stdout.
    if (!stream) {
        stream = sys_attribute("stdout");
        if (!stream) return nullptr;
    }
    py::Ref separator_text = py::Ref::steal(PyUnicode_FromStringAndSize(separator.data(), static_cast<Py_ssize_t>(separator.size())));
    if (!separator_text) return nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(values);
    // The texts are all made before the stream is written to, so a value that raises leaves no
    // half-written line behind.
    py::Ref texts = py::Ref::steal(PyList_New(0));
    if (!texts) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::Ref text = value_text(PyTuple_GET_ITEM(values, i));
        // The list takes its own reference, so `text` can be released at the end of each round.
        if (!text || PyList_Append(texts.get(), text.get()) < 0) return nullptr;
    }
    // For the values 1 and "a" with separator ", " and end "!" the stream receives "1, a!".
    // Without values the join is empty and just the end is written.
    py::Ref joined = py::Ref::steal(PyUnicode_Join(separator_text.get(), texts.get()));
    if (!joined) return nullptr;
    py::Ref end_text = py::Ref::steal(PyUnicode_FromStringAndSize(end.data(), static_cast<Py_ssize_t>(end.size())));
    if (!end_text) return nullptr;
    py::Ref whole = py::Ref::steal(PyUnicode_Concat(joined.get(), end_text.get()));
    if (!whole) return nullptr;
    py::Ref written = py::Ref::steal(PyObject_CallMethod(stream.get(), "write", "O", whole.get()));
    if (!written) return nullptr;
    // The flush comes after a successful write; if it fails, the caller gets the exception
    // although the text was already handed over.
    if (flush) {
        py::Ref flushed = py::Ref::steal(PyObject_CallMethod(stream.get(), "flush", nullptr));
        if (!flushed) return nullptr;
    }
    Py_RETURN_NONE;
}

// Both a left-out file and None become the empty Ref that write_values replaces with sys.stdout.
py::Ref stream_or_default(PyObject* file) {
    return file == nullptr || file == Py_None ? py::Ref() : py::Ref::borrow(file);
}

// Does not flush unless asked, like Python's own print, whereas the other three output functions
// flush by default. Options are read before any output, so a bad one prints nothing.
PyObject* io_print(py::VarArgs values, PyObject* sep, PyObject* end, PyObject* file, PyObject* flush) {
    std::string_view separator, end_text;
    bool flushing = false;
    if (!read_text(sep, "sep", " ", separator) || !read_text(end, "end", "\n", end_text) ||
        !read_flag(flush, "flush", false, flushing))
        return nullptr;
    return write_values(values.tuple, separator, end_text, stream_or_default(file), flushing);
}

// Takes no separator or end, so write(1, 2) gives "12".
PyObject* io_write(py::VarArgs values, PyObject* file, PyObject* flush) {
    bool flushing = true;
    if (!read_flag(flush, "flush", true, flushing)) return nullptr;
    return write_values(values.tuple, "", "", stream_or_default(file), flushing);
}

// Differs from io_write in the closing line feed alone: writeln(1, 2) gives "12" and a line feed.
PyObject* io_writeln(py::VarArgs values, PyObject* file, PyObject* flush) {
    bool flushing = true;
    if (!read_flag(flush, "flush", true, flushing)) return nullptr;
    return write_values(values.tuple, "", "\n", stream_or_default(file), flushing);
}

PyObject* io_eprint(py::VarArgs values, PyObject* sep, PyObject* end, PyObject* flush) {
    std::string_view separator, end_text;
    bool flushing = true;
    if (!read_text(sep, "sep", " ", separator) || !read_text(end, "end", "\n", end_text) ||
        !read_flag(flush, "flush", true, flushing))
        return nullptr;
    // Looked up here and checked, because an empty Ref would make write_values fall back to
    // stdout.
    py::Ref stream = sys_attribute("stderr");
    if (!stream) return nullptr;
    return write_values(values.tuple, separator, end_text, std::move(stream), flushing);
}

// Returns one line from sys.stdin without its line feed, after showing the prompt on sys.stdout.
PyObject* io_input(PyObject* prompt) {
    std::string_view prompt_text;
    if (!read_text(prompt, "prompt", "", prompt_text)) return nullptr;
    py::Ref sys = py::Ref::steal(PyImport_ImportModule("sys"));
    if (!sys) return nullptr;
    // The fallback is empty, so a non-empty text proves that `prompt` is not null and can be
    // passed to write. An empty prompt leaves stdout untouched.
    if (!prompt_text.empty()) {
        py::Ref out = py::Ref::steal(PyObject_GetAttrString(sys.get(), "stdout"));
        if (!out) return nullptr;
        py::Ref written = py::Ref::steal(PyObject_CallMethod(out.get(), "write", "O", prompt));
        if (!written) return nullptr;
        // A prompt usually has no line feed, so without a flush it could still sit in the stream's
        // buffer while the user is expected to type.
        py::Ref flushed = py::Ref::steal(PyObject_CallMethod(out.get(), "flush", nullptr));
        if (!flushed) return nullptr;
    }
    py::Ref in = py::Ref::steal(PyObject_GetAttrString(sys.get(), "stdin"));
    if (!in) return nullptr;
    py::Ref line = py::Ref::steal(PyObject_CallMethod(in.get(), "readline", nullptr));
    if (!line) return nullptr;
    py::Arg<std::string_view> text;
    if (!text.load(line.get())) return nullptr;
    std::string_view rest = text.get();
    // readline() gives an empty string only at end of input; a blank line is a lone line feed,
    // passes this test and is returned as "".
    if (rest.empty()) return py::raise(PyExc_EOFError, "end of input");
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    // Line feeds alone have been stripped, so a carriage return before them stays in the result.
    return PyUnicode_FromStringAndSize(rest.data(), static_cast<Py_ssize_t>(rest.size()));
}

// The dictionary takes its own reference to `value`, so the caller still releases the one it
// holds.
bool add_keyword(PyObject* keywords, const char* name, PyObject* value) {
    return PyDict_SetItemString(keywords, name, value) == 0;
}

// Checks the types of its options, leaves their meaning to builtins.open, and returns that call's
// result or exception unchanged. `file` is passed through as it came, so whatever the builtin
// accepts works here too.
PyObject* io_open(PyObject* file, PyObject* mode, PyObject* buffering, std::optional<std::string_view> encoding,
                  std::optional<std::string_view> errors, std::optional<std::string_view> newline, PyObject* closefd,
                  PyObject* opener) {
    std::string_view mode_text;
    bool closing = true;
    if (!read_text(mode, "mode", "r", mode_text)) return nullptr;
    // The builtin's own default, which lets it choose the buffering.
    int32_t buffer_size = -1;
    if (buffering != nullptr) {
        py::Arg<int32_t> size;
        if (!size.load(buffering)) {
            py::name_argument_error("buffering");
            return nullptr;
        }
        buffer_size = size.get();
    }
    if (!read_flag(closefd, "closefd", true, closing)) return nullptr;
    py::Ref keywords = py::Ref::steal(PyDict_New());
    if (!keywords) return nullptr;
    py::Ref mode_object = py::Ref::steal(PyUnicode_FromStringAndSize(mode_text.data(), static_cast<Py_ssize_t>(mode_text.size())));
    py::Ref buffer_object = py::Ref::steal(PyLong_FromLong(buffer_size));
    // Mode, buffering and closefd are passed on even when left out, which is harmless because the
    // defaults here equal the builtin's.
    if (!mode_object || !buffer_object || !add_keyword(keywords.get(), "mode", mode_object.get()) ||
        !add_keyword(keywords.get(), "buffering", buffer_object.get()) ||
        !add_keyword(keywords.get(), "closefd", closing ? Py_True : Py_False))
        return nullptr;
    const std::pair<const char*, const std::optional<std::string_view>*> texts[] = {
        {"encoding", &encoding}, {"errors", &errors}, {"newline", &newline}};
    for (const auto& [name, value] : texts) {
        // Without a value the keyword is omitted and the builtin's default applies. An empty text
        // does have a value: newline="" is passed on and not taken for None.
        if (!value->has_value()) continue;
        py::Ref object = py::Ref::steal(PyUnicode_FromStringAndSize((*value)->data(), static_cast<Py_ssize_t>((*value)->size())));
        if (!object || !add_keyword(keywords.get(), name, object.get())) return nullptr;
    }
    // An opener of None counts as left out.
    if (opener != nullptr && opener != Py_None && !add_keyword(keywords.get(), "opener", opener)) return nullptr;
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return nullptr;
    py::Ref open = py::Ref::steal(PyObject_GetAttrString(builtins.get(), "open"));
    if (!open) return nullptr;
    py::Ref positional = py::Ref::steal(PyTuple_Pack(1, file));
    if (!positional) return nullptr;
    return PyObject_Call(open.get(), positional.get(), keywords.get());
}

}  // namespace

int add_io_functions(PyObject* module) {
    // CPython shows the text before "--" as the signature, so it has to be kept in step with the
    // defaults coded in the functions, such as flush=False for print and flush=True for write.
    static constexpr py::Function functions[] = {
        py::function<&io_print>("print", "print(*values, sep=\" \", end=\"\\n\", file=None, flush=False)\n--\n\n"),
        py::function<&io_write>("write", "write(*values, file=None, flush=True)\n--\n\n"),
        py::function<&io_writeln>("writeln", "writeln(*values, file=None, flush=True)\n--\n\n"),
        py::function<&io_eprint>("eprint", "eprint(*values, sep=\" \", end=\"\\n\", flush=True)\n--\n\n"),
        py::function<&io_input>("input", "input(prompt=\"\")\n--\n\n"),
        py::function<&io_open>("open",
                               "open(file, mode=\"r\", buffering=..., encoding=None, errors=None, newline=None, "
                               "closefd=True, opener=None)\n--\n\n"),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::plugins::io
