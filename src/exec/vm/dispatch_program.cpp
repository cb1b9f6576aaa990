// The end of a program (Halt's write-back of locals into the VM name map, Return's refresh of
// the outermost frame) and the Globals and Locals dicts.
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/module_name_rebind.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <string_view>

namespace morvel::vm::ops {

namespace {

// The value and key objects live only for this call: PyDict_SetItem takes references of its own
// and overwrites an existing key. Passing the name's size keeps any zero byte inside it.
Result<void, VMError> set_item(PyObject* dict, const std::string& name, values::Value v) {
    auto value = value_to_python(v);
    if (!value) return err(std::move(value).error());
    py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key || PyDict_SetItem(dict, key.get(), value->get()) < 0) return err(take_python_error());
    return {};
}

// The host gets the dict only after the name map's entries are in it; an entry that fails to
// convert ends the walk before the host is asked.
Result<void, VMError> fill_globals(VM& vm, Host& host, PyObject* dict) {
    for (const NameMap::Entry& entry : vm.vm_globals.entries()) MORVEL_TRY(set_item(dict, entry.name, entry.value));
    return host.update_globals(dict);
}

Result<void, VMError> push_dict(Frame& frame, PyObject* dict) {
    auto word = value_from_python(dict);
    if (!word) return err(std::move(word).error());
    frame.stack.push(*word);
    return {};
}

// Code without a name counts as module code too, so Locals gives it the same dict as Globals.
bool is_module_code(std::string_view name) { return name.empty() || name == "<module>"; }

}  // namespace

// Only the outermost frame writes back, and only to names the map already has: with x as 5 in its
// slot and 3 in its entry, the entry becomes 5, while a local without an entry is left out. An
// error ends the walk, and the names handled before it keep their new values.
Result<void, VMError> halt_write_back(VM& vm, Frame& frame) {
    if (!vm.frames.empty() || !frame.code || !vm.outer_frame_mirrors_names) return {};
    for (const auto& [name, slot] : frame.code->slotmap()) {
        auto position = vm.vm_globals.position_of(name);
        if (!position || slot >= frame.locals.size()) continue;
        const values::Value local = frame.locals[slot];
        // An unset slot must not wipe out the entry's value, and an equal word needs no write.
        if (local.is_unset() || local == vm.vm_globals.entries()[*position].value) continue;
        MORVEL_TRY(replace_module_name_word(vm, *position, local));
    }
    return {};
}

namespace {

// Brings up the slots of `pairs` whose entries others wrote after `synced_writes`; with
// `fill_unset`, also the slots the frame has not set (a run's fresh frame, names of earlier runs).
Result<void, VMError> refresh_pairs(VM& vm, Frame& frame, const std::vector<std::pair<uint64_t, uint32_t>>& pairs,
                                    uint64_t synced_writes, bool fill_unset) {
    values::StructRegistry& registry = vm.structs();
    std::vector<NameMap::Entry>& entries = vm.vm_globals.entries();
    for (const auto& [slot, position] : pairs) {
        // Checked for each pair, since the release below can run code that changes what the pairs
        // were built from.
        if (slot >= frame.locals.size() || position >= entries.size()) continue;
        const NameMap::Entry& entry = entries[position];
        const values::Value local = frame.locals[slot];
        // With synced_writes at 7, an entry last written at 7 is skipped and one written at 8 is
        // copied. An unset slot takes even the older entry when fill_unset is on.
        if (vm.vm_globals.written_at(position) <= synced_writes && !(fill_unset && local.is_unset())) continue;
        if (local == entry.value) continue;
        const values::Value named = entry.value;
        // The new value is counted before it is stored, and the old one is released last, so code
        // run by that release already finds the slot holding the new value.
        MORVEL_TRY(vm_value_retain(registry, named));
        frame.locals[slot] = named;
        MORVEL_TRY(vm_value_release(registry, local));
    }
    return {};
}

}  // namespace

Result<void, VMError> refresh_outer_locals(VM& vm, Frame& frame) {
    if (!vm.frames.empty() || !frame.code || !vm.outer_frame_mirrors_names) return {};
    ModuleScopePairs& known = vm.module_scope_pairs;
    // The pairs depend on the map's version and the code's serial, so they are rebuilt when either
    // differs. Other code also means other slots, hence the forgotten frame.
    if (known.version != vm.vm_globals.version() || known.code_serial != frame.code->serial()) {
        // The same walk the slot map always took, keeping what it finds for the next return.
        if (known.code_serial != frame.code->serial()) known.synced_frame = nullptr;
        known.code_serial = frame.code->serial();
        known.version = vm.vm_globals.version();
        known.pairs.clear();
        for (const auto& [name, slot] : frame.code->slotmap()) {
            auto position = vm.vm_globals.position_of(name);
            if (position) known.pairs.emplace_back(slot, static_cast<uint32_t>(*position));
        }
    }
    // A frame other than the last one synced, or any frame after synced_frame was cleared, gets
    // its unset slots filled as well.
    const bool fill_unset = known.synced_frame != &frame;
    if (!fill_unset && known.synced_writes == vm.vm_globals.writes()) return {};
    // Writes made while the slots are brought up (a release that runs code) count for the next.
    const uint64_t writes = vm.vm_globals.writes();
    // Cleared until the refresh succeeds: after a failure partway, the next call cannot take the
    // early return above and goes through the pairs again.
    known.synced_frame = nullptr;
    MORVEL_TRY(refresh_pairs(vm, frame, known.pairs, known.synced_writes, fill_unset));
    known.synced_frame = &frame;
    // The count from before the refresh is stored. If it was 10 and a release then made write 11,
    // the next call sees 11 against 10 and copies that entry.
    known.synced_writes = writes;
    return {};
}

Result<void, VMError> push_globals(VM& vm, Frame& frame, Host& host) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return err(take_python_error());
    MORVEL_TRY(fill_globals(vm, host, dict.get()));
    return push_dict(frame, dict.get());
}

Result<void, VMError> push_locals(VM& vm, Frame& frame, Host& host) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return err(take_python_error());
    if (!frame.code || is_module_code(frame.code->name())) {
        MORVEL_TRY(fill_globals(vm, host, dict.get()));
    } else {
        const auto& varnames = frame.code->varnames();
        // Name i belongs to slot i, so the walk stops at the shorter of the two lists. Slots
        // without a value give no key.
        for (size_t i = 0; i < varnames.size() && i < frame.locals.size(); ++i) {
            if (frame.locals[i].is_unfilled()) continue;
            MORVEL_TRY(set_item(dict.get(), varnames[i], frame.locals[i]));
        }
        if (frame.closure) MORVEL_TRY(frame.closure->to_dict(dict.get()));
    }
    return push_dict(frame, dict.get());
}

}  // namespace morvel::vm::ops
