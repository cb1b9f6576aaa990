// NativePluginObject: the Python class of an object a native plugin handed out. It owns exactly
// one reference of the plugin word; destroying it gives that reference back, and the last one
// runs the plugin's drop callback. Only the engine makes instances.
#pragma once

#include "plugin_values/value.h"
#include "python/binding.h"

#include <optional>
#include <string_view>

namespace morvel::hosts {

class NativePluginObject {
public:
    // Takes over one reference of `word`.
    explicit NativePluginObject(morvel_vm::Value word) noexcept : word_(word) {}
    NativePluginObject(NativePluginObject&& other) noexcept;
    NativePluginObject& operator=(NativePluginObject&&) = delete;
    NativePluginObject(const NativePluginObject&) = delete;
    NativePluginObject& operator=(const NativePluginObject&) = delete;
    ~NativePluginObject();

    // Borrowed: the object keeps its reference.
    morvel_vm::Value word() const { return word_; }
    std::string_view repr() const { return "<native plugin object>"; }

private:
    morvel_vm::Value word_;
};

const py::ClassSpec& python_class(py::Tag<NativePluginObject>);

// The class, created on first use; null with an exception set when it cannot be made.
PyTypeObject* native_plugin_object_type_object();

// A new NativePluginObject taking over one reference of `word`; on failure the word is released
// and the exception is set.
py::PyResult<py::Ref> make_native_plugin_object(morvel_vm::Value word);

// The word held by a NativePluginObject (borrowed), or none for any other object.
std::optional<morvel_vm::Value> native_plugin_object_word(PyObject* object);

}  // namespace morvel::hosts
