/*
 * Lets Python read attributes of, and call methods on, an object that lives in a native plugin. A
 * read tries Python's own lookup first, then the plugin's `get_attr`, and last yields a bound
 * method that carries the name and a reference of its own to the same word. Calling that method
 * converts the arguments to words, goes through the plugin's `call_method` and converts the answer
 * back. Wrappers and argument lists drop the words they own in their destructors, so an early
 * return needs no cleanup.
 */
#include "host/py_native_plugin_object.h"

#include "abi/host/plugin_calls.h"
#include "abi/value_ops.h"
#include "host/plugin_value_conversion.h"
#include "python/gil.h"

#include <utility>

namespace morvel::hosts {

// The source is left holding the none word, so its destructor does not drop the reference that
// moved here.
NativePluginObject::NativePluginObject(NativePluginObject&& other) noexcept
    : word_(std::exchange(other.word_, morvel::abi::vm_none())) {}

// Instances die with the GIL held, so a drop callback that runs here may touch Python.
NativePluginObject::~NativePluginObject() { morvel::abi::vm_drop(word_); }

NativePluginBoundMethod::NativePluginBoundMethod(NativePluginBoundMethod&& other) noexcept
    : name_(std::move(other.name_)), object_(std::exchange(other.object_, morvel::abi::vm_none())) {}

NativePluginBoundMethod::~NativePluginBoundMethod() { morvel::abi::vm_drop(object_); }

PluginCallArguments::~PluginCallArguments() {
    for (morvel::abi::Value word : words_) morvel::abi::vm_drop(word);
}

// Words converted before a failure stay in `words_` until the destructor drops them: if the third
// of three items fails, two are released there.
py::PyResult<void> PluginCallArguments::convert(PyObject* args) {
    // PyTuple_GET_SIZE checks nothing, so a non-null `args` must really be a tuple.
    const Py_ssize_t count = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    // With the room reserved up front, push_back cannot fail on allocation and lose a word just
    // converted.
    words_.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        auto word = py_to_morvel_vm_value(PyTuple_GET_ITEM(args, i));
        if (!word) return py::error_already_set();
        words_.push_back(word.value());
    }
    return {};
}

namespace {

py::Raised no_attribute(std::string_view name) {
    return py::raise(PyExc_AttributeError,
                     "'NativePluginObject' object has no attribute '" + std::string(name) + "'");
}

// With both callbacks present, `obj.missing` still succeeds: the generic lookup fails, `get_attr`
// refuses, and a bound method comes back. A wrong name then shows up only when that method is
// called.
PyObject* get_attribute(PyObject* self, PyObject* name) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            PyObject* ordinary = PyObject_GenericGetAttr(self, name);
            // Only an AttributeError leads on to the plugin; any other exception from the lookup
            // goes to the caller unchanged.
            if (ordinary != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return ordinary;
            PyErr_Clear();
            py::Arg<std::string_view> key;
            if (!py::detail::load_named(key, name, "name")) return nullptr;
            const std::string attribute(key.get());
            // Private names stay Python's: the plugin is never asked for them.
            if (attribute.starts_with('_')) return no_attribute(attribute), nullptr;

            const std::optional<morvel::abi::Value> word = native_plugin_object_word(self);
            auto parts = word ? morvel::abi::plugin_object_parts(*word) : std::nullopt;
            if (!parts) return py::raise(PyExc_RuntimeError, "invalid plugin object"), nullptr;

            if (parts->ops.get_attr != nullptr) {
                // The lambda bounds the GIL release: the lock is held again before the result is
                // turned into a Python object below.
                auto read = [&] {
                    py::GilRelease released;
                    return morvel::abi::plugin_get_attr(parts->handle, parts->ops.get_attr, attribute, parts->ops);
                }();
                // A refused attribute may still be a method: the error is not the answer.
                if (read) {
                    auto converted = morvel_vm_value_to_py(read.value());
                    if (!converted) return nullptr;
                    return std::move(converted).value().release();
                }
            }
            if (parts->ops.call_method != nullptr) {
                // `word` is borrowed from `self`, while the bound method takes over a reference,
                // so one is added first. Without it both destructors would drop the same
                // reference. If making the method fails, the maker drops the added one.
                morvel::abi::vm_value_clone(*word);
                auto method = make_native_plugin_bound_method(attribute, *word);
                if (!method) return nullptr;
                return std::move(method).value().release();
            }
            // Reached only when the plugin has no `call_method` and its `get_attr` is absent or
            // refused the name.
            return no_attribute(attribute), nullptr;
        },
        nullptr);
}

py::PyResult<py::Ref> call_bound_method(const NativePluginBoundMethod& method, py::VarArgs args) {
    auto parts = morvel::abi::plugin_object_parts(method.object());
    if (!parts) return py::raise(PyExc_RuntimeError, "invalid plugin object");
    // get_attribute binds methods only when this callback exists, but the maker is open to other
    // callers and does not check it.
    if (parts->ops.call_method == nullptr) {
        return py::raise(PyExc_RuntimeError, "plugin object has no method '" + method.name() + "'");
    }
    // Declared before the conversion so that its destructor runs on every way out. It keeps
    // ownership during the call, and the words are dropped once the result has been converted.
    PluginCallArguments arguments;
    MORVEL_TRY(arguments.convert(args.tuple));
    const std::string name = method.name();
    auto called = morvel::abi::call_plugin_method_nogil(parts->handle, parts->ops.call_method, name,
                                                      arguments.words(), parts->ops);
    if (!called) return py::raise(PyExc_RuntimeError, called.error().display());
    return morvel_vm_value_to_py(called.value());
}

}  // namespace

const py::ClassSpec& python_class(py::Tag<NativePluginObject>) {
    static const py::Slot slots[] = {
        py::slot_repr<&NativePluginObject::repr>(),
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&get_attribute)),
    };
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

const py::ClassSpec& python_class(py::Tag<NativePluginBoundMethod>) {
    static constexpr py::Slot slots[] = {
        py::slot_repr<&NativePluginBoundMethod::repr>(),
        py::slot_call<&call_bound_method>("__call__($self, *args)"),
    };
    static const py::ClassSpec spec{
        .name = "NativePluginBoundMethod",
        .module = "morvel._zolt",
        .doc = "A method bound to a plugin object by `NativePluginObject.__getattr__`.\n\n"
               "It owns one reference to the object, released when it is destroyed, and dispatches "
               "through the plugin's method callback at call time, like the VM's `CallMethod` "
               "instruction.",
        .slots = slots,
    };
    return spec;
}

PyTypeObject* native_plugin_object_type_object() { return py::type_object<NativePluginObject>(); }
PyTypeObject* native_plugin_bound_method_type_object() { return py::type_object<NativePluginBoundMethod>(); }

py::PyResult<py::Ref> make_native_plugin_object(morvel::abi::Value word) {
    py::Ref made = py::make_instance<NativePluginObject>(word);
    if (!made) {
        morvel::abi::vm_drop(word);
        return py::error_already_set();
    }
    return made;
}

py::PyResult<py::Ref> make_native_plugin_bound_method(std::string name, morvel::abi::Value object) {
    py::Ref made = py::make_instance<NativePluginBoundMethod>(std::move(name), object);
    if (!made) {
        morvel::abi::vm_drop(object);
        return py::error_already_set();
    }
    return made;
}

std::optional<morvel::abi::Value> native_plugin_object_word(PyObject* object) {
    auto* instance = py::as_instance<NativePluginObject>(object);
    // An instance of the right type whose value is not alive also gives none, which get_attribute
    // reports as "invalid plugin object".
    if (instance == nullptr || !instance->header.alive) return std::nullopt;
    return instance->value().word();
}

}  // namespace morvel::hosts
