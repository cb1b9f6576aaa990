// Blocks that save nothing, entered and left inside the dispatch loop. A block's record keeps the
// locals from its first slot on, up to the last bound one (BlockRecord); when every one of them
// is unbound (a block inside a loop entered again, its locals cleared at its last end), the
// record keeps no word, and its end only clears the block's locals, which needs no call when
// none of them owns a count.
#pragma once

#include "bytecode/operand_layout.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "values/value.h"

#include <cstddef>
#include <cstdint>

namespace morvel::vm::ops {

// Whether every local of `locals` from `first` on is unbound (so for none past the last).
inline bool locals_unbound_from(const LocalWindow& locals, uint64_t first) {
    for (size_t i = first; i < locals.size(); ++i) {
        if (!locals[i].is_unbound()) return false;
    }
    return true;
}

// Whether a PushBlock of operand `arg` keeps no word: a plain block (not one that also saves
// module names) whose locals from its first slot on are all unbound.
inline bool block_start_saves_nothing(uint32_t arg, const LocalWindow& locals) {
    const compiler::BlockStartOperand start = compiler::decode_block_start(arg);
    return !start.scoped && locals_unbound_from(locals, start.first_slot);
}

// The end of a block that kept no word, from slot `first`, when it gives nothing back: none of
// its locals owns a count, and a caller waits (the outermost frame's restore also tells the
// module scope's pairs). Its locals are then unbound; false, with nothing changed, otherwise.
inline bool leave_block_quietly(const VM& vm, Frame& frame, uint64_t first) {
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
