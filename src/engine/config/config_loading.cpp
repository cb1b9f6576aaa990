// The loaders of ConfigManager: the file morvel.toml (its tables, [modules] and a [mode.*]
// table), the environment, and the optimisation items both the environment and -o give.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "engine/config/config_file.h"
#include "engine/config/config_manager.h"
#include "engine/config/optimization_items.h"
#include "engine/loader/file_text.h"
#include "engine/policy/py_module_policy.h"
#include "engine/toml/toml_reader.h"
#include "python/binding.h"
#include "runtime/message_words.h"

namespace morvel::engine::config {
namespace {
using toml::text_items;
using toml::utf8_of;

// The modes whose [modules.<mode>] tables are searched for an "auto" list.
constexpr const char* kModes[] = {"repl", "cli", "dsl"};
// Read in this order, so a key written in two of these tables keeps the later one's value: jit in
// both [repl] and [optimize] ends with the one from [optimize].
constexpr const char* kSettingTables[] = {"repl", "optimize", "cache", "diagnostics"};

// Empty with a Python error set when the bytes do not decode or memory runs out, so callers test
// the result before using it.
py::Ref text_object(std::string_view text) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// A table of the document (a dict) by name, or null.
PyObject* table_of(PyObject* document, const char* name) {
    // The borrowed pointer is good only while the document holds the table; load_file keeps the
    // document alive in its FileDocument for that reason.
    PyObject* table = PyDict_GetItemString(document, name);  // borrowed
    return table != nullptr && PyDict_Check(table) ? table : nullptr;
}

// Stores the entries of `table` named like a main key (and, when `format_too`, like a format
// key) with source FILE and `detail`.
py::PyResult<void> store_entries(ConfigManager& manager, PyObject* table, bool format_too, const std::string& detail) {
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // PyDict_Next does not allow the table to change size during the walk. Name and value are
    // borrowed; toml_value_to_python takes a reference of its own for what gets stored.
    while (PyDict_Next(table, &position, &name, &value)) {
        if (!PyUnicode_Check(name)) continue;
        MORVEL_TRY_ASSIGN(std::string text, utf8_of(name));
        auto key = config_key_name(text);
        // A main key is tried first, and a format key only when that fails, so at most one of the
        // two is set.
        auto format_key = format_too && !key ? format_key_name(text) : std::nullopt;
        if (!key && !format_key) continue;
        py::Ref stored = toml_value_to_python(value);
        if (!stored) {
            // An empty result means two things: with an error pending it is a failure, without one
            // the value is of a kind that is not stored. In the second case the key keeps its
            // earlier record, so jit = [1] leaves the default in place.
            if (PyErr_Occurred()) return py::error_already_set();
            continue;
        }
        if (key) manager.store(*key, std::move(stored), ConfigSource::File, detail);
        else manager.store(*format_key, std::move(stored), ConfigSource::File, detail);
    }
    return {};
}

// Applies [mode.<mode>] on top of what the manager holds, main and format keys alike. A document
// without that table is no error. The stored detail names the section: a file shown as "a.toml"
// and the mode "cli" give "a.toml [mode.cli]".
py::PyResult<void> apply_mode_section(ConfigManager& manager, PyObject* document, const std::string& mode,
                                      const std::string& shown) {
    PyObject* modes = table_of(document, "mode");
    if (modes == nullptr) return {};
    py::Ref key = text_object(mode);
    if (!key) return py::error_already_set();
    // Unlike PyDict_GetItemString, this lookup keeps an error it meets, so null has to be told
    // apart with PyErr_Occurred.
    PyObject* section = PyDict_GetItemWithError(modes, key.get());  // borrowed
    if (section == nullptr) {
        if (PyErr_Occurred()) return py::error_already_set();
        return {};
    }
    if (!PyDict_Check(section)) return {};
    return store_entries(manager, section, true, shown + " [mode." + mode + "]");
}

py::Raised raise_with_text(PyObject* type, const std::string& message) { return py::raise(type, message); }

// The policy parser's message, taken from the ValueError it raised.
std::string policy_error_text() {
    // Taking the exception also clears Python's error indicator, which leaves the caller free to
    // raise its own. An exception must be pending when this is called.
    py::Ref raised = py::Ref::steal(PyErr_GetRaisedException());
    return py::error_parts(raised.get()).message;
}

// Reads [modules]: the main policy, the common auto list, the lists by mode, then the named
// policies. Values go into the manager as they are read, so an error partway leaves the earlier
// ones assigned.
py::PyResult<void> load_modules(ConfigManager& manager, PyObject* modules, const std::string& shown) {
    // The policy is parsed only when one of its three keys is present. A [modules] table with
    // nothing but "auto" thus leaves module_policy as it was instead of setting one.
    if (PyDict_GetItemString(modules, "policy") != nullptr || PyDict_GetItemString(modules, "allow") != nullptr ||
        PyDict_GetItemString(modules, "deny") != nullptr) {
        auto parsed = policy::parse_module_policy(modules);
        if (!parsed.ok()) {
            // Only a ValueError is reworded with the file's name; other exceptions, such as
            // MemoryError, pass through unchanged. In the rewording, policy_error_text runs first
            // as part of the argument, so the old exception is gone before the new one is raised.
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) return py::error_already_set();
            return raise_with_text(PyExc_ValueError, "Invalid module policy in " + shown + ": " + policy_error_text());
        }
        manager.module_policy = std::move(parsed).value();
    }
    PyObject* auto_list = PyDict_GetItemString(modules, "auto");  // borrowed
    if (auto_list != nullptr && PyList_Check(auto_list)) {
        MORVEL_TRY_ASSIGN(manager.auto_modules, text_items(auto_list));
    }
    for (const char* mode : kModes) {
        PyObject* section = table_of(modules, mode);
        if (section == nullptr) continue;
        PyObject* mode_list = PyDict_GetItemString(section, "auto");  // borrowed
        if (mode_list == nullptr || !PyList_Check(mode_list)) continue;
        // The list is replaced, not extended: an "auto" list under [modules.repl] drops the "io:!"
        // that new_config_manager put there.
        MORVEL_TRY_ASSIGN(manager.mode_auto_modules[mode], text_items(mode_list));
    }
    PyObject* profiles = table_of(modules, "policies");
    if (profiles == nullptr) return {};
    // Collected before parsing so that they can be sorted. The table pointers are borrowed from
    // profiles, which stays alive and unchanged throughout.
    std::vector<std::pair<std::string, PyObject*>> entries;
    PyObject* name = nullptr;
    PyObject* table = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(profiles, &position, &name, &table)) {
        if (!PyUnicode_Check(name) || !PyDict_Check(table)) continue;
        MORVEL_TRY_ASSIGN(std::string text, utf8_of(name));
        entries.emplace_back(std::move(text), table);
    }
    // Sorting by name makes the reported error independent of the order in the file: if "b" is
    // written before "a" and both are invalid, the message names "a".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [profile, profile_table] : entries) {
        auto parsed = policy::parse_module_policy(profile_table);
        if (!parsed.ok()) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) return py::error_already_set();
            return raise_with_text(PyExc_ValueError, "Invalid named policy '" + profile + "' in " + shown + ": " +
                                                         policy_error_text());
        }
        // A profile of the same name from an earlier load is replaced; profiles this file does not
        // mention stay.
        manager.policy_profiles.insert_or_assign(profile, std::move(parsed).value());
    }
    return {};
}

// For messages and source details only. A path need not be UTF-8, so the file itself is opened by
// the original bytes.
std::string shown_path(const std::string& path) { return decode_utf8_lossy(path); }

// The document of an existing, readable file: empty without an error when the file is not
// there; `quiet` turns every other failure into "nothing" too.
struct FileDocument {
    bool present = false;
    py::Ref document;
};

py::PyResult<FileDocument> read_config_document(const std::string& path, const std::string& shown, bool explicit_path,
                                                PyObject* given, bool quiet) {
    struct stat info {};
    // A stat failure of any kind counts as "not there". Only a path given by argument makes that
    // an error: MORVEL_CONFIG naming a missing file loads nothing and says nothing, as
    // explicit_path is false for it.
    if (stat(path.c_str(), &info) != 0) {
        if (explicit_path && !quiet) {
            // %S prints the argument as the caller passed it, not the resolved path. It is an
            // object here, since explicit_path is true only for an argument other than null and
            // None. If formatting fails, its own error is already pending and is the one returned.
            py::Ref text = py::Ref::steal(PyUnicode_FromFormat("Config file not found: %S", given));
            if (text) PyErr_SetObject(PyExc_FileNotFoundError, text.get());
            return py::error_already_set();
        }
        return FileDocument{};
    }
    auto read = loader::read_file_bytes(path);
    std::string reason;
    if (!read) reason = std::move(read).error();
    else if (!is_valid_utf8(*read)) reason = "stream did not contain valid UTF-8";
    // An empty reason stands for success; the read error and the UTF-8 check both report through
    // it.
    if (!reason.empty()) {
        if (quiet) return FileDocument{};
        return raise_with_text(PyExc_OSError, "Cannot read config file " + shown + ": " + reason);
    }
    auto document = toml::read_toml(*read, "Invalid TOML in config file " + shown);
    if (!document.ok()) {
        // Quiet mode drops only the ValueError of malformed TOML; other exceptions still reach the
        // caller. The indicator has to be cleared because returning a normal result with an error
        // pending breaks later Python calls.
        if (quiet && PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return FileDocument{};
        }
        return py::error_already_set();
    }
    return FileDocument{true, std::move(document).value()};
}

// The text of an environment variable when it is set to UTF-8.
std::optional<std::string> utf8_environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Stores a format key from a variable holding a whole decimal number. Unset variables and other
// texts are ignored without an error, and nothing is trimmed: "+8" stores 8, while "8 " leaves the
// earlier record.
py::PyResult<void> load_format_variable(ConfigManager& manager, const char* name, FormatKey key) {
    auto value = utf8_environment_value(name);
    if (!value) return {};
    auto number = parse_decimal_int64(*value);
    if (!number) return {};
    py::Ref stored = setting_to_python(Setting(*number));
    if (!stored) return py::error_already_set();
    manager.store(key, std::move(stored), ConfigSource::Env, std::string(name));
    return {};
}

// Splits at commas and trims the pieces: " tco:off, ,level:2" gives "tco:off" and "level:2".
py::PyResult<std::vector<std::string>> optimization_items_of(const std::string& value) {
    py::Ref text = text_object(value);
    py::Ref comma = text_object(",");
    if (!text || !comma) return py::error_already_set();
    py::Ref parts = py::Ref::steal(PyUnicode_Split(text.get(), comma.get(), -1));
    if (!parts) return py::error_already_set();
    std::vector<std::string> items;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        // str.strip() trims Unicode white space.
        py::Ref trimmed = py::Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(parts.get(), i), "strip", nullptr));
        if (!trimmed) return py::error_already_set();
        MORVEL_TRY_ASSIGN(std::string item, utf8_of(trimmed.get()));
        // Dropping empty pieces lets a trailing comma or an empty variable pass, where the item
        // parser would reject an empty item.
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

// Goes through str.lower, so letters beyond ASCII change too, unlike in ascii_lower. It needs the
// interpreter lock, and text that is not UTF-8 ends in a Python error.
py::PyResult<std::string> unicode_lower(std::string_view text) {
    py::Ref object = text_object(text);
    if (!object) return py::error_already_set();
    py::Ref lowered = py::Ref::steal(PyObject_CallMethod(object.get(), "lower", nullptr));
    if (!lowered) return py::error_already_set();
    return utf8_of(lowered.get());
}

// Valid UTF-8 is decoded as such whatever the file system encoding is; only other bytes go through
// Python's file system decoding.
py::Ref path_text_object(const std::string& bytes) {
    if (is_valid_utf8(bytes)) return text_object(bytes);
    return py::Ref::steal(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

py::PyResult<std::optional<std::string>> path_argument(PyObject* path, const char* name) {
    if (path == nullptr || path == Py_None) return std::optional<std::string>{};
    py::Ref fspath = py::Ref::steal(PyOS_FSPath(path));
    // Two failures meet here. PyOS_FSPath may have raised already, or it returned bytes, which is
    // no error to Python; then the TypeError is raised first, so that name_argument_error runs
    // with an exception pending either way.
    if (!fspath || !PyUnicode_Check(fspath.get())) {
        if (fspath) py::raise_not_instance(path, "str");
        py::name_argument_error(name);
        return py::error_already_set();
    }
    // The file system encoding turns surrogate escapes back into the bytes they stand for, so a
    // path with undecodable bytes still reaches the right file.
    py::Ref bytes = py::Ref::steal(PyUnicode_EncodeFSDefault(fspath.get()));
    if (!bytes) return py::error_already_set();
    return std::optional<std::string>(
        std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
}

// Returns an empty reference with a Python error set when the object cannot be made. The booleans
// are shared objects, hence borrow, while the number and the text are new ones.
py::Ref setting_to_python(const Setting& setting) {
    if (const bool* flag = std::get_if<bool>(&setting)) return py::Ref::borrow(*flag ? Py_True : Py_False);
    if (const std::int64_t* number = std::get_if<std::int64_t>(&setting)) {
        return py::Ref::steal(PyLong_FromLongLong(*number));
    }
    return text_object(std::get<std::string>(setting));
}

// Callers must check PyErr_Occurred on an empty result, since it means either a failure or a value
// that is not stored.
py::Ref toml_value_to_python(PyObject* value) {
    if (PyUnicode_Check(value)) {
        // Only these exact spellings convert; "true" in quotes stays a text.
        if (PyUnicode_CompareWithASCIIString(value, "True") == 0) return py::Ref::borrow(Py_True);
        if (PyUnicode_CompareWithASCIIString(value, "False") == 0) return py::Ref::borrow(Py_False);
        return py::Ref::borrow(value);
    }
    if (PyBool_Check(value) || PyFloat_Check(value)) return py::Ref::borrow(value);
    if (PyLong_Check(value)) {
        int overflow = 0;
        // Overflow is reported through the flag and not as an exception. 9223372036854775808, one
        // above the largest 64-bit value, sets it and the value is skipped, while the error check
        // below covers real failures.
        PyLong_AsLongLongAndOverflow(value, &overflow);
        if (PyErr_Occurred()) return {};
        return overflow == 0 ? py::Ref::borrow(value) : py::Ref{};
    }
    return {};
}

// Fills the record of each main and format key, so that none keeps the empty reference it is
// constructed with. The loaders assume a manager made here and replace records on top of it.
py::PyResult<ConfigManager> new_config_manager() {
    ConfigManager manager;
    for (ConfigKey key : all_config_keys()) {
        py::Ref value = setting_to_python(default_setting(key));
        if (!value) return py::error_already_set();
        manager.store(key, std::move(value), ConfigSource::Default, std::nullopt);
    }
    for (FormatKey key : all_format_keys()) {
        py::Ref value = setting_to_python(default_setting(key));
        if (!value) return py::error_already_set();
        manager.store(key, std::move(value), ConfigSource::Default, std::nullopt);
    }
    // Starting lists for two modes; "dsl" has no entry until a file gives it one.
    manager.mode_auto_modules["repl"] = {"io:!"};
    manager.mode_auto_modules["cli"] = {"io:!"};
    return manager;
}

// The store comes last, after parsing and conversion have both succeeded, which is why a failing
// item changes nothing. The caller chooses source and detail, so the environment and other sources
// can share this function.
py::PyResult<void> parse_optimization_option(ConfigManager& manager, std::string_view item, ConfigSource source,
                                             const std::string& detail) {
    auto parsed = parse_optimization_item(item);
    if (!parsed) return py::raise(PyExc_ValueError, parsed.error());
    py::Ref value = setting_to_python(parsed->value);
    if (!value) return py::error_already_set();
    manager.store(parsed->key, std::move(value), source, detail);
    return {};
}

// Applies the file from general to specific: top level, setting tables, [modules], [format], then
// the mode's section, a later value replacing an earlier one. With jit = false at the top, jit =
// true in [optimize] and jit = false in [mode.cli], the mode "cli" ends with false and a call
// without a mode with true. An error stops the load and keeps what was stored before it.
py::PyResult<void> load_file(ConfigManager& manager, PyObject* path, std::optional<std::string> mode) {
    MORVEL_TRY_ASSIGN(std::optional<std::string> given, path_argument(path, "path"));
    const bool explicit_path = given.has_value();
    const std::string resolved = config_file_path(given);
    const std::string shown = shown_path(resolved);
    MORVEL_TRY_ASSIGN(FileDocument file, read_config_document(resolved, shown, explicit_path, path, false));
    if (!file.present) return {};
    PyObject* document = file.document.get();
    // "optimize" is both a main key and a table name. Written as optimize = 2 it is stored here;
    // written as [optimize] it converts to nothing, is skipped here and is read by the loop below.
    MORVEL_TRY(store_entries(manager, document, true, shown));
    for (const char* name : kSettingTables) {
        // Format keys are not accepted in these tables, unlike at the top level and in a mode's
        // section.
        if (PyObject* table = table_of(document, name)) MORVEL_TRY(store_entries(manager, table, false, shown));
    }
    if (PyObject* modules = table_of(document, "modules")) MORVEL_TRY(load_modules(manager, modules, shown));
    // Only format keys count here, so a main key under [format] is ignored.
    if (PyObject* format = table_of(document, "format")) {
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(format, &position, &name, &value)) {
            if (!PyUnicode_Check(name)) continue;
            MORVEL_TRY_ASSIGN(std::string text, utf8_of(name));
            auto key = format_key_name(text);
            if (!key) continue;
            py::Ref stored = toml_value_to_python(value);
            if (!stored) {
                if (PyErr_Occurred()) return py::error_already_set();
                continue;
            }
            manager.store(*key, std::move(stored), ConfigSource::File, shown);
        }
    }
    // Has to stay last, or the general tables would overwrite the mode's own values.
    if (mode) MORVEL_TRY(apply_mode_section(manager, document, *mode, shown));
    return {};
}

// Reads the file again and applies only the mode's section. A missing, unreadable or malformed
// file changes nothing, yet a path argument of the wrong type still raises, because it is
// converted before the quiet read. Records are replaced whatever their source, so calling this
// after load_env lets the file win over the environment.
py::PyResult<void> load_mode_overrides(ConfigManager& manager, std::string mode, PyObject* path) {
    MORVEL_TRY_ASSIGN(std::optional<std::string> given, path_argument(path, "path"));
    const std::string resolved = config_file_path(given);
    const std::string shown = shown_path(resolved);
    MORVEL_TRY_ASSIGN(FileDocument file, read_config_document(resolved, shown, given.has_value(), path, true));
    if (!file.present) return {};
    return apply_mode_section(manager, file.document.get(), mode, shown);
}

py::PyResult<void> load_env(ConfigManager& manager) {
    // Being set is enough, even to an empty text; the value is not looked at.
    if (utf8_environment_value("NO_COLOR")) {
        manager.store(ConfigKey::NoColor, py::Ref::borrow(Py_True), ConfigSource::Env, std::string("NO_COLOR"));
    }
    if (auto theme = utf8_environment_value("MORVEL_THEME")) {
        MORVEL_TRY_ASSIGN(std::string lowered, unicode_lower(*theme));
        // Other words are ignored and keep the earlier theme; "Dark" is stored as "dark".
        if (lowered == "auto" || lowered == "dark" || lowered == "light") {
            py::Ref value = text_object(lowered);
            if (!value) return py::error_already_set();
            manager.store(ConfigKey::Theme, std::move(value), ConfigSource::Env, std::string("MORVEL_THEME"));
        }
    }
    if (auto executor = utf8_environment_value("MORVEL_EXECUTOR")) {
        MORVEL_TRY_ASSIGN(std::string lowered, unicode_lower(*executor));
        // Unlike the theme, the word is not compared with a list here; it is stored lower-cased as
        // it comes.
        py::Ref value = text_object(lowered);
        if (!value) return py::error_already_set();
        manager.store(ConfigKey::Executor, std::move(value), ConfigSource::Env, std::string("MORVEL_EXECUTOR"));
    }
    if (auto cache = utf8_environment_value("MORVEL_CACHE")) {
        // Only a word read as false turns the cache off. An unknown word gives an empty optional,
        // which differs from false, so it turns the cache on.
        const bool off = exceptions::parse_bool_word(ascii_lower(*cache)) == std::optional<bool>(false);
        manager.store(ConfigKey::EnableCache, py::Ref::borrow(off ? Py_False : Py_True), ConfigSource::Env,
                      std::string("MORVEL_CACHE"));
    }
    if (auto optimize = utf8_environment_value("MORVEL_OPTIMIZE")) {
        MORVEL_TRY_ASSIGN(std::vector<std::string> items, optimization_items_of(*optimize));
        // Items apply from left to right, so "jit,jit:off" ends with off. The first invalid one
        // ends load_env with its ValueError: earlier items stay stored, and the format variables
        // below are not read.
        for (const std::string& item : items) {
            MORVEL_TRY(parse_optimization_option(manager, item, ConfigSource::Env, "MORVEL_OPTIMIZE"));
        }
    }
    MORVEL_TRY(load_format_variable(manager, "MORVEL_FORMAT_INDENT_SIZE", FormatKey::IndentSize));
    MORVEL_TRY(load_format_variable(manager, "MORVEL_FORMAT_LINE_LENGTH", FormatKey::LineLength));
    return {};
}

}  // namespace morvel::engine::config
