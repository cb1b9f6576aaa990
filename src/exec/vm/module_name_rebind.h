// A function bound to a module name by a block's PatchClosure is answered to the block's other
// functions by their sibling group, ahead of the VM name map. Every road that writes the name map
// another word for such a name (StoreScope, a struct definition, the host's globals brought back,
// a name removed) hides that binding first, so the functions read the name where the module
// keeps it; a PatchClosure that follows a function's store binds the name anew. A context run,
// which hands the names to the context's dict, hides them too. Such a write replaces a counted
// word, which the short store road (scope_store_fast.h) never takes.
#pragma once

#include "base/result.h"
#include "exec/vm/vm.h"
#include "runtime/function_table.h"
#include "runtime/sibling_group.h"
#include "runtime/value_counts.h"
#include "runtime/vm_error.h"
#include "values/value.h"

#include <memory>
#include <string_view>
#include <utility>

namespace morvel::vm {

// Whether the block's group of `old` (the word the name map held for `name`) answered the name
// with it and now hides that binding. `old` is read before its count goes, since the group is
// found through its closure.
inline bool hide_sibling_binding(values::FunctionTable& table, std::string_view name, values::Value old,
                                 values::Value now) {
    if (!old.is_function() || old == now) return false;
    const values::FunctionEntry* entry = table.find(old);
    if (entry == nullptr || !entry->closure) return false;
    const std::shared_ptr<SiblingGroup>& group = entry->closure->siblings();
    return group != nullptr && group->hide(name, old);
}

// The write of `now` over `old`, a road that binds nothing in the group.
inline void hide_replaced_sibling_binding(values::FunctionTable& table, std::string_view name, values::Value old,
                                          values::Value now) {
    // As when a PatchClosure binds the name again: the function it named leaves the block with
    // what it sees, so a loop rebinding the name does not keep every round's function in the
    // group. The name map still holds it here, so nothing is released yet.
    if (hide_sibling_binding(table, name, old, now)) table.leave_group(old);
}

// The VM name map's entry at `position` takes `v` (with a count of its own) in place of its word,
// a write that binds nothing in the block's group.
inline Result<void, VMError> replace_module_name_word(VM& vm, uint32_t position, values::Value v) {
    NameMap::Entry& entry = vm.vm_globals.entries()[position];
    hide_replaced_sibling_binding(vm.functions(), entry.name, entry.value, v);
    MORVEL_TRY(vm_value_retain(vm.structs(), v));
    const values::Value old = std::exchange(entry.value, v);
    vm.vm_globals.note_write(position);
    return vm_value_release(vm.structs(), old);
}

// Python set the host's global `name` to `v` (between runs, or in a call the program made): a
// name the program stored is also in the VM name map, which loads read ahead of the host's, so
// its entry takes the word as well.
inline Result<void, VMError> set_module_name_from_host(VM& vm, std::string_view name, values::Value v) {
    const auto position = vm.vm_globals.position_of(name);
    if (!position) return {};
    return replace_module_name_word(vm, *position, v);
}

}  // namespace morvel::vm
