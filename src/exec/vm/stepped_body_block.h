// The body block a fresh entry steps over (CodeObject::fresh_entry): its first PushBlock would
// save only unbound words, since the entry placed the arguments below its first slot and left
// every other local unbound, and its PopBlock would restore them, which clears the block's
// locals. With no block open the body's PopBlock does that clear itself, in the same order, so
// the frame keeps no block record and saves nothing.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/frame.h"
#include "exec/vm/quiet_blocks.h"
#include "exec/vm/vm.h"
#include "values/value.h"

namespace morvel::vm::ops {

// Leaves the stepped-over body block of `frame` (running `code`) when that gives nothing back:
// none of its locals owns a count, and a caller waits (the outermost frame's restore also tells
// the module scope's pairs). Its locals are then unbound; false, with nothing changed,
// otherwise. The groups that fold the PopBlock into the Return ask it.
inline bool leave_body_block_quietly(const VM& vm, Frame& frame, const compiler::CodeObject& code) {
    return leave_block_quietly(vm, frame, code.body_block_first());
}

// Whether a run steps through every instruction (vm_dispatch then runs the loop with hooks).
inline bool hooks_wanted(const VM& vm) { return vm.trace || vm.profile || vm.debug_callback || vm.recording; }

// The fresh entry of a road that bound the arguments itself (defaults, keywords, *args, a
// method's receiver, an operator's operands): 1 when the code opens with a plain PushBlock
// and every local from its first slot on is still unbound, so that the block would keep no
// word; else 0. A keyword may name any local, and an operand may land past the parameters, so
// the words are asked, not the count of arguments.
inline uint32_t fresh_body_entry(const Frame& frame, const compiler::CodeObject& code) {
    if (code.fresh_entry(0) == 0) return 0;
    return locals_unbound_from(frame.locals, code.body_block_first()) ? 1 : 0;
}

}  // namespace morvel::vm::ops
