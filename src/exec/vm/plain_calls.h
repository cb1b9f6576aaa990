// The plain call and return of a function word, inlined into the dispatch loop's Call and Return
// handlers: they take the loop's stack top as it is in its register and hand back the frame that
// runs next, so the loop writes back only where the caller resumes (Frame::resume) and reloads
// only the new frame's registers. The running-frame pointer the loop was given (`current`) is
// left as it was: the loop hands it the frame in its register where it hands it on (SAVE). Everything they do not cover (keywords, *args, defaults, a full frame stack, a
// frame with handlers, caught exceptions, pattern bindings, a super proxy or a pending unwind)
// is left untouched for the general call and return of dispatch_calls.cpp.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/frame.h"
#include "exec/vm/member_cache.h"
#include "exec/vm/scope_load_fast.h"
#include "exec/vm/vm.h"
#include "runtime/function_table.h"
#include "runtime/value_counts.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <cstdint>

#if defined(__GNUC__)
#define MORVEL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define MORVEL_ALWAYS_INLINE inline
#endif

namespace morvel::vm::ops {

// The live entry `word` names when its code takes `arg` arguments as they lie (every parameter
// given, every argument a local, no *args), else null.
MORVEL_ALWAYS_INLINE const values::FunctionEntry* plain_callee_entry(values::FunctionTable& table, values::Value word,
                                                                     uint32_t arg) {
    // The slot's generation, then the entry: find() answers a pointer GCC tests for null again.
    if (table.live_slot(word) == nullptr) [[unlikely]] return nullptr;
    const values::FunctionEntry& entry = table.entries[word.index()];
    if (!entry.code->takes_as_they_lie(arg)) return nullptr;
    return &entry;
}

// Whether a plain call from `caller` may start a frame: the frame stack has room and `caller` is
// the arena's top, so the arguments can stay where they lie.
MORVEL_ALWAYS_INLINE bool plain_call_fits(VM& vm, const Frame& caller) {
    if (vm.frames.size() >= vm.frame_depth_limit) [[unlikely]] return false;
    return vm.frame_pool.arena.top() == &caller;
}

// The function-table entry a plain call of `word` with `arg` arguments from `caller` runs: the
// word names a live entry whose code takes the arguments as they lie and the call fits. Null
// otherwise: the general road decides, with its errors (a word that names no live entry, the
// canary among them, whose index no table reaches).
MORVEL_ALWAYS_INLINE const values::FunctionEntry* plain_call_entry(VM& vm, const Frame& caller, values::Value word,
                                                                   uint32_t arg) {
    const values::FunctionEntry* entry = plain_callee_entry(vm.functions(), word, arg);
    if (entry == nullptr || !plain_call_fits(vm, caller)) return nullptr;
    return entry;
}

// Whether `answer` remembers `word`, called with `arg` arguments at a site of its name, as the
// callee it last found, the table's stamp still the one it was found at: then the word names
// that live entry with the same code, and neither the slot nor the code is asked again.
// Otherwise the word is asked as plain_callee_entry asks it and, when it takes the arguments as
// they lie, remembered (the entry marked, so that its end moves the stamp). False when it is no
// plain callee. The depth and the arena top are not asked. `frame` is the one running the site:
// the name's entry stays remembered beside the callee only when proved for it (remember_callee).
MORVEL_ALWAYS_INLINE bool site_callee_remembered(VM& vm, const Frame& frame, compiler::NameLoadAnswer& answer,
                                                 values::Value word, uint32_t arg) {
    values::FunctionTable& table = vm.functions();
    if (answer.proved_callee(word.bits, arg, table.entries_stamp()) != nullptr) [[likely]] return true;
    if (!word.has_tag(values::Tag::Function)) return false;
    const values::FunctionEntry* entry = plain_callee_entry(table, word, arg);
    if (entry == nullptr) return false;
    // A frame past 32 bits of words is left to the general road, which fails it.
    const uint64_t frame_words = entry->code->frame_words();
    if (frame_words > UINT32_MAX) [[unlikely]] return false;
    entry->site_remembered = true;
    answer.remember_callee(word.bits, arg, entry->code->nlocals() > arg, table.entries_stamp(), entry,
                           static_cast<uint32_t>(frame_words),
                           name_shape_epoch(), frame.closure.get(), answer_names(vm));
    return true;
}

// A call group's name and callee asked one by one, when the answer's one look did not prove them
// (proves_site_call): the name's word as LoadScope's cached road reads it (in `named`, else null),
// then site_callee_remembered. True when the answer now holds the callee. Out of line: the one
// look's road keeps its registers and falls straight through.
[[gnu::cold, gnu::noinline]] inline bool site_call_asked(VM& vm, const Frame& frame, Host& host,
                                                          compiler::NameLoadAnswer& answer, uint32_t name,
                                                          uint32_t arg, const values::Value*& named) {
    named = proved_named_scope_entry(vm, frame, answer);
    if (named == nullptr) named = load_named_scope_from_cache(vm, frame, host, name);
    return named != nullptr && site_callee_remembered(vm, frame, answer, *named, arg);
}

// plain_call_entry for a call group's site (site_callee_remembered, then the depth and the
// arena top): the remembered entry, or null.
MORVEL_ALWAYS_INLINE const values::FunctionEntry* site_call_entry(VM& vm, const Frame& caller,
                                                                  compiler::NameLoadAnswer& answer, values::Value word,
                                                                  uint32_t arg) {
    if (!site_callee_remembered(vm, caller, answer, word, arg) || !plain_call_fits(vm, caller)) [[unlikely]]
        return nullptr;
    return static_cast<const values::FunctionEntry*>(answer.callee_entry);
}

// Whether the answer of a call group's name proves, in one look, both the name's entry for
// `frame` and its callee (NameLoadAnswer::proves_callee_word; the count of arguments is the
// step's to compare): the callee is then the answer's. The frame's closure needs no null test:
// the proof compares the record, and an answer is only remembered for one. Nor its `super`
// proxy: it answers only the name `super`, which makes no group (make_run_code), and the full
// road finds any other name where a frame without one does. Nor the table's stamp: each move of
// it, and each table a VM takes, moves the shape count.
MORVEL_ALWAYS_INLINE bool proves_site_callee(const VM& vm, const Frame& frame,
                                             const compiler::NameLoadAnswer& answer) {
    return answer.proves_callee_word(name_shape_epoch(), frame.closure.get(), answer_names(vm));
}

// The callee's frame of a plain call placed at `args` (reserved by the caller's
// plain_call_room, holding the `arg` arguments with their counts): it holds the callee word
// `word` (with one count of its entry, or its borrowed mark), borrows the entry's code and
// closure, leaves its call record pending, and runs next, its caller waiting right below it
// (FrameStack) with its stack top at `caller_top`.
// start_plain_frame() with the callee word read by `word_of` once the frame is taken: a word
// read before was kept in a stack slot across the take's rare road, which calls out.
template <class WordOf>
MORVEL_ALWAYS_INLINE Frame* start_plain_frame_with(VM& vm, Frame& caller, const values::FunctionEntry& entry,
                                                   WordOf word_of, values::Value* caller_top, values::Value* args,
                                                   uint32_t arg, uint64_t marks = kPlainCallMarks.word(),
                                                   bool fills = true) {
    const compiler::CodeObject* code = entry.code.get();
    Frame* callee = frame_take_above(vm.frame_pool, caller);
    // What a pooled frame's last use left (FramePool) is overwritten here; the marks with the
    // pending record. The ip is not: the loop starts the callee from its registers
    // (START_CALLEE) and, as for any running frame, writes the ip back before any step that
    // reads it.
    callee->function = word_of();
    caller.stack.top_ref() = caller_top;
    vm.frame_pool.arena.place_plain_callee(*callee, args, code->nlocals(), arg, fills);
    callee->code.borrow_unowned(code);
    callee->closure.borrow_unowned(entry.closure.get());
    vm.call_stack.add_pending(*callee, marks);
    vm.frames.push_waiting();
    return callee;
}

MORVEL_ALWAYS_INLINE Frame* start_plain_frame(VM& vm, Frame& caller, const values::FunctionEntry& entry,
                                              values::Value word, values::Value* caller_top, values::Value* args,
                                              uint32_t arg) {
    return start_plain_frame_with(vm, caller, entry, [word] { return word; }, caller_top, args, arg);
}

// The arena grown for plain_frame_room, out of line and reached through the VM, which the loop
// keeps in a register: inlined, the arena's address was kept in a stack slot for this rare
// road, a store on every call.
[[gnu::noinline, gnu::cold]] inline values::Value* grow_plain_frame_room(VM& vm, values::Value* at,
                                                                         std::size_t words) {
    return vm.frame_pool.arena.reserve_from(at, words);
}

// The arena's words from `at` on (the callee's locals and its stack room) for a plain entry's
// frame of `code`; answers `at` after any move of the array.
// plain_frame_room for `words` words (a code's frame_words) from `at` on.
MORVEL_ALWAYS_INLINE values::Value* plain_words_room(VM& vm, std::size_t words, values::Value* at) {
    if (vm.frame_pool.arena.holds(at, words)) [[likely]] return at;
    return grow_plain_frame_room(vm, at, words);
}

MORVEL_ALWAYS_INLINE values::Value* plain_frame_room(VM& vm, const compiler::CodeObject& code, values::Value* at) {
    return plain_words_room(vm, code.frame_words(), at);
}

// plain_frame_room for a plain call of `entry`.
MORVEL_ALWAYS_INLINE values::Value* plain_call_room(VM& vm, const values::FunctionEntry& entry, values::Value* at) {
    return plain_frame_room(vm, *entry.code, at);
}

// Call with `arg` arguments ending at `sp` on the running frame, the callee word `word` right
// below them: when plain_call_entry finds its entry, the arguments become the callee's first
// locals where they lie, with their counts and the callee word's, and the callee's frame
// runs next. `caller` is the running frame (the loop's register), whose
// resume point the loop has written back: the call record is left pending in the callee's frame, to be
// written from it when the list is read. Null when nothing was done.
MORVEL_ALWAYS_INLINE Frame* enter_plain_call(VM& vm, Frame& caller, values::Value* sp,
                                             values::Value word, uint32_t arg) {
    const values::FunctionEntry* entry = plain_call_entry(vm, caller, word, arg);
    if (entry == nullptr) return nullptr;
    // Growing copies the whole array, so the caller's stack top in memory may be stale here.
    values::Value* args = plain_call_room(vm, *entry, sp - arg);
    return start_plain_frame(vm, caller, *entry, word, args - 1, args, arg);
}

// A plain call whose callee word is not on the stack (the loop read it by name and the
// arguments at once, and wrote them at `args`, reserved by plain_call_room at the caller's
// stack top): the frame starts as enter_plain_call starts it, holding the word's mark without a
// count. The name it was read from holds the entry while nothing stores over it; if its count
// (or, for a binding of a sibling group, the group's last holder) goes while the frame runs,
// the table hands the frame a count first (frame_claim_borrowed), so the entry ends where it
// did when the frame took the count the name's load would have given the word. The mark is the
// live entry's own (FunctionEntry::borrowed_mark).
// `marks`: the plain call's, or where no argument owns a count the code's for such a call
// (CodeObject::uncounted_call_marks: a frame of code that binds no local then owns none).
// `fills`: false where the call's proof showed that the code's locals are its arguments.
MORVEL_ALWAYS_INLINE Frame* enter_loaded_call(VM& vm, Frame& caller, const values::FunctionEntry& entry,
                                              values::Value* args, uint32_t arg,
                                              uint64_t marks = kPlainCallMarks.word(), bool fills = true) {
    // The walk that claims borrowers looks no lower than the lowest borrower's start.
    const std::size_t start = vm.frame_pool.arena.byte_offset_of(args);
    if (start < entry.borrow_floor) entry.borrow_floor = start;
    return start_plain_frame_with(vm, caller, entry, [&entry] { return entry.borrowed_mark; }, args,
                                  args, arg, marks, fills);
}

// The method names()[name_index] of `caller_code` is for `receiver`, a struct word, by the
// code's member cache, when it runs as a plain frame taking `count` arguments as they lie: its
// code and closure (borrowed from the function the type's method table holds) and the words its
// frame takes, the receiver first for an instance method, the arguments alone for a static one.
struct CachedMethod {
    const compiler::CodeObject* code = nullptr;
    ClosureScope* closure = nullptr;
    values::StructSlot* receiver = nullptr;  // the receiver's live slot
    uint32_t taken = 0;
    bool is_static = false;
};

// False when the receiver names no live instance, the name is no frame method of its type or
// the count is not the method's: the general road decides, with its errors.
MORVEL_ALWAYS_INLINE bool cached_method(values::StructRegistry& registry, const compiler::CodeObject& caller_code,
                                        values::Value receiver, uint32_t name_index, uint32_t count,
                                        CachedMethod& method) {
    values::StructSlot* slot = live_slot(registry, receiver);
    if (slot == nullptr) [[unlikely]] return false;
    const compiler::MemberCacheEntry* found = slot_member_entry(caller_code, name_index, registry, *slot);
    if (found == nullptr) [[unlikely]] return false;
    const compiler::MemberCacheEntry& entry = *found;
    const MemberKind kind = member_kind(entry);
    if (kind == MemberKind::Method && entry.position == count + 1) [[likely]] {
        method.taken = count + 1;
        method.is_static = false;
    } else if (kind == MemberKind::StaticMethod && entry.position == count) {
        method.taken = count;
        method.is_static = true;
    } else {
        return false;
    }
    method.code = entry.code;
    method.closure = static_cast<ClosureScope*>(entry.closure);
    method.receiver = slot;
    return true;
}

// The frame of `method` started from `caller` (the running frame, the arena's top, with room
// for the frame: plain_call_fits, plain_frame_room), its first locals the `method.taken` words
// at `args` with their counts, as a plain call starts its callee: the frame borrows the code and
// closure, holds no callee word, leaves its call record pending and runs next, its caller
// waiting right below it with its stack top at `args`.
MORVEL_ALWAYS_INLINE Frame* start_method_frame(VM& vm, Frame& caller, const CachedMethod& method,
                                               values::Value* args) {
    Frame* callee = frame_take_above(vm.frame_pool, caller);
    caller.stack.top_ref() = args;
    vm.frame_pool.arena.place_plain_callee(*callee, args, method.code->nlocals(), method.taken);
    // As start_plain_frame overwrites the pooled frame's last use (the ip left to the loop).
    callee->function = values::Value::nil();
    callee->code.borrow_unowned(method.code);
    callee->closure.borrow_unowned(method.closure);
    vm.call_stack.add_pending(*callee);
    vm.frames.push_waiting();
    return callee;
}

// CallMethod of names()[name_index] of `caller_code` with `count` arguments ending at `sp` of
// `caller`, the running frame, on the struct instance right below them, when cached_method
// names its frame method and the call fits: the receiver and the arguments (a static method:
// the arguments alone) become the method's first locals where they lie, and a static method's
// receiver is given back once the frame started. The call record is left pending as for a plain
// call (the loop has written back the caller's resume point). Null when nothing was done: the
// general road decides, with its errors.
MORVEL_ALWAYS_INLINE Frame* enter_cached_method(VM& vm, Frame& caller, values::StructRegistry& registry,
                                                const compiler::CodeObject& caller_code, values::Value* sp,
                                                uint32_t name_index, uint32_t count) {
    const values::Value receiver = sp[-static_cast<ptrdiff_t>(count) - 1];
    CachedMethod method;
    if (!cached_method(registry, caller_code, receiver, name_index, count, method)) return nullptr;
    if (!plain_call_fits(vm, caller)) [[unlikely]] return nullptr;
    // Growing copies the whole array, so the caller's stack top in memory may be stale here.
    values::Value* args = plain_frame_room(vm, *method.code, sp - method.taken);
    Frame* callee = start_method_frame(vm, caller, method, args);
    if (method.is_static) {
        caller.stack.truncate(caller.stack.size() - 1);
        if (!values::struct_slot_release_shared(*method.receiver)) vm_value_discard(registry, receiver);
    }
    return callee;
}

// The plain return of `finished`, the running frame, whose marks are a plain call's
// (kPlainReturnMarks: no handler, no rarer record, its record pending) and whose stack top (the
// result popped) is `sp`: a plain entry placed it right above its caller, which still waits
// there (a settle writes the records first), and it borrows its code and closure. When it is the arena's top it
// stays parked there (FrameArena) and its caller, which runs next, is answered, its resume point
// (Frame::resume) set: the loop hands it the result. Null when nothing was done.
// `no_blocks`: the loop found no block record open.
MORVEL_ALWAYS_INLINE Frame* leave_pending_call(VM& vm, Frame* finished,
                                               values::StructRegistry& registry, values::Value* sp,
                                               bool no_blocks = false) {
    FramePool& pool = vm.frame_pool;
    // Only a frame of this arena can be its top. The frame stays parked there, so the pool's
    // room does not matter.
    if (pool.arena.top() != finished) [[unlikely]] return nullptr;
    Frame* caller = vm.frames.pop_waiting(*finished);
    // The marks stay as they are: the next taker of the pooled frame writes them.
    // The callee word's count goes back to the table whose live entry the call found (a table
    // the VM always has: the recycle's test for none folds away).
    const auto functions_of = [&vm]() -> values::FunctionCounts* { return &vm.functions(); };
    frame_park_pending(pool, finished, *caller, registry, functions_of, sp, no_blocks);
    return caller;
}

// leave_quiet_call() of a frame whose operand stack is known to be empty: the run form made its
// body-end group only where the verified depth leaves nothing below the result (make_run_code).
// `outermost` is set to whether the caller answered is the run's outermost frame (no caller
// below it), told by the depth's own decrement.
MORVEL_ALWAYS_INLINE Frame* leave_emptied_quiet_call(VM& vm, Frame* finished, bool& outermost) {
    FramePool& pool = vm.frame_pool;
    if (pool.arena.top() != finished) [[unlikely]] return nullptr;
    Frame* caller = vm.frames.pop_waiting(*finished, outermost);
    pool.arena.park_top_onto(*caller);
    return caller;
}

// leave_pending_call() of a frame with the quiet marks (kQuietReturnMarks), which owns no count
// and opened no block record: with its operand stack empty there is nothing to give back, and
// the frame is only parked, and no finalizer runs. Null when nothing was done (words left on its
// stack, for the general return to give back).
MORVEL_ALWAYS_INLINE Frame* leave_quiet_call(VM& vm, Frame* finished, values::Value* sp) {
    if (sp != finished->stack.base()) [[unlikely]] return nullptr;
    bool outermost;
    return leave_emptied_quiet_call(vm, finished, outermost);
}

// Return from the running frame, which has no handlers (the loop's Return took that road first)
// and whose stack top (the result popped) is `sp`: when a call started it from its caller, which
// waits on top of the frame stack, its record is still pending in the frame or the newest one
// written, and it holds only what a plain call leaves, the frame stays parked above the frame
// below it in the arena (FrameArena) and its caller, which runs next, is answered, its resume
// point (Frame::resume) set: the loop hands it the result. Null when nothing was done.
// `finished` is the running frame.
MORVEL_ALWAYS_INLINE Frame* leave_plain_call(VM& vm, Frame* finished,
                                             values::StructRegistry& registry, values::Value* sp) {
    // The common case in one compare: a frame a plain entry started, its record still pending,
    // with none of the rarer records, no handler and no result to discard, whatever code a tail
    // call's record names (kPlainReturnMarks).
    if (finished->marks.return_word() == kPlainReturnMarks) [[likely]] {
        return leave_pending_call(vm, finished, registry, sp);
    }
    // A frame that owns no count, from a Return or a counted result: its stack may hold words.
    if (finished->marks.return_word() == kQuietReturnMarks) [[likely]] {
        if (Frame* caller = leave_quiet_call(vm, finished, sp)) [[likely]] return caller;
        return leave_pending_call(vm, finished, registry, sp);
    }
    // Otherwise one flag stands for the rarer records (pattern bindings, a super proxy, caught
    // exceptions, a pending unwind, a result to discard or negate, the body of an ND call whose
    // return completes it), another for a caller with code waiting on the frame stack (not the
    // stop mark of a nested run).
    if (finished->marks.needs_full_return || !finished->marks.caller_waits) return nullptr;
    FramePool& pool = vm.frame_pool;
    if (pool.arena.top() != finished) [[unlikely]] return nullptr;
    // The frame's record is its own pending one, or the newest written one, which must name its
    // code or, after a tail call, the code the record named then (a caught error leaves a
    // callee's record above it: the general return sorts that out).
    CallRecords& records = vm.call_stack;
    Frame* caller;
    if (!finished->marks.record_pending) {
        if (!records.drop_newest_written_of(vm.frames, finished->code.get()) &&
            (!finished->marks.record_names_tail_code ||
             !records.drop_newest_written_of(vm.frames, finished->tail_record_code)))
            return nullptr;
        caller = vm.frames.pop_newest();
        // From the array (no caller waits), its ip written back: inside its code.
        caller->resume = caller->code->run_code() + caller->ip;
    } else {
        // Pending, so its caller still waits right below it, and the stack counts the record.
        caller = vm.frames.pop_waiting(*finished);
    }
    values::FunctionCounts* functions = &vm.functions();
    if (functions == nullptr) __builtin_unreachable();
    frame_park_plain(pool, finished, registry, functions, sp);
    return caller;
}

// The result of a plain return pushed on `caller`'s stack (the arena's top again), with the top
// read once; answers the new top. The top in memory stays where the call left it: the loop holds
// the running frame's top in its register and writes it back before any step that reads it.
MORVEL_ALWAYS_INLINE values::Value* push_returned(Frame& caller, values::Value result) {
    values::Value* top = caller.stack.top_ref();
    if (top == caller.stack.limit()) [[unlikely]] {
        caller.stack.grow(1);
        top = caller.stack.top_ref();
    }
    *top = result;
    return top + 1;
}

// Return from a frame a nested run started right above its base frame (returns_to_run_base),
// which has no handlers and whose stack top (the result popped) is `sp`, the loop's state saved:
// when the frame holds only what a plain call leaves, nothing is pending (no ND call, no record
// unwritten) and its record is the newest one, naming its code, the record is dropped and the
// frame stays parked above its base as the plain return parks it, leaving `current` empty: the loop
// then ends with the result for the run, which knows the base stayed in the frame stack. No
// instruction is dispatched. False when nothing was done.
inline bool leave_into_run_base(VM& vm, FramePtr& current, Frame* finished, values::StructRegistry& registry,
                                values::Value* sp) {
    FramePool& pool = vm.frame_pool;
    // No rarer record, no result to discard or negate (those set needs_full_return).
    if (finished->marks.word() != 0 || !vm.pending_nd_calls.empty()) [[unlikely]] return false;
    if (!frame_recycles_plainly<true>(pool, *finished)) [[unlikely]] return false;
    if (!vm.call_stack.drop_newest_written_of(vm.frames, finished->code.get())) [[unlikely]] return false;
    (void)current.release();
    // Parked for the next key, as the plain return parks its frame: the plain entries, which
    // may take it next, do not write the stop mark.
    finished->returns_to_run_base = false;
    frame_park_plain(pool, finished, registry, &vm.functions(), sp, true);
    return true;
}

}  // namespace morvel::vm::ops
