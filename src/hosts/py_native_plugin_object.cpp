/*
 * Keeps one reference of a plugin word inside a Python object and hands the word back out.
 * make_native_plugin_object moves the reference into a new instance, native_plugin_object_word
 * lends the word without giving up the reference, and the destructor drops it.
 */
#include "hosts/py_native_plugin_object.h"

#include "plugin_values/value_ops.h"

#include <utility>

namespace morvel::hosts {

// The source is left holding the none word, so the reference that moved here is not dropped a
// second time when the source dies.
NativePluginObject::NativePluginObject(NativePluginObject&& other) noexcept
    : word_(std::exchange(other.word_, morvel_vm::vm_none())) {}

// Instances die with the GIL held, so a drop callback that runs here may touch Python.
NativePluginObject::~NativePluginObject() { morvel_vm::vm_drop(word_); }

const py::ClassSpec& python_class(py::Tag<NativePluginObject>) {
    static constexpr py::Slot slots[] = {py::slot_repr<&NativePluginObject::repr>()};
    static const py::ClassSpec spec{
        .name = "NativePluginObject",
        .module = "morvel._zolt",
        .doc = "A handle to a plugin object (e.g. `Response`, `Request`, `Server`).\n\n"
               "It owns exactly one reference to the underlying plugin object and releases it when "
               "destroyed, which calls the plugin's drop callback. Method and attribute dispatch "
               "happen in the host. Sharing it across Python threads is sound: every reference-count "
               "change happens with the GIL held, while plugin objects such as a server are used from "
               "worker threads with the GIL released.",
        .slots = slots,
    };
    return spec;
}

PyTypeObject* native_plugin_object_type_object() { return py::type_object<NativePluginObject>(); }

py::PyResult<py::Ref> make_native_plugin_object(morvel_vm::Value word) {
    py::Ref made = py::make_instance<NativePluginObject>(word);
    if (!made) {
        // The caller gave up its reference on entry, so without this drop a failed creation would
        // leak it.
        morvel_vm::vm_drop(word);
        return py::error_already_set();
    }
    return made;
}

std::optional<morvel_vm::Value> native_plugin_object_word(PyObject* object) {
    auto* instance = py::as_instance<NativePluginObject>(object);
    // An instance whose header is not alive is treated like a foreign object, before value() is
    // touched.
    if (instance == nullptr || !instance->header.alive) return std::nullopt;
    return instance->value().word();
}

}  // namespace morvel::hosts
