// NativePluginObject: the Python class of an object a native plugin handed out. It owns exactly
// one reference of the plugin word; destroying it gives that reference back, and the last one
// runs the plugin's drop callback. Only the engine makes instances. Reading an attribute that
// Python does not know asks the plugin, or gives a NativePluginBoundMethod for the name.
#pragma once

#include "abi/value.h"
#include "python/binding.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::hosts {

class NativePluginObject {
public:
    // Takes over one reference of `word`.
    explicit NativePluginObject(morvel::abi::Value word) noexcept : word_(word) {}
    NativePluginObject(NativePluginObject&& other) noexcept;
    NativePluginObject& operator=(NativePluginObject&&) = delete;
    NativePluginObject(const NativePluginObject&) = delete;
    NativePluginObject& operator=(const NativePluginObject&) = delete;
    ~NativePluginObject();

    // Borrowed: the object keeps its reference.
    morvel::abi::Value word() const { return word_; }
    std::string_view repr() const { return "<native plugin object>"; }

private:
    morvel::abi::Value word_;
};

const py::ClassSpec& python_class(py::Tag<NativePluginObject>);

// The class, created on first use; null with an exception set when it cannot be made.
PyTypeObject* native_plugin_object_type_object();

// A new NativePluginObject taking over one reference of `word`; on failure the word is released
// and the exception is set.
py::PyResult<py::Ref> make_native_plugin_object(morvel::abi::Value word);

// The word held by a NativePluginObject (borrowed), or none for any other object.
std::optional<morvel::abi::Value> native_plugin_object_word(PyObject* object);

// A method picked from a plugin object by name; the plugin is asked only when it is called.
class NativePluginBoundMethod {
public:
    // Takes over one reference of `object`.
    NativePluginBoundMethod(std::string name, morvel::abi::Value object) noexcept
        : name_(std::move(name)), object_(object) {}
    NativePluginBoundMethod(NativePluginBoundMethod&& other) noexcept;
    NativePluginBoundMethod& operator=(NativePluginBoundMethod&&) = delete;
    NativePluginBoundMethod(const NativePluginBoundMethod&) = delete;
    NativePluginBoundMethod& operator=(const NativePluginBoundMethod&) = delete;
    ~NativePluginBoundMethod();

    const std::string& name() const { return name_; }
    morvel::abi::Value object() const { return object_; }
    std::string repr() const { return "<native plugin method '" + name_ + "'>"; }

private:
    std::string name_;
    morvel::abi::Value object_;
};

const py::ClassSpec& python_class(py::Tag<NativePluginBoundMethod>);
PyTypeObject* native_plugin_bound_method_type_object();

// A new NativePluginBoundMethod taking over one reference of `object`; on failure the word is
// released and the exception is set.
py::PyResult<py::Ref> make_native_plugin_bound_method(std::string name, morvel::abi::Value object);

// Arguments converted for a plugin call; the words are released when this goes.
class PluginCallArguments {
public:
    PluginCallArguments() = default;
    PluginCallArguments(const PluginCallArguments&) = delete;
    PluginCallArguments& operator=(const PluginCallArguments&) = delete;
    ~PluginCallArguments();

    // Converts every item of `args` (a tuple, or null for none) in order; the first failure
    // raises and keeps nothing.
    py::PyResult<void> convert(PyObject* args);
    const std::vector<morvel::abi::Value>& words() const { return words_; }

private:
    std::vector<morvel::abi::Value> words_;
};

}  // namespace morvel::hosts
