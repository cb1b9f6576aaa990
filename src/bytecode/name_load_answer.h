// NameLoadAnswer: where LoadScope last found a name, as one answer for the whole road: the entry
// it read, with the closure record and the VM name map it was read through, and the count of
// shape changes (name_shape_epoch) at that moment. While the count stays, no map of the road
// gained, lost or moved a name and no binding moved between them, so the same closure on the
// same VM finds the name in the same entry. The code carries one per name; it is a cache, not
// part of the code's content.
//
// Beside it, the callee a call group of the name last started plainly: the word it read, the
// count of arguments the word's code takes as they lie, the function-table entry the word named
// and the table's stamp at that moment (FunctionTable::entries_stamp). The stamp moves whenever
// an entry a site remembered ends or the entries move, and no two tables ever share one, so
// while it stays the same word still names that live entry with the same code, whatever binding
// it was read from. proves_call asks both in one look, with no look at the table: every move of
// a stamp moves the shape count too, and a callee is kept beside the name's entry only when it
// was found at the count, closure and name map the entry was (remember forgets it, and
// remember_callee the entry otherwise), so while the count stays the stamp has not moved.
//
// Plain words, not atomics: every run that reads or writes them holds the interpreter lock
// (the batches of threads take a turn under it too), whose hand-over orders them; GCC compares
// a plain word in memory where it loaded an atomic one into a register first.
#pragma once

#include "values/value.h"

#include <cassert>
#include <cstdint>

namespace morvel::compiler {

struct NameLoadAnswer {
    uint64_t epoch = 0;  // 0: no answer (the count starts at 1)
    const void* closure = nullptr;
    const void* names = nullptr;
    const values::Value* entry = nullptr;

    // The entry proved for this closure and name map at `now`, else null.
    const values::Value* proved(uint64_t now, const void* closure_now, const void* names_now) const {
        if (epoch != now || closure != closure_now || names != names_now) return nullptr;
        return entry;
    }
    // The callee, found for another entry or count, is forgotten: proves_call reads it as found
    // at this one.
    void remember(uint64_t now, const void* closure_now, const void* names_now, const values::Value* found) {
        assert(found != nullptr);
        closure = closure_now;
        names = names_now;
        entry = found;
        epoch = now;
        callee_stamp = 0;
        callee_arg = kNoCallee;
    }

    // callee_arg of an answer with no callee: no call takes as many arguments.
    static constexpr uint32_t kNoCallee = UINT32_MAX;
    // Set in callee_arg beside the count when the callee's code binds locals past its arguments,
    // which its frame starts unbound: a call step's compare of callee_arg with the bare count
    // then proves a callee whose frame unbinds none (proves_count for the others).
    static constexpr uint32_t kFillsLocals = uint32_t{1} << 31;
    uint64_t callee_stamp = 0;  // 0: no callee (stamps start at 1)
    uint64_t callee_word = 0;
    const void* callee_entry = nullptr;
    uint32_t callee_arg = kNoCallee;
    // The arena words a frame of the callee's code takes (CodeObject::frame_words), fixed while
    // the entry lives: the call's room needs no look at the code.
    uint32_t callee_frame_words = 0;

    // The entry remembered for the word's bits called with `arg` arguments while its table's
    // stamp is `stamp`, else null.
    const void* proved_callee(uint64_t word, uint64_t arg, uint64_t stamp) const {
        if (callee_word != word || callee_stamp != stamp || (callee_arg & ~kFillsLocals) != arg) return nullptr;
        return callee_entry;
    }
    // Both proofs in one look, for a call of the name (the count of arguments apart): the
    // name's entry, as proved() proves it, holds the remembered callee's word, found at the same
    // count on the same name map, so the table's stamp is still the one it was found at. No test
    // of the entry for null: a count that matches was stored with one (remember() takes no null).
    bool proves_callee_word(uint64_t now, const void* closure_now, const void* names_now) const {
        return epoch == now && closure == closure_now && names == names_now && entry->bits == callee_word;
    }
    // Whether the callee proves_callee_word() proved takes `arg` arguments as they lie: a callee
    // that binds locals past them, or, unless `filling_only`, any. The step asks callee_arg ==
    // arg first, which only a callee whose locals are its arguments matches.
    bool proves_count(uint32_t arg, bool filling_only) const {
        return filling_only ? callee_arg == (arg | kFillsLocals) : (callee_arg & ~kFillsLocals) == arg;
    }
    // Whether the word's bits are the remembered callee's while its table's stamp is `stamp`:
    // that entry has not ended since, so the word names it live, whatever it is called with.
    bool proves_live_callee(uint64_t word, uint64_t stamp) const {
        return callee_word == word && callee_stamp == stamp;
    }
    // The name's entry stays remembered beside it only when proved() proves it now, for the
    // closure and name map the callee was found through.
    // `fills_locals`: the callee's code binds locals past its `arg` arguments.
    void remember_callee(uint64_t word, uint32_t arg, bool fills_locals, uint64_t stamp, const void* entry_found,
                         uint32_t frame_words, uint64_t now, const void* closure_now, const void* names_now) {
        assert(entry_found != nullptr && stamp != 0 && arg < kFillsLocals);
        if (proved(now, closure_now, names_now) == nullptr) epoch = 0;
        callee_word = word;
        callee_arg = fills_locals ? arg | kFillsLocals : arg;
        callee_entry = entry_found;
        callee_frame_words = frame_words;
        callee_stamp = stamp;
    }
};
// One cache line, indexed by a shift.
static_assert(sizeof(NameLoadAnswer) == 64);

}  // namespace morvel::compiler
