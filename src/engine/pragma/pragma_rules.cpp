#include "engine/pragma/pragma_rules.h"

#include <Python.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pragma/host_errors.h"

namespace morvel::engine::pragma {
namespace {

// Only True and False pass; 1 and 0 are refused.
bool is_flag(PyObject* value) { return PyBool_Check(value); }

// An int (a bool counts as 0 or 1) that fits in 32 signed bits.
std::optional<std::int32_t> integer_of(PyObject* value) {
    if (!PyLong_Check(value)) return std::nullopt;
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    // -1 is also a valid number, so it means failure only when an error is set. That error is
    // cleared because the callers raise their own message.
    if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    // 2147483647 passes and 2147483648 does not, so the cast below cannot change the value.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

py::Raised requires_flag(std::string_view directive) {
    return raise_pragma_error("Pragma '" + std::string(directive) + "' requires True or False");
}

py::PyResult<void> need_string(PyObject* value) {
    if (PyUnicode_Check(value)) return {};
    return py::raise_not_instance(value, "str");
}

py::PyResult<void> need_dict(PyObject* options) {
    if (PyDict_Check(options)) return {};
    return py::raise_not_instance(options, "dict");
}

// str.lower() of the text (full Unicode lower-casing), as UTF-8.
py::PyResult<std::string> lowered(PyObject* text) {
    // Called through the str type itself, so a subclass with its own lower() does not affect the
    // result.
    py::Ref lower = py::Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", text));
    if (!lower) return py::error_already_set();
    Py_ssize_t size = 0;
    // The bytes belong to `lower`, so they are copied before it goes; the explicit size keeps any
    // embedded null characters. Lone surrogates cannot be encoded and fail here.
    const char* bytes = PyUnicode_AsUTF8AndSize(lower.get(), &size);
    if (bytes == nullptr) return py::error_already_set();
    return std::string(bytes, static_cast<std::size_t>(size));
}

// The option under `key` when it is a str, else null (absent or of another type).
PyObject* string_option(PyObject* options, const char* key) {
    PyObject* found = PyDict_GetItemString(options, key);  // borrowed; lookup errors count as absent
    return found != nullptr && PyUnicode_Check(found) ? found : nullptr;
}

py::PyResult<void> set_item(PyObject* dict, PyObject* key, PyObject* value) {
    if (PyObject_SetItem(dict, key, value) < 0) return py::error_already_set();
    return {};
}

// The value False with options {"name": "unused"} stores "unused": False. Without a str name the
// entry goes under "all", which is_warning_enabled reads for names that have no entry of their
// own.
py::PyResult<void> apply_warning(PragmaState& state, PyObject* value, PyObject* options) {
    if (!is_flag(value)) return requires_flag("warning");
    MORVEL_TRY(need_dict(options));
    PyObject* name = string_option(options, "name");
    py::Ref key = name != nullptr ? py::Ref::borrow(name) : py::Ref::steal(PyUnicode_FromString("all"));
    if (!key) return py::error_already_set();
    return set_item(state.warnings.get(), key.get(), value);
}

py::PyResult<void> apply_inline(PragmaState& state, PyObject* value, PyObject* options) {
    MORVEL_TRY(need_string(value));
    MORVEL_TRY(need_dict(options));
    PyObject* function = string_option(options, "function");
    MORVEL_TRY_ASSIGN(std::string hint, lowered(value));
    // Compared after lower-casing, so "Always" is accepted and stored as "always"; the message
    // shows the lower-cased text too.
    if (hint != "auto" && hint != "never" && hint != "always") return raise_pragma_error("Unknown inline hint: " + hint);
    py::Ref key = function != nullptr ? py::Ref::borrow(function) : py::Ref::steal(PyUnicode_FromString("__next__"));
    py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(hint.data(), static_cast<Py_ssize_t>(hint.size())));
    if (!key || !text) return py::error_already_set();
    return set_item(state.inline_hints.get(), key.get(), text.get());
}

py::PyResult<void> apply_pure(PragmaState& state, PyObject* value, PyObject* options) {
    MORVEL_TRY(need_string(value));
    MORVEL_TRY(need_dict(options));
    PyObject* enable = PyDict_GetItemString(options, "enable");  // borrowed
    // Only the False object removes the name; a missing "enable", None or 0 adds it. Discarding a
    // name that is not in the set gives 0, which is no error, so only a negative status counts as
    // failure.
    const int status = enable == Py_False ? PySet_Discard(state.pure_functions.get(), value)
                                          : PySet_Add(state.pure_functions.get(), value);
    if (status < 0) return py::error_already_set();
    return {};
}

py::PyResult<void> apply_jit(PragmaState& state, PyObject* value) {
    if (is_flag(value)) {
        state.scalars.jit_enabled = value == Py_True;
        // A plain flag also ends an earlier "all": True given after "all" leaves jit_enabled true
        // and jit_all false.
        state.scalars.jit_all = false;
        return {};
    }
    // The str test must come first, since the comparison needs a str. Case matters here: "ALL" is
    // refused, unlike nd_mode and inline values, which are lower-cased first.
    if (PyUnicode_Check(value) && PyUnicode_CompareWithASCIIString(value, "all") == 0) {
        state.scalars.jit_enabled = true;
        state.scalars.jit_all = true;
        return {};
    }
    return raise_pragma_error("Pragma 'jit' requires True, False, or \"all\"");
}

py::PyResult<void> apply_nd_mode(PragmaState& state, PyObject* value) {
    MORVEL_TRY(need_string(value));
    MORVEL_TRY_ASSIGN(std::string mode, lowered(value));
    // "Thread" passes as "thread". An unknown mode raises ValueError, whereas an unknown inline
    // hint raises MorvelPragmaError, so callers that catch one do not get the other.
    if (mode != "sequential" && mode != "thread" && mode != "process") {
        return py::raise(PyExc_ValueError,
                         "Unknown ND mode: " + mode + ". Use 'sequential', 'thread', or 'process'");
    }
    state.scalars.nd_mode = std::move(mode);
    return {};
}

// nd_workers and nd_batch_size: an integer of 0 or more. `negative` is followed by the value.
py::PyResult<void> apply_count(std::int32_t& field, PyObject* value, std::string_view not_integer,
                               std::string_view negative) {
    // True counts as 1 and 0 is accepted. An int beyond 32 bits gets the `not_integer` message,
    // because integer_of does not tell it apart from a wrong type.
    const std::optional<std::int32_t> count = integer_of(value);
    if (!count) return raise_pragma_error(not_integer);
    if (*count < 0) return raise_pragma_error(std::string(negative) + std::to_string(*count));
    field = *count;
    return {};
}

py::PyResult<void> apply_flag(bool& field, PyObject* value, std::string_view directive) {
    if (!is_flag(value)) return requires_flag(directive);
    field = value == Py_True;
    return {};
}

}  // namespace

py::PyResult<void> apply_pragma(PragmaState& state, const Pragma& pragma) {
    PyObject* value = pragma.raw_value();
    PyObject* options = pragma.raw_options();
    PragmaScalars& s = state.scalars;
    switch (pragma.type()) {
    case PragmaType::Optimize: {
        const std::optional<std::int32_t> level = integer_of(value);
        // The str "2" and the int 2147483648 both get this message, while 4 gets the range message
        // below. True passes as level 1.
        if (!level) return raise_pragma_error("Pragma 'optimize' requires an integer 0-3");
        if (*level < 0 || *level > 3)
            return raise_pragma_error("Optimization level must be 0-3, got " + std::to_string(*level));
        s.optimize_level = *level;
        return {};
    }
    case PragmaType::Warning: return apply_warning(state, value, options);
    case PragmaType::Inline: return apply_inline(state, value, options);
    case PragmaType::Pure: return apply_pure(state, value, options);
    case PragmaType::Cache: return apply_flag(s.cache_enabled, value, "cache");
    case PragmaType::Debug: return apply_flag(s.debug_mode, value, "debug");
    case PragmaType::Tco: return apply_flag(s.tco_enabled, value, "tco");
    case PragmaType::Jit: return apply_jit(state, value);
    case PragmaType::NdMode: return apply_nd_mode(state, value);
    case PragmaType::NdWorkers:
        return apply_count(s.nd_workers, value, "Pragma 'nd_workers' requires an integer",
                           "ND workers must be non-negative, got ");
    case PragmaType::NdMemoize: return apply_flag(s.nd_memoize, value, "nd_memoize");
    case PragmaType::NdBatchSize:
        return apply_count(s.nd_batch_size, value, "Pragma 'nd_batch_size' requires an integer",
                           "ND batch size must be non-negative, got ");
    case PragmaType::Unknown: return {};
    }
    // The switch has no default, so a type value outside the listed ones ends here and changes
    // nothing.
    return {};
}

}  // namespace morvel::engine::pragma
