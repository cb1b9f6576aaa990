/*
 * Turns a Scope into a dict of plain Python lists, tuples and names, and rebuilds one from such a
 * dict. Saving walks the frames from the global one inward, once for each per-frame key, and makes
 * a Python list of each frame's records. Restoring takes the dict apart into borrowed parts,
 * builds a separate Scope from them frame by frame, and moves it over the target as the last step.
 * Both directions index the same key table. The frame that owns a shadowed binding is not in the
 * dict, so it is worked out again from the order of the frames.
 */
#include "exec/tree/scope_state.h"

#include <string>
#include <utility>
#include <vector>

namespace morvel::scope {
namespace {

// A key's position here is its index in values[] when saving and in parts[] when restoring, so a
// key can be moved or added only together with both arrays and the loops that run to 5.
const char* kKeys[] = {"symbols", "frame_names", "shadow_stack", "modified_names", "param_names"};

// Names the type actually received: a list given for the symbols reads "'symbols' must be a dict,
// not list".
py::Raised type_mismatch(const char* what, const char* expected, PyObject* got) {
    return py::raise(PyExc_TypeError,
                     std::string(what) + " must be a " + expected + ", not " + Py_TYPE(got)->tp_name);
}

// Wrong types go to type_mismatch; this ValueError is for parts that are absent or contradict each
// other.
py::Raised inconsistent(const std::string& why) {
    return py::raise(PyExc_ValueError, "inconsistent scope state: " + why);
}

py::PyResult<py::Ref> list_of(std::vector<py::Ref> items) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return py::error_already_set();
    // PyList_New leaves the slots null and PyList_SET_ITEM takes over a reference, so each item is
    // released into the list rather than counted again.
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
    return list;
}

py::PyResult<py::Ref> names_list(const NameSet& names) {
    std::vector<py::Ref> items;
    items.reserve(names.size());
    for (const auto& entry : names.entries()) items.push_back(py::Ref::borrow(entry.name.object()));
    return list_of(std::move(items));
}

// Calls `one` on the frames from index 0 upward, so element i of the result describes frame i. The
// first failure ends the walk, and the lists made so far go with the vector.
py::PyResult<py::Ref> per_frame(const Scope& scope, auto&& one) {
    std::vector<py::Ref> frames;
    frames.reserve(scope.depth());
    for (std::size_t i = 0; i < scope.depth(); ++i) {
        auto made = one(scope.frame(i));
        if (!made) return py::error_already_set();
        frames.push_back(std::move(*made));
    }
    return list_of(std::move(frames));
}

// The names of one frame's list of str, in order; a non-str item fails with the string
// conversion's TypeError.
py::PyResult<std::vector<Name>> read_names(PyObject* list, const char* what) {
    if (!PyList_Check(list)) return type_mismatch(what, "list", list);
    std::vector<Name> names;
    names.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        auto name = Name::from_object(PyList_GET_ITEM(list, i));
        if (!name) return py::error_already_set();
        names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace

py::PyResult<py::Ref> scope_get_state(const Scope& scope) {
    py::Ref state = py::Ref::steal(PyDict_New());
    if (!state) return py::error_already_set();
    auto symbols = symbols_to_dict(scope.symbols());
    if (!symbols) return py::error_already_set();
    // The names come from the same `introduced` entries as the shadow pairs below, so the two
    // lists agree in a saved state; restoring checks that they do.
    auto frame_names = per_frame(scope, [](const Frame& frame) {
        std::vector<py::Ref> names;
        for (const ShadowEntry& shadow : frame.introduced) names.push_back(py::Ref::borrow(shadow.name.object()));
        return list_of(std::move(names));
    });
    if (!frame_names) return py::error_already_set();
    auto shadows = per_frame(scope, [](const Frame& frame) -> py::PyResult<py::Ref> {
        std::vector<py::Ref> entries;
        for (const ShadowEntry& shadow : frame.introduced) {
            PyObject* previous = shadow.previous ? shadow.previous.get() : Py_None;
            // PyTuple_Pack takes its own counts of both items, so the borrowed name and previous
            // value can be passed as they are.
            py::Ref pair = py::Ref::steal(PyTuple_Pack(2, shadow.name.object(), previous));
            if (!pair) return py::error_already_set();
            entries.push_back(std::move(pair));
        }
        return list_of(std::move(entries));
    });
    if (!shadows) return py::error_already_set();
    auto modified = per_frame(scope, [](const Frame& frame) { return names_list(frame.modified); });
    if (!modified) return py::error_already_set();
    auto params = per_frame(scope, [](const Frame& frame) { return names_list(frame.params); });
    if (!params) return py::error_already_set();
    // The order must be that of kKeys. The pointers are borrowed: the results above keep the
    // objects alive until the dict holds its own counts.
    PyObject* values[] = {symbols->get(), frame_names->get(), shadows->get(), modified->get(), params->get()};
    for (std::size_t i = 0; i < 5; ++i) {
        if (PyDict_SetItemString(state.get(), kKeys[i], values[i]) < 0) return py::error_already_set();
    }
    return state;
}

py::PyResult<void> scope_set_state(Scope& scope, PyObject* state) {
    if (!PyDict_Check(state)) return type_mismatch("state", "dict", state);
    PyObject* parts[5];
    for (std::size_t i = 0; i < 5; ++i) {
        parts[i] = PyDict_GetItemString(state, kKeys[i]);  // borrowed
        if (parts[i] == nullptr) return inconsistent(std::string("no '") + kKeys[i] + "'");
    }
    PyObject* symbols = parts[0];
    if (!PyDict_Check(symbols)) return type_mismatch("'symbols'", "dict", symbols);
    for (std::size_t i = 1; i < 5; ++i) {
        if (!PyList_Check(parts[i])) return type_mismatch(kKeys[i], "list", parts[i]);
    }
    // The length of frame_names sets the depth. The other three lists must match it, because
    // PyList_GET_ITEM does no range check when the frame loop reads them at index i.
    const Py_ssize_t depth = PyList_GET_SIZE(parts[1]);
    if (depth < 1) return inconsistent("no frame");
    for (std::size_t i = 2; i < 5; ++i) {
        if (PyList_GET_SIZE(parts[i]) != depth)
            return inconsistent(std::string("'") + kKeys[i] + "' and 'frame_names' differ in length");
    }

    Scope restored;
    // Continuing the scope's own counter keeps new tokens apart from those already counted out:
    // with the counter at 7, the first further frame gets 8.
    restored.token_counter_ = scope.token_counter_;
    restored.frames_.resize(static_cast<std::size_t>(depth));
    restored.depth_ = static_cast<std::size_t>(depth);
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(symbols, &position, &key, &value)) {
        auto name = Name::from_object(key);
        if (!name) return py::error_already_set();
        // A top_frame of -1 means that no frame lists the binding yet; the frame loop and the last
        // sweep replace it.
        restored.symbols_.append(std::move(*name), Binding{StrongRef::borrow(value), -1});
    }

    // Frames must be taken from the outermost in, because top_frame holds the innermost frame so
    // far that lists a name. For x listed in frames 0 and 2, frame 0 records -1 and sets it to 0,
    // then frame 2 records 0 and sets it to 2.
    for (Py_ssize_t i = 0; i < depth; ++i) {
        const auto index = static_cast<std::size_t>(i);
        Frame& frame = restored.frames_[index];
        if (index < scope.depth_) {
            frame.token = scope.frames_[index].token;
            frame.capture_boundary = scope.frames_[index].capture_boundary;
        } else {
            frame.token = ++restored.token_counter_;
        }
        // Since i only grows, boundaries_ ends up in ascending frame order.
        if (frame.capture_boundary) restored.boundaries_.push_back(static_cast<std::int32_t>(i));

        PyObject* shadows = PyList_GET_ITEM(parts[2], i);
        if (!PyList_Check(shadows)) return type_mismatch("a frame's shadow list", "list", shadows);
        NameSet listed;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(shadows); ++k) {
            PyObject* entry = PyList_GET_ITEM(shadows, k);
            if (!PyTuple_Check(entry)) return type_mismatch("a shadow entry", "tuple", entry);
            if (PyTuple_GET_SIZE(entry) < 2) return py::raise(PyExc_IndexError, "tuple index out of range");
            auto name = Name::from_object(PyTuple_GET_ITEM(entry, 0));
            if (!name) return py::error_already_set();
            // The binding found here is updated in place below, so the symbols have to be filled
            // in before the frames.
            const std::size_t at = restored.symbols_.find(*name);
            if (at == SymbolTable::npos)
                return inconsistent("frame " + std::to_string(i) + " lists '" + std::string(name->utf8()) +
                                    "', which is not bound");
            if (!listed.insert(*name))
                return inconsistent("frame " + std::to_string(i) + " lists '" + std::string(name->utf8()) + "' twice");
            PyObject* previous = PyTuple_GET_ITEM(entry, 1);
            Binding& binding = restored.symbols_.at(at).payload;
            // Say frame 2 lists x with a previous value, but frames 0 and 1 do not list x. The
            // global frame then gets an entry for x with nothing shadowed, top_frame becomes 0,
            // and frame 2's entry records 0 instead of -1. Frame 0 has no outer frame to assign
            // the value to, hence i > 0.
            if (previous != Py_None && binding.top_frame < 0 && i > 0) {
                // A shadowed binding no outer frame lists belongs to the global frame.
                restored.frames_[0].introduced.push_back(ShadowEntry{name->clone(), StrongRef(), -1});
                binding.top_frame = 0;
            }
            frame.introduced.push_back(ShadowEntry{
                name->clone(), previous == Py_None ? StrongRef() : StrongRef::borrow(previous), binding.top_frame});
            // This must follow the push, since the entry records the frame that was on top before
            // this one.
            binding.top_frame = static_cast<std::int32_t>(i);
        }

        auto names = read_names(PyList_GET_ITEM(parts[1], i), "a frame's name list");
        if (!names) return py::error_already_set();
        // Size and membership are compared, not positions, so the name list may be in another
        // order than the shadow list.
        bool same = names->size() == listed.size();
        for (const Name& name : *names) same = same && listed.contains(name);
        if (!same) return inconsistent("the names of frame " + std::to_string(i) + " differ from its shadow list");

        auto modified = read_names(PyList_GET_ITEM(parts[3], i), "a frame's modified names");
        if (!modified) return py::error_already_set();
        // Unlike in the shadow list, a repeated name is not refused here, and the name need not be
        // bound.
        for (const Name& name : *modified) frame.modified.insert(name);
        auto params = read_names(PyList_GET_ITEM(parts[4], i), "a frame's parameter names");
        if (!params) return py::error_already_set();
        for (const Name& name : *params) frame.params.insert(name);
    }

    // Every bound name is listed by a frame: bindings no frame lists belong to the global one.
    for (std::size_t i = 0; i < restored.symbols_.size(); ++i) {
        Binding& binding = restored.symbols_.at(i).payload;
        // At 0 or above, some frame already lists the name, and a further global entry would break
        // the frame chain built above.
        if (binding.top_frame >= 0) continue;
        restored.frames_[0].introduced.push_back(ShadowEntry{restored.symbols_.at(i).name.clone(), StrongRef(), -1});
        binding.top_frame = 0;
    }
    // This is the one write to `scope`, placed after the last check that can fail.
    scope = std::move(restored);
    return {};
}

}  // namespace morvel::scope
