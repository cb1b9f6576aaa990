// Missing-attribute texts with their name suggestions.
#include "runtime/attribute_messages.h"

#include "base/suggest.h"
#include "python/ref.h"

#include <vector>

namespace morvel::vm {

namespace {

constexpr std::string_view kAttributeErrorPrefix = "AttributeError: ";

// Both message builders pass through here, so struct members and Python attributes are held to the
// same limit and threshold. An empty optional means nothing qualified, and the callers then add no
// hint.
std::optional<std::string> closest(std::string_view name, std::span<const std::string> candidates) {
    auto found = suggest::collect_suggestions(name, candidates, suggest::kMaxSuggestions, suggest::kSuggestionThreshold);
    if (found.empty()) return std::nullopt;
    return suggest::format_did_you_mean(found);
}

}  // namespace

std::string struct_attribute_error(const values::StructType& type, std::string_view name) {
    std::vector<std::string> candidates;
    candidates.reserve(type.fields.size() + type.methods.size() + type.static_methods.size());
    for (const values::FieldSpec& field : type.fields) candidates.push_back(field.name);
    for (const auto& entry : type.methods) candidates.push_back(entry.key);
    for (const auto& entry : type.static_methods) candidates.push_back(entry.key);
    std::string text = "'" + type.name + "' has no attribute '" + std::string(name) + "'";
    if (auto hint = closest(name, candidates)) {
        text += ". ";
        text += *hint;
    }
    return text;
}

std::string append_attribute_suggestions(PyObject* object, std::string_view name, std::string message) {
    py::Ref listing = py::Ref::steal(PyObject_Dir(object));
    // The failed look-up already has its message, so an exception from `__dir__` must not replace
    // it or stay pending.
    if (!listing || !PyList_Check(listing.get())) {
        PyErr_Clear();
        return message;
    }
    std::vector<std::string> candidates;
    Py_ssize_t count = PyList_GET_SIZE(listing.get());
    candidates.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* entry = PyList_GET_ITEM(listing.get(), i);
        // A custom `__dir__` may list objects that are not str; asking those for UTF-8 would raise
        // TypeError.
        if (!PyUnicode_Check(entry)) continue;
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(entry, &length);
        if (text == nullptr) {
            // A str without a UTF-8 form (lone surrogates) cannot be compared byte-wise.
            PyErr_Clear();
            continue;
        }
        // The UTF-8 buffer belongs to the str object, so it is copied. The explicit length keeps
        // embedded NUL characters.
        candidates.emplace_back(text, static_cast<size_t>(length));
    }
    auto hint = closest(name, candidates);
    if (!hint) return message;
    std::string_view rest = message;
    // Stripping before adding makes both forms end alike: "no x" and "AttributeError: no x" each
    // become "AttributeError: no x" plus the hint. `rest` only views `message`, which must stay
    // untouched until it has been appended.
    if (rest.starts_with(kAttributeErrorPrefix)) rest.remove_prefix(kAttributeErrorPrefix.size());
    std::string text(kAttributeErrorPrefix);
    text += rest;
    text += ". ";
    text += *hint;
    return text;
}

}  // namespace morvel::vm
