// The module-level write-back of a Python object (`s = sorted(...)`, `s = [..]` in a loop: DupTop,
// StoreLocal, StoreScope) whose StoreScope finds the frame's slot written already and both maps
// holding one word, the one the last such store wrote: the VM name map's entry takes the stack's
// count, the host's entry a count of its own, and the old word's two counts go back, all under one
// hold of the object table's lock. Everything else takes the full StoreScope.
//
// Why that is the full store: the full road gives back the entry's old count (which cannot free
// anything, the host's entry still holding the word), writes the entry, raises the scope-store
// counter, takes the host's count, writes the host's entry and gives back its old count (which may
// free the object and run its finaliser), in that order; here the only step that can run code comes
// last as well, after both writes. Neither word is nil, so no nil turn moves the shape count, and
// neither is a function word, so no sibling group's binding is hidden.
#pragma once

#include "exec/vm/scope_store_fast.h"
#include "values/object_table.h"

#include <Python.h>

namespace morvel::vm::ops {

// Whether the store of the word on top of the stack to the code's name `arg` was done (popped).
inline bool store_scope_handle_write_back(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const values::Value v = frame.stack.top_or_nil();
    const compiler::CodeObject& code = *frame.code;
    if (!v.is_py_object() || frame.closure || vm.jit_enabled || vm.recording || arg >= code.names().size())
        return false;
    // The write-back: the slot holds the word already (StoreLocal), so it keeps its own count.
    const uint64_t* slot = code.slot_of_name(arg);
    if (slot == nullptr || *slot >= frame.locals.size() || frame.locals[*slot] != v) return false;
    values::Value* named;
    values::Value* held;
    uint32_t position;
    if (!proved_store_entries(vm, code, host, arg, named, held, position)) return false;
    const values::Value old = *named;
    if (*held != old || !old.is_py_object()) return false;
    PyObject* freed = nullptr;
    if (!values::object_table().retain_one_release_two(v.index(), old.index(), freed)) return false;
    frame.stack.pop_or_nil();
    *named = v;
    if (!vm.frames.empty() || !vm.outer_frame_mirrors_names) vm.vm_globals.note_write(position);
    count_scope_store();
    *held = v;
    // Every store runs holding the GIL; the finaliser, if any, runs after both writes.
    Py_XDECREF(freed);
    return true;
}

}  // namespace morvel::vm::ops
