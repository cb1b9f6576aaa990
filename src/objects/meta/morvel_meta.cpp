// The attribute map of MorvelMeta and the operations that read all of it: repr, equality and
// the check of `exports`.
#include "objects/meta/morvel_meta.h"

#include <algorithm>
#include <random>
#include <span>
#include <utility>

namespace morvel::meta {

namespace {

hashing::SipKey fresh_key() {
    // One draw from the system source per thread; each map then takes its own key from it.
    thread_local std::mt19937_64 source{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    return hashing::SipKey{source(), source()};
}

// An ordinary Exception may be replaced by a placeholder or another error; KeyboardInterrupt,
// SystemExit and the like must keep travelling.
bool pending_error_is_ordinary() { return PyErr_ExceptionMatches(PyExc_Exception) != 0; }

py::Ref text_of(std::string_view utf8) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

// "name=repr(value)", or "name=..." when repr() fails with an ordinary exception.
py::PyResult<py::Ref> entry_text(const std::string& name, PyObject* value) {
    py::Ref shown = py::Ref::steal(PyObject_Repr(value));
    if (!shown) {
        if (!pending_error_is_ordinary()) return py::error_already_set();
        PyErr_Clear();
        shown = py::Ref::steal(PyUnicode_FromString("..."));
        if (!shown) return py::error_already_set();
    }
    py::Ref key = text_of(name);
    if (!key) return py::error_already_set();
    py::Ref text = py::Ref::steal(PyUnicode_FromFormat("%U=%U", key.get(), shown.get()));
    if (!text) return py::error_already_set();
    return text;
}

// Raises type(message) with the pending error as its cause (a str message keeps every character,
// lone surrogates included).
py::Raised raise_with_cause(PyObject* type, PyObject* message) {
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetObject(type, message);
    if (cause == nullptr) return {};
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetContext(raised, Py_NewRef(cause));
    PyException_SetCause(raised, cause);
    PyErr_SetRaisedException(raised);
    return {};
}

bool is_export_collection(PyObject* value) { return PyList_Check(value) || PyTuple_Check(value) || PySet_Check(value); }

}  // namespace

SeededNameHash::SeededNameHash() : key_(fresh_key()) {}

std::size_t SeededNameHash::operator()(std::string_view name) const {
    return static_cast<std::size_t>(hashing::siphash_1_3(
        key_, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())));
}

PyObject* MorvelMeta::find(std::string_view name) const {
    auto at = entries_.find(name);
    return at == entries_.end() ? nullptr : at->second.get();
}

py::Ref MorvelMeta::store(std::string_view name, py::Ref value) {
    auto at = entries_.find(name);
    if (at == entries_.end()) {
        entries_.emplace(std::string(name), std::move(value));
        return {};
    }
    return std::exchange(at->second, std::move(value));
}

py::Ref MorvelMeta::take(std::string_view name) {
    auto at = entries_.find(name);
    if (at == entries_.end()) return {};
    py::Ref value = std::move(at->second);
    entries_.erase(at);
    return value;
}

std::vector<std::string> MorvelMeta::sorted_names() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) names.push_back(entry.first);
    // std::string compares its chars as unsigned bytes, which is UTF-8 byte order.
    std::sort(names.begin(), names.end());
    return names;
}

int MorvelMeta::traverse(visitproc visit, void* arg) const {
    for (const auto& entry : entries_) Py_VISIT(entry.second.get());
    return 0;
}

void MorvelMeta::clear_references() {
    Map dropped = std::move(entries_);
    entries_.clear();
}

py::PyResult<py::Ref> meta_repr(const MorvelMeta& meta) {
    if (meta.size() == 0) return py::Ref::steal(PyUnicode_FromString("MorvelMeta()"));
    std::vector<std::string> names = meta.sorted_names();
    py::Ref parts = py::Ref::steal(PyList_New(0));
    if (!parts) return py::error_already_set();
    for (const std::string& name : names) {
        // The map cannot change under the shared borrow, so every name is still there.
        auto text = entry_text(name, meta.find(name));
        if (!text.ok()) return py::error_already_set();
        if (PyList_Append(parts.get(), text.value().get()) < 0) return py::error_already_set();
    }
    py::Ref separator = py::Ref::steal(PyUnicode_FromString(", "));
    if (!separator) return py::error_already_set();
    py::Ref joined = py::Ref::steal(PyUnicode_Join(separator.get(), parts.get()));
    if (!joined) return py::error_already_set();
    py::Ref text = py::Ref::steal(PyUnicode_FromFormat("MorvelMeta(%U)", joined.get()));
    if (!text) return py::error_already_set();
    return text;
}

py::PyResult<bool> meta_equals(const MorvelMeta& meta, const MorvelMeta& other) {
    if (meta.size() != other.size()) return false;
    for (const auto& [name, value] : meta.entries()) {
        PyObject* theirs = other.find(name);
        if (theirs == nullptr) return false;
        // Python's == and its truth, not the identity shortcut: a NaN is not equal to itself.
        py::Ref compared = py::Ref::steal(PyObject_RichCompare(value.get(), theirs, Py_EQ));
        if (!compared) return py::error_already_set();
        int truth = PyObject_IsTrue(compared.get());
        if (truth < 0) return py::error_already_set();
        if (truth == 0) return false;
    }
    return true;
}

py::PyResult<py::Ref> meta_resolve_exports(const MorvelMeta& meta, PyObject* globals) {
    PyObject* stored = meta.find("exports");
    if (stored == nullptr) return py::Ref::none();
    if (!is_export_collection(stored)) {
        return py::raise(PyExc_TypeError, "META.exports must be a list, tuple, or set of symbol names");
    }
    py::Ref exports = py::Ref::borrow(stored);
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(exports.get()));
    if (!iterator) return py::error_already_set();
    py::Ref resolved = py::Ref::steal(PyDict_New());
    if (!resolved) return py::error_already_set();
    while (py::Ref name = py::Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyUnicode_Check(name.get())) return py::raise(PyExc_TypeError, "META.exports entries must be strings");
        py::Ref value = py::Ref::steal(PyObject_GetItem(globals, name.get()));
        if (!value) {
            if (!pending_error_is_ordinary()) return py::error_already_set();
            py::Ref message = py::Ref::steal(
                PyUnicode_FromFormat("META.exports references unknown symbol: '%U'", name.get()));
            if (!message) return py::error_already_set();
            return raise_with_cause(PyExc_AttributeError, message.get());
        }
        if (PyDict_SetItem(resolved.get(), name.get(), value.get()) < 0) return py::error_already_set();
    }
    if (PyErr_Occurred()) return py::error_already_set();
    return resolved;
}

}  // namespace morvel::meta
