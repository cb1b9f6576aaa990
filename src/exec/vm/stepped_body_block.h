// The body block a fresh entry steps over (CodeObject::fresh_entry): its first PushBlock would
// save only unbound words, since the entry placed the arguments below its first slot and left
// every other local unbound, and its PopBlock would restore them, which clears the block's
// locals. With no block open the body's PopBlock does that clear itself, in the same order, so
// the frame keeps no block record and saves nothing.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "values/value.h"

namespace morvel::vm::ops {

// Leaves the stepped-over body block of `frame` (running `code`) when that gives nothing back:
// none of its locals owns a count, and a caller waits (the outermost frame's restore also tells
// the module scope's pairs). Its locals are then unbound; false, with nothing changed,
// otherwise. The groups that fold the PopBlock into the Return ask it.
inline bool leave_body_block_quietly(const VM& vm, Frame& frame, const compiler::CodeObject& code) {
    const uint64_t first = code.body_block_first();
    const size_t count = frame.locals.size();
    if (first >= count) [[likely]] return true;
    if (vm.frames.empty()) return false;
    values::Value* locals = frame.locals.data();
    for (size_t i = first; i < count; ++i) {
        if (locals[i].is_counted()) return false;
    }
    for (size_t i = first; i < count; ++i) locals[i] = values::Value::unbound();
    return true;
}

}  // namespace morvel::vm::ops
