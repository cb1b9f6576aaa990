// The conversions between Python objects and frozen values (trees, or bytes written directly).
// Recursion is bounded by the frozen depth limit; every borrowed item is held by a strong
// reference while it is converted, because str() of a str subclass may run Python code that
// changes its container.
#include "engine/runtime/frozen_python.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::engine {

namespace {

using ir::FrozenEntry;
using ir::FrozenTag;
using ir::FrozenValue;

// Appends the UTF-8 form of one code point; surrogates become U+FFFD.
void append_code_point(std::string& out, Py_UCS4 ch) {
    // UTF-8 has no form for a surrogate, so it is swapped before the branches below: U+D800
    // becomes U+FFFD and leaves as the three bytes EF BF BD.
    if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        // The lead byte carries the high bits and each following byte six more: U+00E9 gives 0xC0
        // | 3 = C3, then 0x80 | 0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// The text of a str object as UTF-8 (viewed in place when it has no lone surrogates, else
// built in `scratch` with each surrogate replaced).
bool utf8_of(PyObject* text, std::string& scratch, std::string_view& out) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        out = std::string_view(utf8, static_cast<size_t>(size));
        return true;
    }
    // Only the error for a surrogate is recovered from; any other, such as MemoryError, stays set
    // for the caller.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    scratch.clear();
    // Three bytes cover each code point below U+10000; with higher ones the string may grow past
    // this reservation.
    scratch.reserve(static_cast<size_t>(length) * 3);
    for (Py_ssize_t i = 0; i < length; ++i) append_code_point(scratch, PyUnicode_READ(kind, data, i));
    // The view now points into `scratch`, so it must be used up before the next call with the same
    // buffer.
    out = scratch;
    return true;
}

// __name__ of the object's type, for messages.
std::string type_name_of(PyObject* object) {
    // This runs while a message is being put together, so its own failure is cleared and the
    // static type name used instead.
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return Py_TYPE(object)->tp_name;
    }
    return py::str_or(name.get(), Py_TYPE(object)->tp_name);
}

// Builds the tree. Every container collects its children flat; a dict pairs them on closing.
class TreeSink {
public:
    void none() { put(FrozenValue::none()); }
    void boolean(bool value) { put(FrozenValue::make_bool(value)); }
    void integer(int64_t value) { put(FrozenValue::make_int(value)); }
    void floating(double value) { put(FrozenValue::make_float(value)); }
    void text(std::string_view utf8) { put(FrozenValue::make_string(std::string(utf8))); }
    void bytes(std::string_view data) { put(FrozenValue::make_bytes(std::string(data))); }

    // `count` items follow (pairs for a dict), then close().
    void open(FrozenTag tag, size_t count) {
        Open& top = open_.emplace_back();
        top.tag = tag;
        top.children.reserve(tag == FrozenTag::Dict ? 2 * count : count);
    }

    // The finished container leaves the stack before put() runs, so that put() hands the new value
    // to its parent, or to the root when it was the outermost. Needs a matching open().
    void close() {
        Open top = std::move(open_.back());
        open_.pop_back();
        switch (top.tag) {
        case FrozenTag::List: put(FrozenValue::make_list(std::move(top.children))); break;
        case FrozenTag::Tuple: put(FrozenValue::make_tuple(std::move(top.children))); break;
        case FrozenTag::Set: put(FrozenValue::make_set(std::move(top.children))); break;
        default: {
            std::vector<FrozenEntry> entries;
            entries.reserve(top.children.size() / 2);
            // Keys and values alternate in the flat list: k0, v0, k1, v1 become the entries (k0,
            // v0) and (k1, v1).
            for (size_t i = 0; i + 1 < top.children.size(); i += 2) {
                entries.push_back({std::move(top.children[i]), std::move(top.children[i + 1])});
            }
            put(FrozenValue::make_dict(std::move(entries)));
        }
        }
    }

    FrozenValue take() { return std::move(root_); }

private:
    struct Open {
        FrozenTag tag = FrozenTag::List;
        std::vector<FrozenValue> children;
    };

    // With no container open the value is the whole result; otherwise it becomes the next child of
    // the innermost open one.
    void put(FrozenValue value) {
        if (open_.empty()) {
            root_ = std::move(value);
        } else {
            open_.back().children.push_back(std::move(value));
        }
    }

    std::vector<Open> open_;
    FrozenValue root_;
};

// Writes the compact binary form straight away, byte for byte what encode_frozen writes for
// the same tree.
class ByteSink {
public:
    explicit ByteSink(ir::ByteBuffer& out) : out_(out) {}

    void none() { tag(FrozenTag::None); }
    void boolean(bool value) {
        tag(FrozenTag::Bool);
        ir::write_bool(out_, value);
    }
    void integer(int64_t value) {
        tag(FrozenTag::Int);
        ir::write_zigzag(out_, value);
    }
    void floating(double value) {
        tag(FrozenTag::Float);
        ir::write_f64(out_, value);
    }
    void text(std::string_view utf8) {
        tag(FrozenTag::String);
        ir::write_string(out_, utf8);
    }
    void bytes(std::string_view data) {
        tag(FrozenTag::Bytes);
        ir::write_string(out_, data);
    }
    void open(FrozenTag kind, size_t count) {
        tag(kind);
        ir::write_uleb(out_, count);
    }
    // Nothing marks the end of a container in the bytes: the count written by open() tells where
    // it stops, which is why that count must match the items exactly.
    void close() {}

private:
    void tag(FrozenTag kind) { ir::write_uleb(out_, static_cast<uint8_t>(kind)); }

    ir::ByteBuffer& out_;
};

// The walk over a Python value, the same for both sinks. Container counts are written before
// their items, so a container that changes size while it is walked (str() of a str subclass
// can run any code) fails instead of giving a count that does not match.
template <class Sink>
class Freezer {
public:
    explicit Freezer(Sink& sink) : sink_(sink) {}

    bool convert(PyObject* object, size_t depth) {
        // Depth counts from 1 at the outermost value, and scalars count too: an item inside a
        // container at the limit is already refused.
        if (depth > ir::kMaxFrozenDepth) return refuse_depth();
        if (object == Py_None) {
            sink_.none();
            return true;
        }
        // bool is a subclass of int in Python, so this test must come before the integer one, or
        // True would freeze as 1.
        if (PyBool_Check(object)) {
            sink_.boolean(object == Py_True);
            return true;
        }
        if (PyLong_Check(object)) return integer(object);
        if (PyFloat_Check(object)) {
            sink_.floating(PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (PyUnicode_Check(object)) return text(object);
        if (PyBytes_Check(object)) {
            sink_.bytes(std::string_view(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))));
            return true;
        }
        if (PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object) || PyAnySet_Check(object)) {
            // The path is pushed and popped around the walk even when it fails, so it lists just
            // the containers now open. refuse_depth() reads it before any of them is popped. A
            // list that appears twice side by side, as in [x, x], is therefore never on the path
            // twice.
            path_.push_back(object);
            bool ok = container(object, depth);
            path_.pop_back();
            return ok;
        }
        PyErr_Format(PyExc_TypeError, "cannot freeze type '%s'", type_name_of(object).c_str());
        return false;
    }

private:
    bool integer(PyObject* object) {
        int overflow = 0;
        // Out of range, this call reports through `overflow` and sets no exception, so the error
        // is raised here: 2**63 is refused while -2**63 still fits. Without overflow, -1 may be
        // the number itself or a failure, and only PyErr_Occurred() tells them apart.
        long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow != 0) {
            PyErr_SetString(PyExc_OverflowError, "integer too large to freeze (max i64)");
            return false;
        }
        if (value == -1 && PyErr_Occurred()) return false;
        sink_.integer(value);
        return true;
    }

    // A str subclass freezes as the text of str() of it.
    bool text(PyObject* object) {
        // Keeps the result of str() alive until the sink has taken the text, since the view may
        // point into that object.
        py::Ref converted;
        PyObject* source = object;
        if (!PyUnicode_CheckExact(object)) {
            converted = py::Ref::steal(PyObject_Str(object));
            if (!converted) {
                // A failing str() does not stop the freeze: the exception is reported as
                // unraisable, which also clears it, and a placeholder naming the type is frozen in
                // its place.
                PyErr_WriteUnraisable(object);
                sink_.text("<unprintable " + type_name_of(object) + " object>");
                return true;
            }
            source = converted.get();
        }
        std::string_view utf8;
        if (!utf8_of(source, scratch_, utf8)) return false;
        sink_.text(utf8);
        return true;
    }

    bool container(PyObject* object, size_t depth) {
        if (PyList_Check(object)) return list(object, depth);
        if (PyTuple_Check(object)) {
            // A tuple keeps its size and holds its items while it lives, so this loop needs
            // neither the size checks nor the extra references of the list walk.
            const Py_ssize_t size = PyTuple_GET_SIZE(object);
            sink_.open(FrozenTag::Tuple, static_cast<size_t>(size));
            for (Py_ssize_t i = 0; i < size; ++i) {
                if (!convert(PyTuple_GET_ITEM(object, i), depth + 1)) return false;
            }
            sink_.close();
            return true;
        }
        if (PyDict_Check(object)) return dict(object, depth);
        return set(object, depth);
    }

    bool list(PyObject* object, size_t depth) {
        const Py_ssize_t size = PyList_GET_SIZE(object);
        sink_.open(FrozenTag::List, static_cast<size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            // PyList_GET_ITEM checks no bounds, so the size is compared before each read;
            // converting the previous item may have run code that shortened the list.
            if (PyList_GET_SIZE(object) != size) return changed_size(object);
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(object, i));
            if (!convert(item.get(), depth + 1)) return false;
        }
        // Catches a change made while the last item was converted, which the check inside the loop
        // no longer sees.
        if (PyList_GET_SIZE(object) != size) return changed_size(object);
        sink_.close();
        return true;
    }

    bool dict(PyObject* object, size_t depth) {
        const Py_ssize_t size = PyDict_GET_SIZE(object);
        sink_.open(FrozenTag::Dict, static_cast<size_t>(size));
        Py_ssize_t position = 0;
        Py_ssize_t seen = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(object, &position, &key, &value)) {
            // The size alone is not enough: code that removes one key and adds another keeps it
            // equal, yet the walk may yield an extra entry. `seen` stops it before more pairs are
            // written than were announced.
            if (PyDict_GET_SIZE(object) != size || seen == size) return changed_size(object);
            ++seen;
            // PyDict_Next lends both references. Converting the key can run code that drops the
            // value from the dict, so both are held before either is converted.
            py::Ref held_key = py::Ref::borrow(key);
            py::Ref held_value = py::Ref::borrow(value);
            if (!convert(held_key.get(), depth + 1) || !convert(held_value.get(), depth + 1)) return false;
        }
        // The walk can also end early, with fewer pairs than the count already given to the sink.
        if (seen != size || PyDict_GET_SIZE(object) != size) return changed_size(object);
        sink_.close();
        return true;
    }

    bool set(PyObject* object, size_t depth) {
        const Py_ssize_t size = PySet_GET_SIZE(object);
        sink_.open(FrozenTag::Set, static_cast<size_t>(size));
        // The walk goes through the iterator protocol, so a set subclass with its own __iter__ may
        // yield more or fewer items than the stored size; both cases are refused by comparing
        // `seen` with it.
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(object));
        if (!iterator) return false;
        Py_ssize_t seen = 0;
        while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
            if (seen == size) return changed_size(object);
            ++seen;
            if (!convert(item.get(), depth + 1)) return false;
        }
        // PyIter_Next returns null both at the end and on an error, so the error indicator decides
        // which it was.
        if (PyErr_Occurred()) return false;
        if (seen != size) return changed_size(object);
        sink_.close();
        return true;
    }

    static bool changed_size(PyObject* object) {
        PyErr_Format(PyExc_RuntimeError, "%s changed size while being frozen", type_name_of(object).c_str());
        return false;
    }

    // Past the bound, a container open twice on the current path means the value holds itself.
    bool refuse_depth() {
        // Sorting a copy puts equal addresses side by side: a path a, b, a becomes a, a, b and the
        // repeat is found. The path itself keeps its order, because the callers still have to pop
        // their own entries.
        std::vector<PyObject*> open = path_;
        std::sort(open.begin(), open.end());
        if (std::adjacent_find(open.begin(), open.end()) != open.end()) {
            PyErr_SetString(PyExc_ValueError, "cannot freeze a container that contains itself");
        } else {
            PyErr_Format(PyExc_RecursionError, "cannot freeze a value nested more than %zu levels deep",
                         ir::kMaxFrozenDepth);
        }
        return false;
    }

    Sink& sink_;
    // The containers being walked, outermost first. The pointers are borrowed and only compared by
    // address.
    std::vector<PyObject*> path_;
    std::string scratch_;
};

// Where a thawed object stands decides whether a set must come back hashable.
enum class Place : bool { Anywhere, NeedsHash };

// Turns a frozen tree back into Python objects by recursion. Every method returns a new reference,
// or null with a Python error set, and whatever was built so far is released on the way out.
class Thawer {
public:
    PyObject* convert(const FrozenValue& node, Place place, size_t depth) {
        if (depth > ir::kMaxFrozenDepth) {
            PyErr_Format(PyExc_RecursionError, "frozen value nested more than %zu levels deep", ir::kMaxFrozenDepth);
            return nullptr;
        }
        switch (node.tag()) {
        case FrozenTag::Int: return PyLong_FromLongLong(node.as_int());
        case FrozenTag::Float: return PyFloat_FromDouble(node.as_float());
        case FrozenTag::String:
            return PyUnicode_DecodeUTF8(node.text().data(), static_cast<Py_ssize_t>(node.text().size()), nullptr);
        case FrozenTag::Bool: return Py_NewRef(node.as_bool() ? Py_True : Py_False);
        case FrozenTag::None: return Py_NewRef(Py_None);
        case FrozenTag::Bytes:
            return PyBytes_FromStringAndSize(node.text().data(), static_cast<Py_ssize_t>(node.text().size()));
        // A list takes no place, since no hashable form of it exists here: as a dict key or set
        // element it is still built, and the insertion then fails with TypeError. The same holds
        // for a dict.
        case FrozenTag::List: return list(node, depth);
        // A tuple is hashable only when its items are, so it passes its place on.
        case FrozenTag::Tuple: return tuple(node, place, depth);
        case FrozenTag::Dict: return dict(node, depth);
        case FrozenTag::Set: return set(node, place, depth);
        }
        PyErr_SetString(PyExc_RuntimeError, "WeirdError: frozen value with an unknown tag");
        return nullptr;
    }

private:
    PyObject* list(const FrozenValue& node, size_t depth) {
        const auto& items = node.items();
        py::Ref made = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!made) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            PyObject* item = convert(items[i], Place::Anywhere, depth + 1);
            if (item == nullptr) return nullptr;  // unset slots of a list are safe to release
            // Takes over the reference to `item`, so it must not be released here as well.
            PyList_SET_ITEM(made.get(), static_cast<Py_ssize_t>(i), item);
        }
        return made.release();
    }

    PyObject* tuple(const FrozenValue& node, Place place, size_t depth) {
        const auto& items = node.items();
        py::Ref made = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!made) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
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
            py::Ref key = py::Ref::steal(convert(entry.key, Place::NeedsHash, depth + 1));
            if (!key) return nullptr;
            py::Ref value = py::Ref::steal(convert(entry.value, Place::Anywhere, depth + 1));
            if (!value) return nullptr;
            // The dict takes references of its own, so the two held here are dropped as usual.
            // When two keys thaw to equal objects, the later value replaces the earlier one.
            if (PyDict_SetItem(made.get(), key.get(), value.get()) < 0) return nullptr;
        }
        return made.release();
    }

    PyObject* set(const FrozenValue& node, Place place, size_t depth) {
        // Set and frozenset share one tag, so the place alone picks the type: a frozenset frozen
        // at the top returns as a plain set, while the inner one of {frozenset({1})} returns as a
        // frozenset, because a set element needs a hash.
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
    // A successful walk has closed each container it opened, so the root is complete when it is
    // taken.
    if (!freezer.convert(object, 1)) return py::error_already_set();
    return sink.take();
}

py::PyResult<void> freeze_python_into(PyObject* object, ir::ByteBuffer& out) {
    // The buffer may already hold earlier data, and the sink writes while it walks, so a failure
    // deep inside a value leaves bytes to cut off. Only what was added after this point is
    // removed.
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
    py::Ref made = py::Ref::steal(thawer.convert(node, Place::Anywhere, 1));
    if (!made) return py::error_already_set();
    return made;
}

}  // namespace morvel::engine
