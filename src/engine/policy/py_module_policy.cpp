/*
 * Exposes ModulePolicy to Python, built either from constructor arguments or from a named table in
 * a TOML file. For a file, the path is turned into text, the bytes are read and checked as UTF-8,
 * and the parsed document is a dict whose table values are the profiles. parse_module_policy turns
 * one such table into a policy. Both ways end in new_module_policy, whose error text becomes a
 * ValueError. Helpers that fail leave the Python exception set, and their callers just return.
 */
#include "engine/policy/py_module_policy.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "engine/loader/file_text.h"
#include "engine/toml/toml_reader.h"
#include "python/binding.h"

namespace morvel::engine::policy {
namespace {
using toml::utf8_of;

// A list argument: any sequence of str but a str itself; left out, it is empty.
py::PyResult<std::vector<std::string>> text_list(PyObject* object, const char* name) {
    if (object == nullptr) return std::vector<std::string>{};
    py::Arg<std::vector<std::string>> converted;
    // The argument's name is passed along for the error; on failure the exception is already set.
    if (!py::detail::load_named(converted, object, name)) return py::error_already_set();
    return converted.get();
}

// The lists are converted before the action is looked at, so a bad `allow` is reported ahead of a
// bad `deny`, and both ahead of an unknown default_action.
py::PyResult<ModulePolicy> create(std::string default_action, PyObject* allow, PyObject* deny) {
    auto allowed = text_list(allow, "allow");
    if (!allowed.ok()) return py::error_already_set();
    auto denied = text_list(deny, "deny");
    if (!denied.ok()) return py::error_already_set();
    auto made = new_module_policy(default_action, std::move(allowed).value(), std::move(denied).value());
    if (!made.ok()) return py::raise(PyExc_ValueError, made.error());
    return std::move(made).value();
}

bool check(const ModulePolicy& policy, std::string module_name) { return module_policy_check(policy, module_name); }
std::string summary(const ModulePolicy& policy) { return module_policy_summary(policy); }
// For example ModulePolicy(default=deny, allow=["json"]).
std::string repr(const ModulePolicy& policy) { return "ModulePolicy(" + module_policy_summary(policy) + ")"; }

py::Ref get_policy_hash(const ModulePolicy& policy) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(policy.policy_hash.data(),
                                                      static_cast<Py_ssize_t>(policy.policy_hash.size())));
}

// The path argument as text: a str, or what os.fspath gives for a path-like object.
py::PyResult<std::string> path_argument(PyObject* path) {
    // PyOS_FSPath returns a new reference to a str or bytes, or raises. That is why the branch
    // below may use the unchecked PyBytes macros on anything that is not a str.
    py::Ref fspath = py::Ref::steal(PyOS_FSPath(path));
    if (!fspath) {
        py::name_argument_error("path");
        return py::error_already_set();
    }
    py::Ref text = PyUnicode_Check(fspath.get()) ? fspath.clone() : py::Ref::steal(PyUnicode_DecodeFSDefaultAndSize(
                                                                        PyBytes_AS_STRING(fspath.get()),
                                                                        PyBytes_GET_SIZE(fspath.get())));
    if (!text) return py::error_already_set();
    Py_ssize_t size = 0;
    // The buffer belongs to `text` and goes away with it, so the result is a copy. A str with lone
    // surrogates has no UTF-8 form and raises here.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) return py::error_already_set();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// The document's top-level table (a dict).
py::PyResult<py::Ref> read_policy_file(const std::string& path) {
    auto read = loader::read_file_bytes(path);
    // A file that cannot be read and one that is not UTF-8 both raise FileNotFoundError with the
    // path in front; the TOML reader only sees text that passed the check.
    if (!read.ok()) return py::raise(PyExc_FileNotFoundError, path + ": " + read.error());
    const std::string text = std::move(read).value();
    if (!is_valid_utf8(text)) return py::raise(PyExc_FileNotFoundError, path + ": stream did not contain valid UTF-8");
    return toml::read_toml(text, "invalid TOML in " + path);
}

py::PyResult<std::vector<std::string>> profile_names(PyObject* document) {
    std::vector<std::string> names;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(document, &position, &key, &value)) {
        // Only tables count as profiles; a top-level line like title = "x" is passed over.
        if (!PyDict_Check(value)) continue;
        MORVEL_TRY_ASSIGN(std::string name, utf8_of(key));
        names.push_back(std::move(name));
    }
    // Byte order, so the listing and the error message in from_file do not depend on the order in
    // the file.
    std::sort(names.begin(), names.end());
    return names;
}

// The str items of the list under `key`, in order; anything else gives none.
py::PyResult<std::vector<std::string>> text_items(PyObject* table, const char* key) {
    PyObject* list = PyDict_GetItemString(table, key);  // borrowed
    if (list == nullptr || !PyList_Check(list)) return std::vector<std::string>{};
    return toml::text_items(list);
}

// The profile is looked up as a single top-level key, with no splitting at dots. `document` must
// stay alive until the policy is parsed, because `table` is only borrowed from it.
py::PyResult<ModulePolicy> from_file(PyObject* path, std::string profile) {
    MORVEL_TRY_ASSIGN(std::string shown, path_argument(path));
    MORVEL_TRY_ASSIGN(py::Ref document, read_policy_file(shown));
    py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(profile.data(), static_cast<Py_ssize_t>(profile.size())));
    if (!key) return py::error_already_set();
    PyObject* table = PyDict_GetItemWithError(document.get(), key.get());  // borrowed
    // PyDict_GetItemWithError returns null both for a missing key and for a failed lookup; only
    // the pending exception tells them apart.
    if (table == nullptr && PyErr_Occurred()) return py::error_already_set();
    // A key whose value is not a table counts as missing. The message lists what could be used, as
    // in: profile 'dev' not found in p.toml (available: ["admin", "sandbox"]).
    if (table == nullptr || !PyDict_Check(table)) {
        MORVEL_TRY_ASSIGN(std::vector<std::string> names, profile_names(document.get()));
        const std::string message = "profile '" + profile + "' not found in " + shown + " (available: " +
                                    quoted_list(names) + ")";
        py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
        // If the message string could not be made, that failure has already set an exception,
        // which is returned in place of the KeyError.
        if (text) PyErr_SetObject(PyExc_KeyError, text.get());
        return py::error_already_set();
    }
    return parse_module_policy(table);
}

py::PyResult<std::vector<std::string>> list_profiles(PyObject* path) {
    MORVEL_TRY_ASSIGN(std::string shown, path_argument(path));
    MORVEL_TRY_ASSIGN(py::Ref document, read_policy_file(shown));
    return profile_names(document.get());
}

}  // namespace

// Starts from "allow" with empty lists and overrides what the table gives, so a null or non-dict
// `table` yields a policy that admits every name. With policy = "deny" and allow = ["math"], only
// "math" and what lies below it pass.
py::PyResult<ModulePolicy> parse_module_policy(PyObject* table) {
    std::string action = "allow";
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    if (table != nullptr && PyDict_Check(table)) {
        PyObject* given = PyDict_GetItemString(table, "policy");  // borrowed
        // A `policy` that is not a str leaves the action at "allow"; a str other than "allow" or
        // "deny" is turned down by new_module_policy and raises ValueError.
        if (given != nullptr && PyUnicode_Check(given)) {
            MORVEL_TRY_ASSIGN(action, utf8_of(given));
        }
        MORVEL_TRY_ASSIGN(allow, text_items(table, "allow"));
        MORVEL_TRY_ASSIGN(deny, text_items(table, "deny"));
    }
    auto made = new_module_policy(action, std::move(allow), std::move(deny));
    if (!made.ok()) return py::raise(PyExc_ValueError, made.error());
    return std::move(made).value();
}

const py::ClassSpec& python_class(py::Tag<ModulePolicy>) {
    // The tables are static like the spec built from them, since the reference returned outlives
    // this call.
    static constexpr py::Method methods[] = {
        py::method<&check>("check", "check($self, module_name)\n--\n\nCheck if a module is allowed by this policy."),
        py::method<&summary>("summary", "summary($self)\n--\n\nHuman-readable summary of the policy."),
        py::static_method<&from_file>(
            "from_file",
            "from_file(path, profile)\n--\n\nLoad a named policy profile from a dedicated policy TOML file.\n\n"
            "Each top-level table is a profile name:\n\n"
            "    [sandbox]\n    policy = \"deny\"\n    allow = [\"math\", \"json\"]\n\n"
            "    [admin]\n    policy = \"allow\"\n    deny = [\"subprocess\"]\n"),
        py::static_method<&list_profiles>(
            "list_profiles", "list_profiles(path)\n--\n\nList available profile names in a policy file (top-level tables)."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&get_policy_hash>("policy_hash", "Stable hash for cache invalidation."),
    };
    static const py::Slot slots[] = {py::slot_repr<&repr>()};
    static const py::ClassSpec spec{
        .name = "ModulePolicy",
        .module = "morvel._zolt",
        .doc = "ModulePolicy(default_action, allow=..., deny=...)\n--\n\nModule access policy with deny-wins semantics.",
        .constructor = py::constructor<&create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::engine::policy
