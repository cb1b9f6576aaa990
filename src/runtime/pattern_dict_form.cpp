/*
 * Turns compiled pattern records into Python dicts and lists, and reads them back. Writing goes
 * through to_dict, which reaches nested patterns by way of dict_list; reading goes through
 * DictReader, whose methods call one another and pass a nesting depth down. The two directions
 * share their short keys and tags, so a change on one side needs the same change on the other.
 * Failures travel as a pending Python exception: the small writing helpers signal it by null or
 * false, and the other functions by an error result.
 */
#include "runtime/pattern_dict_form.h"

#include "bytecode/code_verifier.h"
#include "python/convert.h"
#include "runtime/python_values.h"
#include "runtime/vm_error.h"

#include <string>
#include <utility>

namespace morvel::vm {

namespace {

using compiler::CompiledPattern;
using compiler::PatternKind;

// --- to Python -------------------------------------------------------------------------------

bool set_item(PyObject* dict, const char* key, PyObject* owned) {
    // A null value means that the call which made it failed and left its exception set. Callers
    // can therefore write the constructor call straight into the argument.
    if (owned == nullptr) return false;
    int rc = PyDict_SetItemString(dict, key, owned);
    // The dict takes a reference of its own, so the one passed in is given back here whether or
    // not the insertion worked.
    Py_DECREF(owned);
    return rc == 0;
}

// The length is passed explicitly, so a zero byte inside the text does not cut it short. Bytes
// that are not UTF-8 give null with an exception set.
PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

PyObject* slot_number(uint64_t slot) { return PyLong_FromUnsignedLongLong(slot); }

// The records nest as deep as the matcher accepts, so writing them recurses within that bound.
py::PyResult<py::Ref> to_dict(const CompiledPattern& pattern);

// Returns a new list that the caller owns, or null with an exception set. With as_elements, a
// variable in slot 0 followed by a star in slot 1 becomes [{"k": "p", "p": {"t": "v", "s": 0}},
// {"k": "s", "s": 1}]; without it, the dicts of the patterns stand in the list directly.
PyObject* dict_list(const std::vector<CompiledPattern>& children, bool as_elements) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const CompiledPattern& child : children) {
        py::Ref item;
        if (as_elements) {
            item = py::Ref::steal(PyDict_New());
            if (!item) return nullptr;
            bool star = child.kind == PatternKind::Star;
            if (!set_item(item.get(), "k", PyUnicode_FromString(star ? "s" : "p"))) return nullptr;
            // A star is written here from its slot alone and never reaches to_dict, which refuses
            // it.
            if (star) {
                if (!set_item(item.get(), "s", slot_number(child.slot))) return nullptr;
            } else {
                auto nested = to_dict(child);
                if (!nested.ok()) return nullptr;
                // The release hands the reference to set_item, which gives it back on success and
                // failure alike.
                if (!set_item(item.get(), "p", nested->release())) return nullptr;
            }
        } else {
            auto nested = to_dict(child);
            if (!nested.ok()) return nullptr;
            item = std::move(*nested);
        }
        // PyList_Append adds its own reference, so item can drop its own at the end of the pass.
        if (PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

// The cases chain their steps with &&, so the first failure stops the rest and its exception is
// still pending when ok is tested at the end. The unfinished dict is then dropped with its Ref.
py::PyResult<py::Ref> to_dict(const CompiledPattern& pattern) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    PyObject* d = dict.get();
    auto tag = [&](const char* t) { return set_item(d, "t", PyUnicode_FromString(t)); };
    bool ok = false;
    switch (pattern.kind) {
    case PatternKind::Wildcard: ok = tag("w"); break;
    case PatternKind::Literal: {
        auto value = value_to_python(pattern.literal.get());
        // The value conversion reports a VMError and not a Python exception, so its text has to be
        // raised as one here.
        if (!value.ok()) return py::raise(PyExc_RuntimeError, vm_error_display(value.error()));
        ok = tag("l") && set_item(d, "v", value->release());
        break;
    }
    case PatternKind::Variable: ok = tag("v") && set_item(d, "s", slot_number(pattern.slot)); break;
    case PatternKind::Alternatives: ok = tag("o") && set_item(d, "p", dict_list(pattern.children, false)); break;
    case PatternKind::Tuple: ok = tag("tp") && set_item(d, "e", dict_list(pattern.children, true)); break;
    case PatternKind::Struct: {
        ok = tag("s") && set_item(d, "n", text(pattern.name)) &&
             set_item(d, "vt", pattern.variant ? text(*pattern.variant) : Py_NewRef(Py_None));
        // Leaves the switch with the exception pending; making the fields list now would call into
        // Python on top of it.
        if (!ok) break;
        py::Ref fields = py::Ref::steal(PyList_New(0));
        ok = static_cast<bool>(fields);
        for (size_t i = 0; ok && i < pattern.fields.size(); ++i) {
            const auto& [name, slot] = pattern.fields[i];
            // The N format takes over both new references. If one of them is null, the build fails
            // with the exception that is already set.
            py::Ref pair = py::Ref::steal(Py_BuildValue("(NN)", text(name), slot_number(slot)));
            ok = pair && PyList_Append(fields.get(), pair.get()) == 0;
        }
        // When ok is false the release is not evaluated, so the Ref still owns the list and frees
        // it.
        ok = ok && set_item(d, "f", fields.release());
        break;
    }
    case PatternKind::Enum:
        // The reader requires "vn" for an enum, so the key is written even when the record has no
        // variant.
        ok = tag("e") && set_item(d, "en", text(pattern.name)) &&
             set_item(d, "vn", text(pattern.variant.value_or(std::string())));
        break;
    case PatternKind::Star:
        // A star is only ever an element of a tuple, written by its parent.
        return py::raise_internal_fault("a star element outside a tuple pattern");
    }
    if (!ok) return py::error_already_set();
    return dict;
}

// --- from Python -----------------------------------------------------------------------------

// A key the kind needs, held while it is read (reading a slot may run Python code that
// changes the dict); KeyError naming it when the dict lacks it.
py::PyResult<py::Ref> required(PyObject* dict, const char* key) {
    // This lookup suppresses errors, so null comes without an exception and the KeyError has to be
    // raised here.
    PyObject* value = PyDict_GetItemString(dict, key);  // borrowed
    if (value == nullptr) return py::raise(PyExc_KeyError, key);
    return py::Ref::borrow(value);
}

// The result is a copy, so it stays valid after the Python object is gone.
py::PyResult<std::string> read_text(PyObject* object) {
    py::Arg<std::string> text;
    if (!text.load(object)) return py::error_already_set();
    return text.get();
}

py::PyResult<uint64_t> read_slot(PyObject* object) {
    py::Arg<uint64_t> slot;
    if (!slot.load(object)) return py::error_already_set();
    return slot.get();
}

py::PyResult<std::string> required_text(PyObject* dict, const char* key) {
    MORVEL_TRY_ASSIGN(py::Ref value, required(dict, key));
    return read_text(value.get());
}

// The text of a key naming a kind, as a view into the str that `holder` keeps.
py::PyResult<std::string_view> required_kind(PyObject* dict, const char* key, py::Ref& holder) {
    // The view is good for as long as holder keeps the str, so the caller must declare holder
    // outside the scope in which it uses the text.
    MORVEL_TRY_ASSIGN(holder, required(dict, key));
    py::Arg<std::string_view> text;
    if (!text.load(holder.get())) return py::error_already_set();
    return text.get();
}

py::PyResult<uint64_t> required_slot(PyObject* dict, const char* key) {
    MORVEL_TRY_ASSIGN(py::Ref value, required(dict, key));
    return read_slot(value.get());
}

// These give read_kind plain functions to point at. The checks accept subclasses too, so an
// OrderedDict passes as a dict.
int is_dict(PyObject* object) { return PyDict_Check(object); }
int is_list(PyObject* object) { return PyList_Check(object); }
int is_tuple(PyObject* object) { return PyTuple_Check(object); }

// Hands back the same pointer without taking a reference; the caller has to keep the object alive.
py::PyResult<PyObject*> read_kind(PyObject* object, int (*check)(PyObject*), const char* kind) {
    if (!check(object)) return py::raise_not_instance(object, kind);
    return object;
}

// Reads one record by recursive descent. It has no fields: the depth travels as an argument, so
// one reader's calls leave nothing behind for the next.
class DictReader {
public:
    // Depth counts patterns, not dicts. The outermost record is at 1 and list passes depth + 1,
    // while the wrapper dict of a tuple element adds nothing. A pattern exactly at the limit is
    // accepted, and a child of it is refused.
    py::PyResult<CompiledPattern> pattern(PyObject* object, uint64_t depth) {
        // The matcher recurses once per level; deeper records are refused here already.
        if (depth > compiler::kMaxPatternDepth) return py::raise(PyExc_ValueError, "pattern nested too deeply");
        MORVEL_TRY_ASSIGN(PyObject * dict, read_kind(object, is_dict, "dict"));
        // Reading a value may run Python code that drops the last outside reference to this dict,
        // and more keys may still be read from it.
        py::Ref held = py::Ref::borrow(dict);
        py::Ref tag_object;
        MORVEL_TRY_ASSIGN(std::string_view tag, required_kind(dict, "t", tag_object));
        if (tag == "w") return CompiledPattern::wildcard();
        if (tag == "l") {
            MORVEL_TRY_ASSIGN(py::Ref value, required(dict, "v"));
            auto word = value_from_python(value.get());
            if (!word.ok()) return py::raise(PyExc_RuntimeError, vm_error_display(word.error()));
            return CompiledPattern::literal_of(*word);
        }
        if (tag == "v") {
            MORVEL_TRY_ASSIGN(uint64_t slot, required_slot(dict, "s"));
            return CompiledPattern::variable(slot);
        }
        if (tag == "o") {
            MORVEL_TRY_ASSIGN(std::vector<CompiledPattern> options, list(dict, "p", depth, false));
            return CompiledPattern::alternatives(std::move(options));
        }
        if (tag == "tp") {
            MORVEL_TRY_ASSIGN(std::vector<CompiledPattern> elements, list(dict, "e", depth, true));
            return CompiledPattern::tuple(std::move(elements));
        }
        // A struct pattern holds names and slots but no nested patterns, so it needs no depth.
        if (tag == "s") return structure(dict);
        if (tag == "e") {
            MORVEL_TRY_ASSIGN(std::string enum_name, required_text(dict, "en"));
            MORVEL_TRY_ASSIGN(std::string variant_name, required_text(dict, "vn"));
            return CompiledPattern::enum_of(std::move(enum_name), std::move(variant_name));
        }
        // The message is built while tag_object still holds the str that tag points into.
        return py::raise(PyExc_ValueError, py::concat({"Unknown pattern tag: ", tag}));
    }

private:
    // The list under `key`: patterns, or tuple elements. Each item is held while it is read.
    py::PyResult<std::vector<CompiledPattern>> list(PyObject* dict, const char* key, uint64_t depth, bool elements) {
        MORVEL_TRY_ASSIGN(py::Ref object, required(dict, key));
        MORVEL_TRY_ASSIGN(PyObject * items, read_kind(object.get(), is_list, "list"));
        std::vector<CompiledPattern> out;
        // The size is read again on each pass, because reading an item may run Python code that
        // shortens the list. A size taken once could lead past its end.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(items, i));
            // A failure returns at once, and the children read so far go with the vector.
            MORVEL_TRY_ASSIGN(CompiledPattern child,
                              elements ? element_of(item.get(), depth + 1) : pattern(item.get(), depth + 1));
            out.push_back(std::move(child));
        }
        return out;
    }

    // Unwraps one tuple element. The dict is kept alive by the reference that list holds on the
    // item during the call.
    py::PyResult<CompiledPattern> element_of(PyObject* object, uint64_t depth) {
        MORVEL_TRY_ASSIGN(PyObject * dict, read_kind(object, is_dict, "dict"));
        py::Ref kind_object;
        MORVEL_TRY_ASSIGN(std::string_view kind, required_kind(dict, "k", kind_object));
        if (kind == "s") {
            MORVEL_TRY_ASSIGN(uint64_t slot, required_slot(dict, "s"));
            return CompiledPattern::star(slot);
        }
        if (kind == "p") {
            MORVEL_TRY_ASSIGN(py::Ref nested, required(dict, "p"));
            // The depth was already raised by list, so it is passed on unchanged; adding one here
            // would count a tuple level twice.
            return pattern(nested.get(), depth);
        }
        return py::raise(PyExc_ValueError, py::concat({"Unknown element kind: ", kind}));
    }

    py::PyResult<CompiledPattern> structure(PyObject* dict) {
        MORVEL_TRY_ASSIGN(std::string name, required_text(dict, "n"));
        std::optional<std::string> variant;
        // A missing "vt" and None both mean no variant.
        if (PyObject* given = PyDict_GetItemString(dict, "vt"); given != nullptr && given != Py_None) {
            // The lookup gave a borrowed pointer, so the text is held while it is converted.
            py::Ref held = py::Ref::borrow(given);
            MORVEL_TRY_ASSIGN(variant, read_text(held.get()));
        }
        MORVEL_TRY_ASSIGN(py::Ref fields_object, required(dict, "f"));
        MORVEL_TRY_ASSIGN(PyObject * fields, read_kind(fields_object.get(), is_list, "list"));
        std::vector<std::pair<std::string, uint64_t>> out;
        // The size is tested afresh on each pass, since reading a slot can run code that changes
        // the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fields); ++i) {
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(fields, i));
            MORVEL_TRY_ASSIGN(PyObject * pair, read_kind(item.get(), is_tuple, "tuple"));
            // Entries after the second are ignored, so ("x", 3, None) reads as field x in slot 3.
            if (PyTuple_GET_SIZE(pair) < 2)
                return py::raise(PyExc_ValueError, "a struct pattern field is a (name, slot) pair");
            // The tuple's entries need no references of their own: item holds the tuple, and the
            // tuple holds them.
            MORVEL_TRY_ASSIGN(std::string field, read_text(PyTuple_GET_ITEM(pair, 0)));
            MORVEL_TRY_ASSIGN(uint64_t slot, read_slot(PyTuple_GET_ITEM(pair, 1)));
            out.emplace_back(std::move(field), slot);
        }
        return CompiledPattern::struct_of(std::move(name), std::move(variant), std::move(out));
    }
};

}  // namespace

py::PyResult<py::Ref> pattern_to_dict(const CompiledPattern& pattern) { return to_dict(pattern); }

// One record that cannot be written fails the whole call, and the partial list is dropped. That
// includes a star, which has no dict form outside a tuple.
py::PyResult<py::Ref> patterns_to_list(std::span<const CompiledPattern> patterns) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return py::error_already_set();
    for (const CompiledPattern& pattern : patterns) {
        MORVEL_TRY_ASSIGN(py::Ref dict, to_dict(pattern));
        if (PyList_Append(list.get(), dict.get()) < 0) return py::error_already_set();
    }
    return list;
}

// The outermost pattern counts as level 1.
py::PyResult<CompiledPattern> pattern_from_dict(PyObject* object) { return DictReader().pattern(object, 1); }

// Depth starts anew for each record, so the length of the list does not count towards the nesting
// limit. The caller must keep the list itself alive during the call.
py::PyResult<std::vector<CompiledPattern>> patterns_from_list(PyObject* object) {
    MORVEL_TRY_ASSIGN(PyObject * items, read_kind(object, is_list, "list"));
    std::vector<CompiledPattern> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        py::Ref item = py::Ref::borrow(PyList_GET_ITEM(items, i));
        MORVEL_TRY_ASSIGN(CompiledPattern pattern, pattern_from_dict(item.get()));
        out.push_back(std::move(pattern));
    }
    return out;
}

}  // namespace morvel::vm
