// The Python class `MorvelMeta` of morvel._zolt. Attribute reads try the ordinary lookup first
// (methods, __class__, __doc__, ...) and fall back to the map; every assignment and deletion goes
// to the map, also for names the class defines.
#include <string_view>
#include <utility>
#include <vector>

#include "objects/meta/morvel_meta.h"
#include "python/binding.h"

namespace morvel::meta {
namespace {

using Instance = py::Instance<MorvelMeta>;

// The attribute name as UTF-8; a non-str (reachable through MorvelMeta.__setattr__ called
// directly) fails with the layer's argument error for `name`.
bool read_name(PyObject* name, std::string_view& out) {
    // A conversion failure leaves the layer's exception set, so callers just return their own
    // failure value.
    py::Arg<std::string_view> converted;
    if (!py::detail::load_named(converted, name, "name")) return false;
    out = converted.get();
    return true;
}

// Builds the exception object by hand so that attributes can be set on it before it is raised. The
// returned marker only says that an exception is set: the getter turns it into its null result,
// while the setter ignores it and returns -1.
py::Raised raise_no_attribute(PyObject* self, PyObject* name) {
    // `%U` needs a real str, so this may run only after `read_name` has accepted the name.
    py::Ref message = py::Ref::steal(PyUnicode_FromFormat("'MorvelMeta' object has no attribute '%U'", name));
    if (!message) return py::error_already_set();
    py::Ref error = py::Ref::steal(PyObject_CallOneArg(PyExc_AttributeError, message.get()));
    if (!error) return py::error_already_set();
    // As for Python's own misses: `name` and `obj` let the traceback suggest a close name.
    if (PyObject_SetAttrString(error.get(), "name", name) < 0 || PyObject_SetAttrString(error.get(), "obj", self) < 0)
        return py::error_already_set();
    // The call takes over the reference, hence `release()` and not `get()`.
    PyErr_SetRaisedException(error.release());
    return {};
}

// A name the class defines wins over a stored entry: after `META.resolve_exports = 1`, reading
// `META.resolve_exports` still gives the method, and the 1 is found only through the map.
PyObject* meta_object_get_attribute(PyObject* self, PyObject* name) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            PyObject* ordinary = PyObject_GenericGetAttr(self, name);
            // Only a plain miss goes on to the map. A found attribute, or an error other than
            // AttributeError, leaves as it is.
            if (ordinary != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return ordinary;
            // The miss must be cleared first, or a value found in the map would be returned with
            // an exception still set.
            PyErr_Clear();
            std::string_view key;
            if (!read_name(name, key)) return nullptr;
            Instance* instance = py::instance_of<MorvelMeta>(self);
            py::SharedBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return nullptr;
            // `find` gives a borrowed pointer, so the new reference is taken while the shared
            // borrow still keeps writers from dropping the entry.
            if (PyObject* stored = instance->value().find(key)) return Py_NewRef(stored);
            borrow.release();
            return raise_no_attribute(self, name);
        },
        nullptr);
}

// Python uses this one slot for both assignment and deletion; a null `value` means `del`.
int meta_object_set_attribute(PyObject* self, PyObject* name, PyObject* value) {
    return py::detail::guarded(
        [&]() -> int {
            std::string_view key;
            if (!read_name(name, key)) return -1;
            Instance* instance = py::instance_of<MorvelMeta>(self);
            // Declared outside the block so that the replaced object outlives the exclusive
            // borrow.
            py::Ref dropped;
            {
                py::ExclusiveBorrow borrow;
                if (!borrow.acquire(instance->header.borrow)) return -1;
                if (value == nullptr) {
                    dropped = instance->value().take(key);
                    // An empty result means the name was not stored, and `del` then raises
                    // AttributeError, even for a name the class defines.
                    if (!dropped) {
                        borrow.release();
                        raise_no_attribute(self, name);
                        return -1;
                    }
                } else {
                    dropped = instance->value().store(key, py::Ref::borrow(value));
                }
            }
            // The old value goes only now: its finaliser may read this object again.
            dropped.reset();
            return 0;
        },
        -1);
}

MorvelMeta make_meta() { return MorvelMeta(); }

// Only stored names are listed; methods such as `resolve_exports` do not appear unless an entry
// has that name.
std::vector<std::string> meta_object_dir(const MorvelMeta& meta) { return meta.sorted_names(); }

// An empty namespace counts as true too.
bool meta_object_truth(const MorvelMeta&) { return true; }

py::PyResult<py::Ref> meta_object_repr(const MorvelMeta& meta) { return meta_repr(meta); }

// Equality always gets a definite answer: an object that is no MorvelMeta is unequal, and its own
// reflected `==` is not asked. Ordering operators give NotImplemented.
py::PyResult<py::Ref> meta_object_compare(const MorvelMeta& meta, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) return py::Ref::borrow(Py_NotImplemented);
    bool equal = false;
    if (Instance* theirs = py::as_instance<MorvelMeta>(other)) {
        py::SharedBorrow borrow;
        // An object in the middle of a write compares unequal rather than failing.
        if (borrow.acquire(theirs->header.borrow)) {
            auto result = meta_equals(meta, theirs->value());
            if (!result.ok()) return py::error_already_set();
            equal = result.value();
        } else {
            // The failed borrow left an exception set, which must not accompany a normal result.
            PyErr_Clear();
        }
    }
    // One test serves both operators: with `equal` false and Py_NE, false == false gives True;
    // with `equal` true and Py_NE, true == false gives False.
    return py::Ref::borrow((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

py::PyResult<py::Ref> resolve_exports(const MorvelMeta& meta, PyObject* globals) {
    return meta_resolve_exports(meta, globals);
}

}  // namespace

// The two attribute slots are raw, so their functions take the borrow themselves and hold it just
// around the map access. The specs are function statics because a reference to them is returned.
const py::ClassSpec& python_class(py::Tag<MorvelMeta>) {
    static constexpr py::Method methods[] = {
        py::method<&resolve_exports>("resolve_exports",
                                     "resolve_exports($self, globals)\n--\n\n"
                                     "Validate and resolve META.exports against a globals dict.\n\nReturns a dict of {name: value} if exports is set, or None if not."),
        py::method<&meta_object_dir>("__dir__", "__dir__($self)\n--\n\n"),
    };
    static const py::Slot slots[] = {
        py::raw_slot(Py_tp_getattro, reinterpret_cast<void*>(&meta_object_get_attribute)),
        py::raw_slot(Py_tp_setattro, reinterpret_cast<void*>(&meta_object_set_attribute)),
        py::slot_repr<&meta_object_repr>(),
        py::slot_compare<&meta_object_compare>(),
        py::slot_bool<&meta_object_truth>(),
    };
    static const py::ClassSpec spec{
        .name = "MorvelMeta",
        .module = "morvel._zolt",
        .doc = "MorvelMeta()\n--\n\nDynamic namespace for module metadata (META global).",
        .constructor = py::constructor<&make_meta>(),
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::meta
