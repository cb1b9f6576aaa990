// The configuration store of the Python classes ConfigSource, ConfigValue and ConfigManager:
// one value record per key with where it came from. Every loader and override replaces whole
// records; the precedence (defaults, the file, the environment, the command line) is the order
// in which callers run them.
#pragma once

#include <Python.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config/config_keys.h"
#include "engine/policy/module_policy.h"
#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine::config {

// Numbered by precedence, lowest first.
enum class ConfigSource : std::uint8_t { Default = 0, File = 1, Env = 2, Cli = 3 };

struct ConfigValue {
    py::Ref value;
    ConfigSource source = ConfigSource::Default;
    std::optional<std::string> source_detail;

    ConfigValue copy() const { return ConfigValue{value.clone(), source, source_detail}; }

    // A value may refer back to its record (or its manager): the garbage collector sees it.
    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(value.get());
        return 0;
    }
    void clear_references() { value = py::Ref::none(); }
};

struct ConfigManager {
    std::array<ConfigValue, config_key_count> values;
    std::array<ConfigValue, format_key_count> format_values;
    std::vector<std::string> auto_modules;
    std::optional<policy::ModulePolicy> module_policy;
    std::map<std::string, policy::ModulePolicy> policy_profiles;
    std::unordered_map<std::string, std::vector<std::string>> mode_auto_modules;

    void store(ConfigKey key, py::Ref value, ConfigSource source, std::optional<std::string> detail) {
        values[static_cast<std::size_t>(key)] = ConfigValue{std::move(value), source, std::move(detail)};
    }
    void store(FormatKey key, py::Ref value, ConfigSource source, std::optional<std::string> detail) {
        format_values[static_cast<std::size_t>(key)] = ConfigValue{std::move(value), source, std::move(detail)};
    }
    const ConfigValue& record(ConfigKey key) const { return values[static_cast<std::size_t>(key)]; }
    const ConfigValue& record(FormatKey key) const { return format_values[static_cast<std::size_t>(key)]; }

    int traverse(visitproc visit, void* arg) const {
        for (const ConfigValue& record : values) {
            if (int rc = record.traverse(visit, arg)) return rc;
        }
        for (const ConfigValue& record : format_values) {
            if (int rc = record.traverse(visit, arg)) return rc;
        }
        return 0;
    }
    void clear_references() {
        for (ConfigValue& record : values) record.clear_references();
        for (ConfigValue& record : format_values) record.clear_references();
    }
};

// The initial state: the fifteen defaults and the per-mode lists of "repl" and "cli".
py::PyResult<ConfigManager> new_config_manager();

// A setting as a new Python object (bool, int or str).
py::Ref setting_to_python(const Setting& setting);

// The Python object a TOML value of the reader is stored as, or empty for what is not stored
// (dates and times, arrays, tables, integers beyond 64 bits). The texts "True" and "False"
// become booleans.
py::Ref toml_value_to_python(PyObject* value);

// Applies one optimisation item, or raises its ValueError; the failing item stores nothing.
py::PyResult<void> parse_optimization_option(ConfigManager& manager, std::string_view item, ConfigSource source,
                                             const std::string& detail);

// The loaders. `path` is the argument as given (null or None: not given).
py::PyResult<void> load_file(ConfigManager& manager, PyObject* path, std::optional<std::string> mode);
py::PyResult<void> load_mode_overrides(ConfigManager& manager, std::string mode, PyObject* path);
py::PyResult<void> load_env(ConfigManager& manager);

// A path argument: None (nothing), a str or a path-like object giving a str; the result is the
// path's bytes. Anything else raises TypeError naming `name`.
py::PyResult<std::optional<std::string>> path_argument(PyObject* path, const char* name);

// A new str of bytes that need not be UTF-8 (undecodable bytes kept as surrogate escapes).
py::Ref path_text_object(const std::string& bytes);

// The text of a Python str with full Unicode lower-casing.
py::PyResult<std::string> unicode_lower(std::string_view text);

const py::EnumSpec& python_enum(py::Tag<ConfigSource>);
const py::ClassSpec& python_class(py::Tag<ConfigValue>);
const py::ClassSpec& python_class(py::Tag<ConfigManager>);

// Adds ConfigSource, ConfigValue, ConfigManager and the configuration functions to `module`.
int register_config_module_items(PyObject* module);

}  // namespace morvel::engine::config
