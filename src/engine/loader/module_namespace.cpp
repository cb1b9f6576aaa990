// The Python class ModuleNamespace of morvel._zolt.
#include "engine/loader/module_namespace.h"

#include <string_view>
#include <utility>

#include "python/binding.h"
#include "python/getattr_fallback.h"

namespace morvel::engine::loader {

// Nothing is sorted here: the order is the one in which the attributes container iterates, so
// changing that container's type can change what `__dir__` returns.
std::vector<std::string> ModuleNamespace::sorted_names() const {
    std::vector<std::string> names;
    names.reserve(contents_.attributes.size());
    for (const auto& entry : contents_.attributes) names.push_back(entry.first);
    return names;
}

std::string ModuleNamespace::repr() const {
    constexpr std::size_t kShown = 10;
    std::string listed;
    std::size_t index = 0;
    for (const auto& entry : contents_.attributes) {
        // With 12 attributes the text lists ten names and then ", ... (12 total)"; with exactly
        // ten there is no suffix.
        if (index == kShown) break;
        if (index > 0) listed += ", ";
        listed += entry.first;
        ++index;
    }
    if (contents_.attributes.size() > kShown) {
        listed += ", ... (" + std::to_string(contents_.attributes.size()) + " total)";
    }
    return "<ModuleNamespace '" + contents_.name + "' [" + listed + "]>";
}

namespace {

using Instance = py::Instance<ModuleNamespace>;

PyObject* module_namespace_get_attribute(PyObject* self, PyObject* name) {
    auto answer = [](const ModuleNamespace& ns, std::string_view key) -> PyObject* {
        auto found = ns.attributes().find(std::string(key));
        // A getattro slot must return an owned reference, hence the new one; the namespace keeps
        // its own.
        if (found != ns.attributes().end()) return Py_NewRef(found->second.get());
        // A miss has to be an AttributeError, because hasattr() and getattr() with a default catch
        // only that type.
        return py::raise(PyExc_AttributeError, "Module '" + ns.name() + "' has no attribute '" + std::string(key) + "'");
    };
    return py::getattr_with_fallback<ModuleNamespace>(self, name, "name", answer);
}

// Python calls this slot for deletion too, with a null value, so `del ns.x` is refused in the same
// way as an assignment.
int module_namespace_refuse_assignment(PyObject* self, PyObject* name, PyObject*) {
    PyErr_Format(PyExc_AttributeError, "'%s' object attribute '%U' is read-only", Py_TYPE(self)->tp_name, name);
    return -1;
}

// A namespace constructed from Python has a name and no attributes, and it stays empty since
// assignment is refused. Filled ones come from make_module_namespace.
py::PyResult<ModuleNamespace> module_namespace_create(std::string name) {
    return ModuleNamespace(NamespaceContents{std::move(name), {}});
}
std::vector<std::string> module_namespace_dir(const ModuleNamespace& ns) { return ns.sorted_names(); }
std::string module_namespace_repr(const ModuleNamespace& ns) { return ns.repr(); }

}  // namespace

// The importers call this once their contents are complete, as nothing in this class adds
// attributes afterwards. They treat a null result as a failure with the exception already set.
py::Ref make_module_namespace(NamespaceContents contents) {
    return py::make_instance<ModuleNamespace>(std::move(contents));
}

const py::ClassSpec& python_class(py::Tag<ModuleNamespace>) {
    static constexpr py::Method methods[] = {
        py::method<&module_namespace_dir>("__dir__", "__dir__($self)\n--\n\n"),
    };
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&module_namespace_get_attribute)),
        py::raw_slot(Py_tp_setattro, reinterpret_cast<void*>(&module_namespace_refuse_assignment)),
        py::slot_repr<&module_namespace_repr>(),
    };
    // The spec is returned by reference, so it must be static.
    static const py::ClassSpec spec{
        .name = "ModuleNamespace",
        .module = "morvel._zolt",
        .doc = "ModuleNamespace(name)\n--\n\nModule namespace wrapping public attributes for `module.attr` access.",
        .constructor = py::constructor<&module_namespace_create>(),
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::engine::loader
