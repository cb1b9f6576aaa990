// The configuration group of morvel._zolt: its three classes, the standard directories as
// pathlib.Path objects, the configuration file's path, set_config_value and the key lists.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "engine/config/config_file.h"
#include "engine/config/config_manager.h"
#include "engine/config/standard_dirs.h"
#include "engine/config/toml_editor.h"
#include "engine/files/file_lock.h"
#include "engine/files/replace_file.h"
#include "engine/loader/file_text.h"
#include "engine/toml/toml_reader.h"
#include "python/binding.h"
#include "python/gil.h"
#include "python/registration.h"

namespace morvel::engine::config {
namespace {

// pathlib.Path, looked up once per process.
py::PyResult<py::Ref> as_path(const std::string& bytes) {
    // A successful lookup stores a reference that is never released, so the class stays alive for
    // every later call. A failed one leaves the pointer null, and the next call tries again.
    static PyObject* path_class = nullptr;
    if (path_class == nullptr) {
        py::Ref pathlib = py::Ref::steal(PyImport_ImportModule("pathlib"));
        if (!pathlib) return py::error_already_set();
        path_class = PyObject_GetAttrString(pathlib.get(), "Path");
        if (path_class == nullptr) return py::error_already_set();
    }
    py::Ref text = path_text_object(bytes);
    if (!text) return py::error_already_set();
    py::Ref path = py::Ref::steal(PyObject_CallOneArg(path_class, text.get()));
    if (!path) return py::error_already_set();
    return path;
}

py::PyResult<py::Ref> get_config_dir() { return as_path(config_dir()); }
py::PyResult<py::Ref> get_state_dir() { return as_path(state_dir()); }
py::PyResult<py::Ref> get_cache_dir() { return as_path(default_cache_dir()); }
py::PyResult<py::Ref> get_data_dir() { return as_path(data_dir()); }
// nullopt means that no path was given, where set_config_value hands the same function its
// caller's path.
py::PyResult<py::Ref> get_config_path() { return as_path(config_file_path(std::nullopt)); }

std::vector<std::string> valid_config_keys() {
    std::vector<std::string> keys;
    for (ConfigKey key : all_config_keys()) keys.emplace_back(key_text(key));
    return keys;
}

std::vector<std::string> valid_format_keys() {
    std::vector<std::string> keys;
    for (FormatKey key : all_format_keys()) keys.emplace_back(key_text(key));
    return keys;
}

std::vector<std::string> completions() {
    std::vector<std::string> items;
    for (std::string_view item : optimization_completions()) items.emplace_back(item);
    return items;
}

// ---- set_config_value ----

struct EntryPlace {
    // The name of the TOML table that holds the entry, and below it the bare key inside that
    // table, without any "format." prefix.
    std::string table;
    std::string key;
};

// Raises KeyError with the message as a str object. If that str cannot be made, the failure of
// making it is already pending, so the return is right in both cases.
py::Raised raise_key_error(const std::string& message) {
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (text) PyErr_SetObject(PyExc_KeyError, text.get());
    return py::error_already_set();
}

// Finds the table a key is written to. "format.indent_size" gives table "format" and key
// "indent_size"; a bare name is tried as a main key first and as a format key second. A wrong name
// after the prefix is refused at once and is not tried as a main key.
py::PyResult<EntryPlace> entry_place(const std::string& key) {
    if (key.size() >= 7 && key.starts_with("format.")) {
        const std::string rest = key.substr(7);
        if (!format_key_name(rest)) return raise_key_error("Unknown format config key: " + rest);
        return EntryPlace{"format", rest};
    }
    if (auto main = config_key_name(key)) return EntryPlace{std::string(home_table(*main)), key};
    if (format_key_name(key)) return EntryPlace{"format", key};
    return raise_key_error("Unknown config key: " + key);
}

// The value as the editor takes it; empty for a kind that cannot be written.
py::PyResult<std::optional<TomlEntryValue>> entry_value(PyObject* value) {
    if (value == Py_None) return std::optional<TomlEntryValue>(std::monostate{});
    // This test has to come before the integer one: Python's bool is a subclass of int, so True
    // would otherwise be written as 1.
    if (PyBool_Check(value)) return std::optional<TomlEntryValue>(value == Py_True);
    // Objects with __index__ count as integers, but a str subclass that defines __index__ stays
    // text.
    if (PyLong_Check(value) || (!PyUnicode_Check(value) && PyIndex_Check(value))) {
        py::Ref number = py::Ref::steal(PyNumber_Index(value));
        if (!number) return py::error_already_set();
        int overflow = 0;
        long long read = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
        // -1 is also a proper value, so it means failure only when an exception is pending.
        if (read == -1 && PyErr_Occurred()) return py::error_already_set();
        // A number outside 64 bits sets the overflow flag without raising. 2**63, one above the
        // largest value, therefore comes back as "cannot be written" and the caller raises
        // TypeError.
        if (overflow != 0) return std::optional<TomlEntryValue>{};
        return std::optional<TomlEntryValue>(static_cast<std::int64_t>(read));
    }
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        // A str with a lone surrogate has no UTF-8 form and fails here.
        if (utf8 == nullptr) return py::error_already_set();
        return std::optional<TomlEntryValue>(std::string(utf8, static_cast<std::size_t>(size)));
    }
    return std::optional<TomlEntryValue>{};
}

// What the document should read as after the edit: the old one with only the entry changed.
py::PyResult<void> apply_to_document(PyObject* document, const EntryPlace& place, PyObject* value) {
    PyObject* table = PyDict_GetItemString(document, place.table.c_str());  // borrowed
    if (table == nullptr) {
        py::Ref fresh = py::Ref::steal(PyDict_New());
        if (!fresh || PyDict_SetItemString(document, place.table.c_str(), fresh.get()) < 0) {
            return py::error_already_set();
        }
        // The document now holds its own reference to the new dict, so this pointer stays valid
        // after `fresh` is released at the end of the block.
        table = fresh.get();
    }
    if (!PyDict_Check(table)) return py::raise_internal_fault("an edited table is no table");
    if (value == Py_None) {
        // None removes the entry. The lookup comes first because deleting an absent key raises
        // KeyError, while here removing what is not there is no error.
        if (PyDict_GetItemString(table, place.key.c_str()) != nullptr &&
            PyDict_DelItemString(table, place.key.c_str()) < 0) {
            return py::error_already_set();
        }
        return {};
    }
    if (PyDict_SetItemString(table, place.key.c_str(), value) < 0) return py::error_already_set();
    return {};
}

py::PyResult<std::string> repr_text(PyObject* object) {
    py::Ref text = py::Ref::steal(PyObject_Repr(object));
    if (!text) return py::error_already_set();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) return py::error_already_set();
    // The bytes are copied out because the buffer belongs to `text`, which is released on return.
    return std::string(utf8, static_cast<std::size_t>(size));
}

// The value as TOML reads it back (an index-protocol object becomes its int).
py::PyResult<py::Ref> stored_form(const TomlEntryValue& value) {
    // None stands for removal, which is how apply_to_document reads it.
    if (std::holds_alternative<std::monostate>(value)) return py::Ref::none();
    if (const bool* flag = std::get_if<bool>(&value)) return setting_to_python(Setting(*flag));
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) return setting_to_python(Setting(*number));
    py::Ref text = setting_to_python(Setting(std::get<std::string>(value)));
    if (!text) return py::error_already_set();
    return text;
}

// Edits one entry under a file lock: resolve the key, read the file, edit its text, prove the edit
// by parsing it again, then replace the file. An unknown key is refused before the disk is
// touched, and each later failure returns before replace_file is called.
py::PyResult<void> set_config_value(std::string key, PyObject* value, PyObject* path) {
    MORVEL_TRY_ASSIGN(std::optional<std::string> given, path_argument(path, "path"));
    MORVEL_TRY_ASSIGN(EntryPlace place, entry_place(key));
    const std::string file = config_file_path(given);
    // The raw bytes go to the system calls; this lossy form is for messages only, so a name that
    // is not valid UTF-8 can still be reported.
    const std::string shown = decode_utf8_lossy(file);
    // "/a/morvel.toml" asks for the directory "/a". "/morvel.toml" has its slash at 0 and
    // "morvel.toml" has none, so neither has a directory to make.
    if (std::size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0) {
        // A failure here shows up as the write's own error.
        (void)files::make_private_dirs(file.substr(0, slash));
    }
    // Concurrent writers take turns, so none of them loses another's change. The wait happens
    // without the GIL: the holder may need it to finish.
    std::optional<files::FileLock> lock;
    {
        // The GIL comes back at the end of this block, before the Python calls that follow. The
        // lock is declared outside it and is held until the function returns, so it covers the
        // read, the check and the replacement.
        py::GilRelease unlocked;
        lock.emplace(file);
    }
    // A missing file reads as an empty document; one that cannot be read is never replaced.
    std::string text;
    struct stat info {};
    // errno is looked at only after stat has failed. A failure other than ENOENT, such as EACCES,
    // goes on to the read, whose error is raised instead of taking the file for empty.
    if (stat(file.c_str(), &info) == 0 || errno != ENOENT) {
        auto read = loader::read_file_bytes(file);
        if (!read) return py::raise(PyExc_OSError, shown + ": " + read.error());
        text = std::move(read).value();
    }
    // The old text is parsed before any edit, so a file that is already invalid stops here. The
    // resulting dict is later changed into the expected result.
    MORVEL_TRY_ASSIGN(py::Ref document, toml::read_toml(text, "Invalid TOML"));
    MORVEL_TRY_ASSIGN(std::optional<TomlEntryValue> converted, entry_value(value));
    // The outer optional is empty for a value such as 1.5 or a list. None is not such a case: it
    // arrives as a monostate and means removal.
    if (!converted) {
        return py::raise(PyExc_TypeError, "Unsupported value type for config key '" + key + "'");
    }
    auto edited = edit_toml_entry(text, place.table, place.key, *converted);
    if (!edited) return py::raise(PyExc_ValueError, "Cannot set " + key + " in " + shown + ": " + edited.error());

    // The edit must change that one entry and nothing else the file says.
    MORVEL_TRY_ASSIGN(py::Ref expected_value, stored_form(*converted));
    MORVEL_TRY(apply_to_document(document.get(), place, expected_value.get()));
    // Comparing reprs is stricter than comparing with ==: True and 1 are equal but print
    // differently. Dict order counts too, so a new entry has to read back as the last one in its
    // table.
    MORVEL_TRY_ASSIGN(std::string expected, repr_text(document.get()));
    auto reread = toml::read_toml(*edited, "Invalid TOML");
    // The parse error is dropped because the ValueError below answers for it, and no exception may
    // stay pending through the calls in between.
    if (!reread.ok()) PyErr_Clear();
    std::string actual;
    if (reread.ok()) {
        MORVEL_TRY_ASSIGN(actual, repr_text(reread->get()));
    }
    if (!reread.ok() || actual != expected) {
        return py::raise(PyExc_ValueError,
                         "Cannot set " + key + " in " + shown + ": the file's layout cannot take the entry unchanged");
    }

    files::ReplaceOptions options;
    // Read and write for the owner, read only for everyone else.
    options.new_file_mode = 0644;
    auto written = files::replace_file(file, *edited, options);
    if (!written) return py::raise(PyExc_OSError, shown + ": " + std::strerror(written.error().code));
    return {};
}

}  // namespace

int register_config_module_items(PyObject* module) {
    // CPython takes the docstring text before "--\n\n" as the signature, so the parameter names
    // and their order there should follow the C++ function.
    static constexpr py::Function functions[] = {
        py::function<&get_config_dir>("get_config_dir",
                                      "get_config_dir()\n--\n\nReturn the Morvel config directory following XDG conventions."),
        py::function<&get_state_dir>("get_state_dir",
                                     "get_state_dir()\n--\n\nReturn the Morvel state directory following XDG conventions."),
        py::function<&get_cache_dir>("get_cache_dir",
                                     "get_cache_dir()\n--\n\nReturn the Morvel cache directory following XDG conventions."),
        py::function<&get_data_dir>("get_data_dir",
                                    "get_data_dir()\n--\n\nReturn the Morvel data directory following XDG conventions."),
        py::function<&get_config_path>("get_config_path",
                                       "get_config_path()\n--\n\nReturn the path to the config file.\n\n"
                                       "Precedence: `MORVEL_CONFIG` env var > `~/.config/morvel/morvel.toml`"),
        py::function<&set_config_value>(
            "set_config_value",
            "set_config_value(key, value, path=None)\n--\n\nSet a single config value in the TOML file, preserving "
            "comments and formatting.\n\n`key` can be a flat key (\"jit\") or prefixed (\"format.indent_size\").\n"
            "`value` is a Python object (bool, int, str, or None for \"unlimited\")."),
        py::function<&completions>("optimization_completions",
                                   "optimization_completions()\n--\n\nReturn valid -o/--optimize completions for shell "
                                   "completion scripts."),
        py::function<&valid_config_keys>(
            "valid_config_keys",
            "valid_config_keys()\n--\n\nReturn the valid configuration keys, from the engine's own list (the source "
            "of truth)."),
        py::function<&valid_format_keys>(
            "valid_format_keys",
            "valid_format_keys()\n--\n\nReturn the valid format configuration keys, from the engine's own list (the "
            "source of truth)."),
    };
    // The || chain stops at the first class that cannot be added, and then no functions are added
    // either.
    if (py::module_add_type<ConfigSource>(module) < 0 || py::module_add_type<ConfigValue>(module) < 0 ||
        py::module_add_type<ConfigManager>(module) < 0) {
        return -1;
    }
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::engine::config
