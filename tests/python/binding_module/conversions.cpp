// Argument extraction and conversions: every converter, keyword-only and positional-only
// parameters, *args and **kwargs, return conversions, and the expression evaluator.
#include <limits>
#include <tuple>
#include <vector>

#include "samples.h"

namespace bindingtest {
namespace {

using AllConverted = std::tuple<bool, std::int32_t, std::uint8_t, double, std::string, std::optional<std::int64_t>,
                                std::optional<std::int64_t>, std::string, bool>;

// Returns the arguments in order so that a caller can compare each one after conversion. `maybe`
// is passed through, so a missing value stays visible, while a missing label becomes "none" and a
// missing strict becomes false.
AllConverted convert_all(bool flag, std::int32_t small, std::uint8_t byte, double ratio, std::string_view text,
                         std::optional<std::int64_t> maybe, const Counter* counter, std::optional<std::string> label,
                         std::optional<bool> strict) {
    std::optional<std::int64_t> count;
    // The pointer is null when no counter was given; `count` then stays empty instead of becoming
    // 0.
    if (counter != nullptr) count = counter->get();
    // The text is copied because the string_view does not own its characters and the tuple
    // outlives this call.
    return {flag,  small, byte, ratio, std::string(text), maybe, count, label.value_or("none"),
            strict.value_or(false)};
}

using Widths = std::tuple<std::int8_t, std::uint16_t, std::int64_t, std::uint64_t>;

// The tuple has exactly the parameter types, so nothing is narrowed on the way back and the limits
// of each width survive.
Widths widths(std::int8_t i8, std::uint16_t u16, std::int64_t i64, std::uint64_t u64) { return {i8, u16, i64, u64}; }

// Takes one required argument, the remaining positional ones, a keyword-only `sep` and any further
// keywords. A missing `sep` comes back as ",".
std::tuple<py::Ref, py::Tuple, std::string, py::Ref> gather(py::Ref first, py::VarArgs rest, std::optional<std::string> sep,
                                                            py::VarKwargs options) {
    // options.dict may be null, and None is returned in its place. Otherwise the dict is borrowed
    // into a Ref of its own for the result.
    return {std::move(first), py::Tuple{rest.tuple}, sep.value_or(","),
            options.dict != nullptr ? py::Ref::borrow(options.dict) : py::Ref::none()};
}

// The C++ parameters are all alike; only the "/" in the row's signature text makes `a` and `b`
// positional-only, while `c` may also be given by name.
std::tuple<std::int64_t, std::int64_t, std::int64_t> positional_only(std::int64_t a, std::int64_t b, std::int64_t c) {
    return {a, b, c};
}

// The vector owns converted integers, so the loop touches no Python objects. An empty sequence
// gives 0.
std::int64_t sum_values(std::vector<std::int64_t> values) {
    std::int64_t total = 0;
    for (std::int64_t v : values) total += v;
    return total;
}

// size() counts bytes, not characters: a single "é" gives 2.
std::size_t utf8_length(std::string text) { return text.size(); }

std::string nothing() { return "nothing"; }

// The cast cuts off the fraction: factor 1.25 with three items and a dict of one entry gives
// "12:3:1". The GET_SIZE macros do not raise on a wrong type, so they rely on the List and Dict
// parameters really being a list and a dict.
std::string scale(float factor, py::List items, py::Dict table) {
    return std::to_string(static_cast<int>(factor * 10)) + ":" + std::to_string(PyList_GET_SIZE(items.object)) + ":" +
           std::to_string(PyDict_GET_SIZE(table.object));
}

py::PyResult<py::Ref> evaluate(std::string expression) { return py::eval_expression(expression.c_str()); }

// Copies the type's name into a std::string, so the result does not depend on the type staying
// alive.
std::string type_name_of(PyObject* object) { return Py_TYPE(object)->tp_name; }

py::Ref panic_exception() { return py::Ref::borrow(py::panic_exception_type()); }

// The empty optional becomes None in Python, which differs from an empty string.
std::optional<std::string> maybe_text(bool give) {
    if (give) return std::string("given");
    return std::nullopt;
}

// Builds the instance from C++ with the constructor Counter(std::int64_t), without going through
// Counter::create().
py::Ref counter_from_cpp(std::int64_t start) { return py::make_instance<Counter>(start); }

// A module that shows what a mismatched row does when it is added.
std::int64_t two_numbers(std::int64_t a, std::int64_t b) { return a + b; }
std::int64_t one_number(std::int64_t a) { return a; }

// Kept apart from `functions` so that the module itself still loads. The rows differ in their
// fault: a parameter without a name, a default for a parameter that is not optional, and a text
// without the "--" marker.
constexpr py::Function mismatched_rows[] = {
    py::function<&two_numbers>("two_numbers", "two_numbers(a)\n--\n\nNames one of two parameters."),
    py::function<&one_number>("one_number", "one_number(a=0)\n--\n\nA default for a parameter that needs a value."),
    py::function<&one_number>("one_number", "one_number(a)"),
};

// Adds the chosen row to a new scratch module, so a refusal leaves _bindingtest untouched. The
// unsigned parameter leaves only the upper bound to check: 0 to 2 are valid.
py::PyResult<py::Ref> add_mismatched_row(std::uint8_t which) {
    if (which >= std::size(mismatched_rows)) return py::raise(PyExc_IndexError, "no such row");
    py::Ref module = py::Ref::steal(PyModule_New("scratch"));
    if (!module) return py::error_already_set();
    // The error set while adding the row is passed on to the caller; the scratch module is
    // released when its Ref goes out of scope.
    if (py::module_add_function(module.get(), mismatched_rows[which]) < 0) return py::error_already_set();
    return module;
}

// The names in each text stand in the order of the C++ parameters and must be kept in step with
// them. In convert_all, the bare "*" makes `label` and `strict` keyword-only.
constexpr py::Function functions[] = {
    py::function<&convert_all>(
        "convert_all",
        "convert_all(flag, small, byte, ratio, text, maybe=None, counter=None, *, label=None, strict=False)\n--\n\n"
        "Convert every argument and return them as a tuple."),
    py::function<&widths>("widths", "widths(i8, u16, i64, u64)\n--\n\nIntegers of four widths."),
    py::function<&gather>("gather", "gather(first, *rest, sep=None, **options)\n--\n\nCollect the arguments."),
    py::function<&positional_only>("positional_only", "positional_only(a, b, /, c)\n--\n\nTwo positional-only."),
    py::function<&sum_values>("sum_values", "sum_values(values)\n--\n\nSum a sequence of integers."),
    py::function<&utf8_length>("utf8_length", "utf8_length(text)\n--\n\nBytes of the UTF-8 form."),
    py::function<&nothing>("nothing", "nothing()\n--\n\nTakes no arguments."),
    py::function<&scale>("scale", "scale(factor, items, table)\n--\n\nA float, a list and a dict."),
    py::function<&evaluate>("evaluate", "evaluate(expression)\n--\n\nEvaluate in __main__."),
    py::function<&type_name_of>("type_name_of", "type_name_of(obj)\n--\n\nThe C type name (tp_name)."),
    py::function<&panic_exception>("panic_exception", "panic_exception()\n--\n\nThe layer's panic error."),
    py::function<&maybe_text>("maybe_text", "maybe_text(give)\n--\n\nA text or None."),
    py::function<&counter_from_cpp>("counter_from_cpp", "counter_from_cpp(start)\n--\n\nA Counter made in C++."),
    py::function<&add_mismatched_row>("add_mismatched_row",
                                      "add_mismatched_row(which)\n--\n\nAdd a mismatched row to a new module."),
};

}  // namespace

// Registers functions only. Those that use Counter rely on the type from classes.cpp, whose
// samples the module adds earlier.
int add_conversion_samples(PyObject* module) { return py::module_add_functions(module, functions); }

}  // namespace bindingtest
