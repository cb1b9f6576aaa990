// FrozenNamespace for Python: entry lookup after the ordinary attribute lookup, sorted dir and
// repr, and the class description. Instances never change, so the lookup slot reads them
// without borrowing.
#include "engine/freeze/py_frozen_namespace.h"

#include <algorithm>
#include <utility>

namespace morvel::engine {

namespace {

// tp_getattro: class members first (__dir__, __class__, ...), then the entries.
PyObject* namespace_getattro(PyObject* self, PyObject* name) {
    PyObject* found = PyObject_GenericGetAttr(self, name);
    if (found != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
    PyErr_Clear();
    const FrozenNamespace& ns = py::instance_of<FrozenNamespace>(self)->value();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 != nullptr) {
        if (PyObject* entry = ns.find(std::string_view(utf8, static_cast<size_t>(size)))) return Py_NewRef(entry);
    } else {
        PyErr_Clear();  // a name that is not valid UTF-8 cannot be an entry
    }
    PyErr_Format(PyExc_AttributeError, "'%s' has no attribute '%U'", ns.name().c_str(), name);
    return nullptr;
}

}  // namespace

PyObject* FrozenNamespace::find(std::string_view key) const {
    auto it = data_.attrs.find(key);
    return it == data_.attrs.end() ? nullptr : it->second.get();
}

std::vector<std::string> FrozenNamespace::dir() const {
    std::vector<std::string> keys;
    keys.reserve(data_.attrs.size());
    for (const auto& entry : data_.attrs) keys.push_back(entry.first);
    // std::string orders by unsigned bytes, which is the order of UTF-8 code points.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string FrozenNamespace::repr() const {
    std::string text = data_.name + "(";
    bool first = true;
    for (const std::string& key : dir()) {
        if (!first) text += ", ";
        first = false;
        text += data_.name;
        text += '.';
        text += key;
    }
    text += ')';
    return text;
}

const py::ClassSpec& python_class(py::Tag<FrozenNamespace>) {
    static constexpr py::Method methods[] = {
        py::method<&FrozenNamespace::dir>("__dir__", "__dir__($self)\n--\n\n"),
    };
    static const py::Slot slots[] = {
        py::slot_repr<&FrozenNamespace::repr>(),
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&namespace_getattro)),
    };
    static const py::ClassSpec spec{
        .name = "FrozenNamespace",
        .module = "morvel._zolt",
        .doc = "Read-only namespace for builtin constants.",
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

py::PyResult<py::Ref> make_frozen_namespace(NamespaceData data) {
    py::Ref made = py::make_instance<FrozenNamespace>(std::move(data));
    if (!made) return py::error_already_set();
    return made;
}

py::PyResult<FrozenNamespace> build_runtime() {
    auto data = build_runtime_namespace();
    if (!data.ok()) return py::error_already_set();
    return FrozenNamespace(std::move(data).value());
}

py::PyResult<FrozenNamespace> build_nd() {
    auto data = build_nd_namespace();
    if (!data.ok()) return py::error_already_set();
    return FrozenNamespace(std::move(data).value());
}

int add_build_nd_function(PyObject* module) {
    static constexpr py::Function function = py::function<&build_nd>("build_nd", "build_nd()\n--\n\n");
    return py::module_add_function(module, function);
}

int add_build_runtime_function(PyObject* module) {
    static constexpr py::Function function = py::function<&build_runtime>("build_runtime", "build_runtime()\n--\n\n");
    return py::module_add_function(module, function);
}

}  // namespace morvel::engine
