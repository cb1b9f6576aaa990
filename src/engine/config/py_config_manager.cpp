// The Python classes ConfigSource, ConfigValue and ConfigManager: the records, the queries, the
// command-line overrides and the report of where each value came from.
#include <algorithm>

#include "engine/config/config_manager.h"
#include "engine/policy/py_module_policy.h"
#include "python/binding.h"

namespace morvel::engine::config {
namespace {

// ---- ConfigSource ----

constexpr std::string_view source_name(ConfigSource source) {
    // There is no default label, so compilers that check enum switches can point here when an
    // enumerator is added. The return after the switch covers a number outside the four
    // enumerators.
    switch (source) {
        case ConfigSource::Default: return "default";
        case ConfigSource::File: return "file";
        case ConfigSource::Env: return "env";
        case ConfigSource::Cli: return "cli";
    }
    return "default";
}

// The capitalised spelling serves the repr of ConfigValue. The lower-case one from source_name
// serves `value`, str() and the debug report.
constexpr std::string_view source_debug_name(ConfigSource source) {
    switch (source) {
        case ConfigSource::Default: return "Default";
        case ConfigSource::File: return "File";
        case ConfigSource::Env: return "Env";
        case ConfigSource::Cli: return "Cli";
    }
    return "Default";
}

std::string source_value(ConfigSource source) { return std::string(source_name(source)); }
// Used for both int() and hash(). Equality compares the same number, so equal members hash alike,
// as dicts and sets require.
long long source_number(ConfigSource source) { return static_cast<long long>(source); }

// Supports == and != only, and only against the very same class. For anything else NotImplemented
// hands the question back to Python: == with a string such as "file" then ends as False, and <
// raises TypeError.
py::PyResult<py::Ref> compare_sources(ConfigSource source, PyObject* other, int op) {
    PyTypeObject* type = py::existing_type<ConfigSource>();
    if ((op != Py_EQ && op != Py_NE) || type == nullptr || Py_TYPE(other) != type) {
        return py::Ref::borrow(Py_NotImplemented);
    }
    // The cast is valid only because the exact type was checked above.
    const bool same = reinterpret_cast<py::EnumObject*>(other)->variant == static_cast<std::uint8_t>(source);
    // For FILE != ENV, `same` is false and `op == Py_EQ` is false; the two agree, so the answer is
    // True. For FILE == ENV they differ, so it is False.
    return py::Ref::borrow((same == (op == Py_EQ)) ? Py_True : Py_False);
}

// ---- ConfigValue ----

py::PyResult<ConfigValue> create_value(PyObject* value, ConfigSource source, std::optional<std::string> detail) {
    return ConfigValue{py::Ref::borrow(value), source, std::move(detail)};
}

py::Ref get_value(const ConfigValue& record) { return record.value.clone(); }
void set_value(ConfigValue& record, PyObject* value) { record.value = py::Ref::borrow(value); }
// The source can be read but not set from Python: the class table gives it a getter alone, while
// value and source_detail have setters too.
ConfigSource get_source(const ConfigValue& record) { return record.source; }
std::optional<std::string> get_detail(const ConfigValue& record) { return record.source_detail; }
void set_detail(ConfigValue& record, std::optional<std::string> detail) { record.source_detail = std::move(detail); }

// Shows where the value came from but not the value itself: source Cli with detail "-o tco:off"
// gives "ConfigValue(source=Cli (-o tco:off))". A missing detail drops the inner parentheses; a
// detail that is present but empty keeps them.
std::string value_repr(const ConfigValue& record) {
    std::string text = "ConfigValue(source=" + std::string(source_debug_name(record.source));
    if (record.source_detail) text += " (" + *record.source_detail + ")";
    return text + ")";
}

// ---- ConfigManager: queries ----

py::PyResult<ConfigKey> main_key(std::string_view key) {
    // Turns a Python key into a ConfigKey for get and get_with_source, or raises KeyError. It does
    // not split off a "format." prefix as entry_place does; format settings are read through
    // get_format_config.
    if (auto found = config_key_name(key)) return *found;
    // The view is copied into a std::string because %s needs a terminating NUL, which a
    // string_view does not promise.
    py::Ref text = py::Ref::steal(PyUnicode_FromFormat("Unknown config key: %s", std::string(key).c_str()));
    if (text) PyErr_SetObject(PyExc_KeyError, text.get());
    return py::error_already_set();
}

py::PyResult<py::Ref> get(const ConfigManager& manager, std::string key) {
    MORVEL_TRY_ASSIGN(ConfigKey found, main_key(key));
    return manager.record(found).value.clone();
}

// The record is returned by value, so assigning to `value` or `source_detail` on the result leaves
// the manager's own record as it was.
py::PyResult<ConfigValue> get_with_source(const ConfigManager& manager, std::string key) {
    MORVEL_TRY_ASSIGN(ConfigKey found, main_key(key));
    return manager.record(found).copy();
}

// Holds the main keys only, in the order of all_config_keys; the format keys are left out. The
// dict takes its own reference to each value, so the manager keeps the ones it has.
py::PyResult<py::Ref> items(const ConfigManager& manager) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (ConfigKey key : all_config_keys()) {
        const std::string name(key_text(key));
        if (PyDict_SetItemString(dict.get(), name.c_str(), manager.record(key).value.get()) < 0) {
            return py::error_already_set();
        }
    }
    return dict;
}

// A mode with its own list gets exactly that list, even an empty one. Only a mode without an
// entry, or no mode at all, falls back to the general list.
std::vector<std::string> get_auto_modules(const ConfigManager& manager, std::optional<std::string> mode) {
    if (mode) {
        auto found = manager.mode_auto_modules.find(*mode);
        if (found != manager.mode_auto_modules.end()) return found->second;
    }
    return manager.auto_modules;
}

// Unlike get_auto_modules this does not fall back: an unknown profile name gives an empty result,
// not the default policy, so a caller can tell that the profile does not exist.
std::optional<policy::ModulePolicy> get_module_policy(const ConfigManager& manager, std::optional<std::string> name) {
    if (!name) return manager.module_policy;
    auto found = manager.policy_profiles.find(*name);
    if (found == manager.policy_profiles.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> list_policy_profiles(const ConfigManager& manager) {
    std::vector<std::string> names;
    for (const auto& entry : manager.policy_profiles) names.push_back(entry.first);
    return names;  // std::map keeps them sorted by bytes, which is code-point order for UTF-8
}

py::PyResult<py::Ref> get_format_config(const ConfigManager& manager) {
    // The class is fetched by name at each call, so a failed import or a missing attribute is
    // raised to the caller.
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel._zolt"));
    if (!module) return py::error_already_set();
    py::Ref format_class = py::Ref::steal(PyObject_GetAttrString(module.get(), "FormatConfig"));
    if (!format_class) return py::error_already_set();
    // The arguments are positional: indent size, line length, align. Their order must match the
    // FormatConfig constructor, since swapping the two sizes would not show up here. The nullptr
    // ends the argument list.
    py::Ref result = py::Ref::steal(PyObject_CallFunctionObjArgs(
        format_class.get(), manager.record(FormatKey::IndentSize).value.get(),
        manager.record(FormatKey::LineLength).value.get(), manager.record(FormatKey::Align).value.get(), nullptr));
    if (!result) return py::error_already_set();
    return result;
}

// ---- ConfigManager: command-line overrides ----

void apply_cli_no_color(ConfigManager& manager) {
    // The last argument is the source detail, the flag that repr and the debug report show beside
    // the value.
    manager.store(ConfigKey::NoColor, py::Ref::borrow(Py_True), ConfigSource::Cli, std::string("--no-color"));
}

void apply_cli_no_cache(ConfigManager& manager) {
    // The flag is a negative and the key a positive, so giving --no-cache stores False.
    manager.store(ConfigKey::EnableCache, py::Ref::borrow(Py_False), ConfigSource::Cli, std::string("--no-cache"));
}

// Shared by the theme and executor options: "Dark" is stored as "dark". The lowering and the
// Python object both come before the store, so a failure in either leaves the previous record in
// place.
py::PyResult<void> store_lowered(ConfigManager& manager, ConfigKey key, std::string_view text, const char* detail) {
    MORVEL_TRY_ASSIGN(std::string lowered, unicode_lower(text));
    py::Ref value = setting_to_python(Setting(std::move(lowered)));
    if (!value) return py::error_already_set();
    manager.store(key, std::move(value), ConfigSource::Cli, std::string(detail));
    return {};
}

py::PyResult<void> apply_cli_theme(ConfigManager& manager, std::string theme) {
    return store_lowered(manager, ConfigKey::Theme, theme, "--theme");
}

py::PyResult<void> apply_cli_executor(ConfigManager& manager, std::string executor) {
    // The detail is "-x" even when the long form --executor was typed, because this method is not
    // told which spelling was used.
    return store_lowered(manager, ConfigKey::Executor, executor, "-x");
}

// Shared by the two numeric format options. The Python integer is made first, so if that fails
// nothing is stored and the old record stays.
py::PyResult<void> store_format_number(ConfigManager& manager, FormatKey key, std::int64_t number, const char* detail) {
    py::Ref value = setting_to_python(Setting(number));
    if (!value) return py::error_already_set();
    manager.store(key, std::move(value), ConfigSource::Cli, std::string(detail));
    return {};
}

py::PyResult<void> apply_cli_format_indent_size(ConfigManager& manager, std::int64_t size) {
    return store_format_number(manager, FormatKey::IndentSize, size, "--indent-size");
}

py::PyResult<void> apply_cli_format_line_length(ConfigManager& manager, std::int64_t length) {
    return store_format_number(manager, FormatKey::LineLength, length, "--line-length");
}

// The detail reads "--align" for False as well as for True; only the stored value tells them
// apart.
void apply_cli_format_align(ConfigManager& manager, bool value) {
    manager.store(FormatKey::Align, py::Ref::borrow(value ? Py_True : Py_False), ConfigSource::Cli,
                  std::string("--align"));
}

// Items are applied in the order given and the first error ends the loop. Items before it stay
// applied, so a caller that catches the error has a manager that is partly changed. Each record
// keeps its own item as detail, such as "-o tco:off".
py::PyResult<void> apply_cli_optimizations(ConfigManager& manager, std::vector<std::string> optimizations) {
    for (const std::string& item : optimizations) {
        MORVEL_TRY(parse_optimization_option(manager, item, ConfigSource::Cli, "-o " + item));
    }
    return {};
}

// ---- ConfigManager: loaders ----

py::PyResult<void> load_file_method(ConfigManager& manager, PyObject* path, std::optional<std::string> mode) {
    // The path is passed on as the Python object and is not looked at here. Mind the order of
    // arguments: this method takes path then mode, while load_mode_overrides takes mode then path.
    return load_file(manager, path, std::move(mode));
}

py::PyResult<void> load_mode_overrides_method(ConfigManager& manager, std::string mode, PyObject* path) {
    return load_mode_overrides(manager, std::move(mode), path);
}

py::PyResult<void> load_env_method(ConfigManager& manager) { return load_env(manager); }

// ---- ConfigManager: the report ----

std::string repr_or_mark(PyObject* value) {
    // A value whose repr fails, or whose repr has no UTF-8 form, is shown as "?". The exception is
    // cleared because the report returns plain strings and has no way to pass one on; left
    // pending, it would clash with the successful return.
    py::Ref text = py::Ref::steal(PyObject_Repr(value));
    if (!text) {
        PyErr_Clear();
        return "?";
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

// Key "jit" with value False from the file gives "jit: False  [file]"; a detail d makes it "jit:
// False  [file (d)]".
std::string report_line(std::string_view name, const ConfigValue& record) {
    std::string line = std::string(name) + ": " + repr_or_mark(record.value.get()) + "  [" +
                       std::string(source_name(record.source));
    if (record.source_detail) line += " (" + *record.source_detail + ")";
    return line + "]";
}

// The separator goes before every item but the first: "a" and "b" give "a, b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    return text;
}

// Builds the report as separate lines: main keys, format keys, then the module settings. It only
// reads the manager, and a value that cannot be shown costs its own text, not the report.
std::vector<std::string> debug_report(const ConfigManager& manager) {
    std::vector<std::string> lines;
    std::vector<ConfigKey> keys(all_config_keys().begin(), all_config_keys().end());
    // The sort works on a copy of the key list and compares the key texts, so the order of the
    // enumerators does not show in the report.
    std::sort(keys.begin(), keys.end(), [](ConfigKey a, ConfigKey b) { return key_text(a) < key_text(b); });
    for (ConfigKey key : keys) lines.push_back(report_line(key_text(key), manager.record(key)));
    lines.emplace_back("--- format config ---");
    std::vector<FormatKey> format_keys(all_format_keys().begin(), all_format_keys().end());
    std::sort(format_keys.begin(), format_keys.end(),
              [](FormatKey a, FormatKey b) { return key_text(a) < key_text(b); });
    for (FormatKey key : format_keys) {
        // The "format." prefix is the one set_config_value accepts, so a name can be copied from
        // the report into that call.
        lines.push_back(report_line("format." + std::string(key_text(key)), manager.record(key)));
    }
    if (manager.auto_modules.empty() && !manager.module_policy && manager.policy_profiles.empty()) return lines;
    lines.emplace_back("--- modules ---");
    if (!manager.auto_modules.empty()) lines.push_back("auto: [" + joined(manager.auto_modules) + "]");
    // Sorted so that the report reads the same from one run to the next.
    std::vector<std::string> modes;
    for (const auto& entry : manager.mode_auto_modules) {
        // A mode with an empty list gets no line, although get_auto_modules still returns that
        // empty list for it.
        if (!entry.second.empty()) modes.push_back(entry.first);
    }
    std::sort(modes.begin(), modes.end());
    for (const std::string& mode : modes) {
        // at() cannot throw here: every name was taken from this same map, which is not changed in
        // between.
        lines.push_back(mode + ".auto: [" + joined(manager.mode_auto_modules.at(mode)) + "]");
    }
    if (manager.module_policy) lines.push_back("policy: " + policy::module_policy_summary(*manager.module_policy));
    // No sort is needed for the profiles, because a std::map already walks its keys in order.
    for (const auto& [name, profile] : manager.policy_profiles) {
        lines.push_back("policies." + name + ": " + policy::module_policy_summary(profile));
    }
    return lines;
}

}  // namespace

const py::EnumSpec& python_enum(py::Tag<ConfigSource>) {
    // The numbers must stay equal to those of the ConfigSource enumerators: compare_sources checks
    // a member's variant against the enumerator cast to an integer.
    static constexpr py::EnumVariant variants[] = {{0, "DEFAULT"}, {1, "FILE"}, {2, "ENV"}, {3, "CLI"}};
    static constexpr py::Property properties[] = {py::getter<&source_value>("value")};
    // Comparison and hash belong together: CPython makes a type unhashable when it defines
    // comparison without a hash, and members could then not be dict keys.
    static const py::Slot slots[] = {
        py::slot_str<&source_value>(),
        py::slot_compare<&compare_sources>(),
        py::slot_unary<Py_nb_int, &source_number>(),
        py::slot_hash<&source_number>(),
    };
    // The spec is returned by reference and is built from the tables above. All of them are
    // static, so they outlive the call.
    static const py::EnumSpec spec{
        .name = "ConfigSource",
        .doc = "Source of a configuration value.",
        .variants = variants,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<ConfigValue>) {
    static constexpr py::Property properties[] = {
        py::property<&get_value, &set_value>("value"),
        py::getter<&get_source>("source"),
        py::property<&get_detail, &set_detail>("source_detail", nullptr, "source_detail"),
    };
    static const py::Slot slots[] = {py::slot_repr<&value_repr>()};
    static const py::ClassSpec spec{
        .name = "ConfigValue",
        .doc = "ConfigValue(value, source, source_detail)\n--\n\nConfiguration value with source tracking.",
        .constructor = py::constructor<&create_value>(),
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<ConfigManager>) {
    // $self in the signature line marks the bound argument, which Python's introspection leaves
    // out. A wrapper's parameters after the manager should keep the order written there.
    static constexpr py::Method methods[] = {
        py::method<&load_file_method>(
            "load_file",
            "load_file($self, path=None, mode=None)\n--\n\nLoad morvel.toml, overriding defaults.\n\n"
            "A missing file at the default path is tolerated. An explicitly requested path that is\n"
            "missing, or any existing file that cannot be read or parsed, raises: the caller asked for\n"
            "a specific configuration and must not silently fall back to defaults."),
        py::method<&load_mode_overrides_method>(
            "load_mode_overrides",
            "load_mode_overrides($self, mode, path=None)\n--\n\nLoad mode-specific overrides from [mode.{mode}] section."),
        py::method<&load_env_method>("load_env",
                                     "load_env($self)\n--\n\nLoad environment variables, overriding file config."),
        py::method<&get>("get", "get($self, key)\n--\n\nGet configuration value."),
        py::method<&get_with_source>("get_with_source",
                                     "get_with_source($self, key)\n--\n\nGet configuration value with source info."),
        py::method<&items>("items", "items($self)\n--\n\nGet all configuration values (without source info)."),
        py::method<&get_auto_modules>(
            "get_auto_modules",
            "get_auto_modules($self, mode=None)\n--\n\nGet auto-import module list.\nIf mode is given (repl/cli/dsl), "
            "returns [modules.<mode>].auto if defined,\notherwise falls back to [modules].auto."),
        py::method<&get_module_policy>(
            "get_module_policy",
            "get_module_policy($self, name=None)\n--\n\nGet module policy (if configured).\nIf name is given, returns "
            "the named policy from [modules.policies.<name>].\nOtherwise returns the default policy from [modules]."),
        py::method<&list_policy_profiles>(
            "list_policy_profiles",
            "list_policy_profiles($self)\n--\n\nList named policy profiles from [modules.policies.*]."),
        py::method<&get_format_config>("get_format_config",
                                       "get_format_config($self)\n--\n\nGet format configuration as FormatConfig instance."),
        py::method<&apply_cli_no_color>("apply_cli_no_color", "apply_cli_no_color($self)\n--\n\nApply --no-color CLI flag."),
        py::method<&apply_cli_no_cache>("apply_cli_no_cache", "apply_cli_no_cache($self)\n--\n\nApply --no-cache CLI flag."),
        py::method<&apply_cli_theme>("apply_cli_theme", "apply_cli_theme($self, theme)\n--\n\nApply --theme CLI option."),
        py::method<&apply_cli_executor>("apply_cli_executor",
                                        "apply_cli_executor($self, executor)\n--\n\nApply -x/--executor CLI option."),
        py::method<&apply_cli_format_indent_size>(
            "apply_cli_format_indent_size",
            "apply_cli_format_indent_size($self, size)\n--\n\nApply --indent-size CLI option."),
        py::method<&apply_cli_format_line_length>(
            "apply_cli_format_line_length",
            "apply_cli_format_line_length($self, length)\n--\n\nApply --line-length CLI option."),
        py::method<&apply_cli_format_align>("apply_cli_format_align",
                                            "apply_cli_format_align($self, value)\n--\n\nApply --align CLI flag."),
        py::method<&apply_cli_optimizations>("apply_cli_optimizations",
                                             "apply_cli_optimizations($self, optimizations)\n--\n\nApply -o CLI options."),
        py::method<&debug_report>("debug_report", "debug_report($self)\n--\n\nGenerate debug report showing sources."),
    };
    static const py::ClassSpec spec{
        .name = "ConfigManager",
        .doc = "ConfigManager()\n--\n\nConfiguration manager with source tracking and precedence.\n\n"
               "Precedence (lowest to highest):\n1. DEFAULT_CONFIG (hardcoded)\n2. morvel.toml file\n"
               "3. Environment variables (MORVEL_CACHE, MORVEL_OPTIMIZE, MORVEL_EXECUTOR, NO_COLOR)\n"
               "4. CLI options (-o, -x, --no-color)",
        .constructor = py::constructor<&new_config_manager>(),
        .methods = methods,
    };
    return spec;
}

}  // namespace morvel::engine::config
