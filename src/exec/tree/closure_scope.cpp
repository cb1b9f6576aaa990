/*
 * Looks names up and assigns them over a captured dict, going to an optional parent through Python
 * attribute calls, and describes the Python class that offers this. Lookup tries the dict, then
 * the parent's `_resolve`; a parent that is itself a ClosureScope continues along its own parent
 * in the same way. Assignment asks the parent the same question to decide which scope receives the
 * value. The two treat None differently: lookup reads a captured None as absent, while assignment
 * only asks whether the key is there.
 */
#include "exec/tree/closure_scope.h"

#include <string>

#include "python/bind.h"
#include "python/type_object.h"

namespace morvel::scope {

namespace {

py::PyResult<ClosureScope> create(py::Dict captured, PyObject* parent) {
    ClosureScope scope;
    scope.captured = py::Ref::borrow(captured.object);
    // A missing parent and an explicit None both leave the Ref empty, so the methods need only
    // test `scope.parent`.
    if (parent != nullptr && parent != Py_None) scope.parent = py::Ref::borrow(parent);
    return scope;
}

// The exception class is imported at the moment of raising. If the import, the attribute or the
// call fails, that failure is what stays pending, and the caller returns it in the same way.
py::Raised name_not_defined(std::string_view name) {
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.exc"));
    if (!module) return py::error_already_set();
    py::Ref error_class = py::Ref::steal(PyObject_GetAttrString(module.get(), "MorvelNameError"));
    if (!error_class) return py::error_already_set();
    const std::string message = "name '" + std::string(name) + "' is not defined";
    // The length is passed along so that a name with an embedded NUL is not cut short in the
    // message.
    py::Ref error = py::Ref::steal(PyObject_CallFunction(error_class.get(), "s#", message.data(),
                                                         static_cast<Py_ssize_t>(message.size())));
    if (!error) return py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    return py::error_already_set();
}

// The captured value, or empty when the dict lacks the name or holds None for it.
py::PyResult<py::Ref> captured_value(const ClosureScope& scope, PyObject* name) {
    PyObject* found = nullptr;
    // The call gives -1 for an error, 0 with `found` null for a missing key, and 1 with a new
    // reference that `value` takes over. It reads the dict's own storage, so a subclass's
    // `__getitem__` or `__missing__` is not consulted.
    if (PyDict_GetItemRef(scope.captured.get(), name, &found) < 0) return py::error_already_set();
    py::Ref value = py::Ref::steal(found);
    // The empty Ref sends the caller on to the parent: with {"x": None} here and x = 5 in the
    // parent, resolving x gives 5, and without a parent it raises the name error.
    if (value && value.get() == Py_None) return py::Ref();
    return value;
}

py::PyResult<py::Ref> resolve(const ClosureScope& scope, std::string name) {
    py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key) return py::error_already_set();
    MORVEL_TRY_ASSIGN(py::Ref value, captured_value(scope, key.get()));
    if (value) return value;
    if (scope.parent) {
        // Probed before the call so that a parent lacking the method is told apart from a
        // `_resolve` that raises. This variant reports errors other than AttributeError as -1
        // instead of hiding them.
        const int has = PyObject_HasAttrStringWithError(scope.parent.get(), "_resolve");
        if (has < 0) return py::error_already_set();
        // A parent without _resolve, a plain dict for one, is not searched.
        if (has == 1) {
            py::Ref found = py::Ref::steal(PyObject_CallMethod(scope.parent.get(), "_resolve", "O", key.get()));
            // The parent's exception passes through unchanged, so in a chain of ClosureScopes the
            // name error comes from the last one asked.
            if (!found) return py::error_already_set();
            return found;
        }
    }
    return name_not_defined(name);
}

py::PyResult<void> store(const ClosureScope& scope, PyObject* key, PyObject* value) {
    // The generic call, not PyDict_SetItem, lets a dict subclass's own `__setitem__` run.
    if (PyObject_SetItem(scope.captured.get(), key, value) < 0) return py::error_already_set();
    return {};
}

// The value goes to the scope that binds the name already; a new name lands in the captured dict.
py::PyResult<void> set(const ClosureScope& scope, std::string name, PyObject* value) {
    py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key) return py::error_already_set();
    // Only the key counts here. With {"x": None} an assignment to x stores in this dict even when
    // the parent binds x too.
    const int own = PyDict_Contains(scope.captured.get(), key.get());
    if (own < 0) return py::error_already_set();
    if (own == 1 || !scope.parent) return store(scope, key.get(), value);
    PyObject* parent = scope.parent.get();
    const int resolvable = PyObject_HasAttrStringWithError(parent, "_resolve");
    if (resolvable < 0) return py::error_already_set();
    if (resolvable == 0) return store(scope, key.get(), value);
    // Only success or failure matters; the resolved value itself is dropped.
    py::Ref found = py::Ref::steal(PyObject_CallMethod(parent, "_resolve", "O", key.get()));
    if (!found) {
        // The parent does not bind it (or failed to say): the name is new here.
        PyErr_Clear();
        return store(scope, key.get(), value);
    }
    const int settable = PyObject_HasAttrStringWithError(parent, "_set");
    if (settable < 0) return py::error_already_set();
    // A parent that can resolve but not assign is left alone. The value lands in this dict, where
    // a value other than None hides the parent's binding from later lookups through this scope.
    if (settable == 0) return store(scope, key.get(), value);
    py::Ref done = py::Ref::steal(PyObject_CallMethod(parent, "_set", "OO", key.get(), value));
    if (!done) return py::error_already_set();
    return {};
}

// Rebuilds by calling the class with the captured dict and None: the parent is not carried over,
// so the copy resolves captured names only. The "O" codes take their own references, so the scope
// keeps its dict.
py::PyResult<py::Ref> reduce(const ClosureScope& scope) {
    PyObject* type = reinterpret_cast<PyObject*>(py::type_object<ClosureScope>());
    return py::Ref::steal(Py_BuildValue("(O(OO))", type, scope.captured.get(), Py_None));
}

// A key in double quotes, with quotes, backslashes and control characters escaped.
void append_quoted(std::string& text, std::string_view key) {
    static constexpr char kHex[] = "0123456789abcdef";
    text += '"';
    for (char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    text += "\\u{";
                    if (byte >= 0x10) text += kHex[byte >> 4];
                    text += kHex[byte & 0xf];
                    text += '}';
                } else {
                    text += c;
                }
        }
    }
    text += '"';
}

py::PyResult<std::string> repr(const ClosureScope& scope) {
    std::string text = "<ClosureScope captured=[";
    bool first = true;
    // The result is a list even when a dict subclass overrides keys(), which the unchecked PyList
    // macros below rely on.
    py::Ref keys = py::Ref::steal(PyMapping_Keys(scope.captured.get()));
    if (!keys) return py::error_already_set();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        if (!PyUnicode_Check(key)) continue;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) return py::error_already_set();
        // A flag instead of `i > 0`, because keys that are no str are skipped: {1: 2, "a": 3} must
        // give ["a"] without a leading comma.
        if (!first) text += ", ";
        first = false;
        append_quoted(text, std::string_view(utf8, static_cast<size_t>(size)));
    }
    text += "]>";
    return text;
}

}  // namespace

// `captured` is not checked here. It must be a dict, since lookups pass it straight to the dict
// API.
py::Ref make_closure_scope(PyObject* captured, PyObject* parent) {
    ClosureScope scope;
    scope.captured = py::Ref::borrow(captured);
    if (parent != nullptr && parent != Py_None) scope.parent = py::Ref::borrow(parent);
    return py::make_instance<ClosureScope>(std::move(scope));
}

const ClosureScope* closure_scope_of(PyObject* object) {
    PyTypeObject* type = py::existing_type<ClosureScope>();
    // A null type means the class has not been made yet, so no object can be an instance of it.
    // The type must match exactly; an object of a derived type gives null.
    if (type == nullptr || Py_TYPE(object) != type) return nullptr;
    auto* instance = py::instance_of<ClosureScope>(object);
    // The pointer leads into the Python object, so the caller must keep `object` alive while using
    // it.
    return instance->header.alive ? &instance->value() : nullptr;
}

const py::ClassSpec& python_class(py::Tag<ClosureScope>) {
    static constexpr py::Method methods[] = {
        py::method<&resolve>("_resolve", "_resolve($self, name)\n--\n\nResolve a name in the closure scope chain."),
        py::method<&set>("_set", "_set($self, name, value)\n--\n\nSet a name in the closure scope."),
        py::method<&reduce>("__reduce__", "__reduce__($self)\n--\n\n"),
    };
    static constexpr py::Slot slots[] = {
        py::slot_repr<&repr>(),
    };
    static const py::ClassSpec spec{
        .name = "ClosureScope",
        .module = "morvel._zolt",
        .doc = "ClosureScope(captured, parent=None)\n--\n\nScope wrapper for closure capture.\n\n"
               "Provides _resolve() and _set() methods compatible with Scope chain lookup.\n"
               "Falls back to parent scope if name not found in captured values.",
        .constructor = py::constructor<&create>(),
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::scope
