// The entry points between Python objects and frozen values, and the rebuilding of Python
// objects from a tree. Both directions stop at the frozen depth limit.
#include "engine/freeze/frozen_python.h"

#include <cstddef>
#include <utility>

#include "engine/freeze/frozen_sinks.h"
#include "engine/freeze/python_freezer.h"

namespace morvel::engine {

namespace {

using ir::FrozenTag;
using ir::FrozenValue;

// Where a thawed object stands decides whether a set must come back hashable.
enum class Place : bool { Anywhere, NeedsHash };

// Builds Python objects from a frozen tree by recursion. Each method returns a new reference, or
// null with a Python exception set, and a container that is half built is released by its py::Ref
// on the way out.
class Thawer {
public:
    PyObject* convert(const FrozenValue& node, Place place, size_t depth) {
        // The root is at depth 1 and each container adds one. Testing before anything is built
        // bounds the recursion on the C stack.
        if (depth > ir::kMaxFrozenDepth) {
            PyErr_Format(PyExc_RecursionError, "frozen value nested more than %zu levels deep", ir::kMaxFrozenDepth);
            return nullptr;
        }
        switch (node.tag()) {
        case FrozenTag::Int: return PyLong_FromLongLong(node.as_int());
        case FrozenTag::Float: return PyFloat_FromDouble(node.as_float());
        case FrozenTag::String:
            // The null error handler means strict decoding: bytes that are not valid UTF-8 raise
            // UnicodeDecodeError.
            return PyUnicode_DecodeUTF8(node.text().data(), static_cast<Py_ssize_t>(node.text().size()), nullptr);
        case FrozenTag::Bool: return Py_NewRef(node.as_bool() ? Py_True : Py_False);
        case FrozenTag::None: return Py_NewRef(Py_None);
        case FrozenTag::Bytes:
            return PyBytes_FromStringAndSize(node.text().data(), static_cast<Py_ssize_t>(node.text().size()));
        case FrozenTag::List: return list(node, depth);
        // A tuple is hashable only when its items are, so it passes its place on.
        case FrozenTag::Tuple: return tuple(node, place, depth);
        case FrozenTag::Dict: return dict(node, depth);
        case FrozenTag::Set: return set(node, place, depth);
        }
        return py::raise_internal_fault("frozen value with an unknown tag");
    }

private:
    PyObject* list(const FrozenValue& node, size_t depth) {
        const auto& items = node.items();
        py::Ref made = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!made) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            // A list is unhashable whatever it holds, so its items need not be hashable, even when
            // the list itself was asked for in a hashed place.
            PyObject* item = convert(items[i], Place::Anywhere, depth + 1);
            if (item == nullptr) return nullptr;  // unset slots of a list are safe to release
            // Takes over the reference to the item, so it is not released here.
            PyList_SET_ITEM(made.get(), static_cast<Py_ssize_t>(i), item);
        }
        return made.release();
    }

    PyObject* tuple(const FrozenValue& node, Place place, size_t depth) {
        const auto& items = node.items();
        py::Ref made = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!made) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            // With the key (1, {2}) the inner set receives NeedsHash through the tuple and comes
            // back as a frozenset, which lets the tuple be hashed.
            PyObject* item = convert(items[i], place, depth + 1);
            if (item == nullptr) return nullptr;
            PyTuple_SET_ITEM(made.get(), static_cast<Py_ssize_t>(i), item);
        }
        return made.release();
    }

    PyObject* dict(const FrozenValue& node, size_t depth) {
        py::Ref made = py::Ref::steal(PyDict_New());
        if (!made) return nullptr;
        for (const auto& entry : node.entries()) {
            // PyDict_SetItem takes its own references, so key and value stay in a py::Ref that
            // drops ours.
            py::Ref key = py::Ref::steal(convert(entry.key, Place::NeedsHash, depth + 1));
            if (!key) return nullptr;
            py::Ref value = py::Ref::steal(convert(entry.value, Place::Anywhere, depth + 1));
            if (!value) return nullptr;
            // Fails with TypeError when the key cannot be hashed, for instance a list. Of two
            // equal keys, such as 1 and True, the first key stays and the later value wins.
            if (PyDict_SetItem(made.get(), key.get(), value.get()) < 0) return nullptr;
        }
        return made.release();
    }

    PyObject* set(const FrozenValue& node, Place place, size_t depth) {
        // A plain set cannot be a dict key or an element of another set, so those places get a
        // frozenset.
        py::Ref made = py::Ref::steal(place == Place::NeedsHash ? PyFrozenSet_New(nullptr) : PySet_New(nullptr));
        if (!made) return nullptr;
        for (const auto& element : node.items()) {
            py::Ref item = py::Ref::steal(convert(element, Place::NeedsHash, depth + 1));
            if (!item) return nullptr;
            // PySet_Add also fills a frozenset that nobody else has seen yet.
            if (PySet_Add(made.get(), item.get()) < 0) return nullptr;
        }
        return made.release();
    }
};

}  // namespace

py::PyResult<ir::FrozenValue> python_to_frozen(PyObject* object) {
    TreeSink sink;
    Freezer<TreeSink> freezer(sink);
    // A false result means that a Python exception is set; it is passed on, and the sink's partial
    // tree is dropped with the sink.
    if (!freezer.convert(object, 1)) return py::error_already_set();
    return sink.take();
}

py::PyResult<void> freeze_python_into(PyObject* object, ir::ByteBuffer& out) {
    // The buffer may already hold other data. With 40 bytes in it and a failure after 12 more, it
    // is cut back to 40.
    const size_t start = out.size();
    ByteSink sink(out);
    Freezer<ByteSink> freezer(sink);
    if (!freezer.convert(object, 1)) {
        out.resize(start);  // nothing partial stays behind
        return py::error_already_set();
    }
    return {};
}

py::PyResult<py::Ref> frozen_to_python(const ir::FrozenValue& node) {
    Thawer thawer;
    // The root is not hashed by anyone here, so a set at the top comes back as an ordinary mutable
    // set.
    py::Ref made = py::Ref::steal(thawer.convert(node, Place::Anywhere, 1));
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::engine
