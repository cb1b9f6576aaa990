// Frame: one activation of a code object (locals, operand stack, instruction pointer and the
// records of blocks, handlers, caught exceptions and pattern bindings), the frame arena that
// holds the locals and operand stacks of a VM's frames in one array, and the frame pool through
// which finished frames are reused.
//
// An arena frame's locals are a window of the arena's array with its operand stack right after
// them; the frame above starts where the one below stopped pushing, so a call's arguments become
// the callee's first locals where they lie. A frame made on its own (frame_new) keeps arrays of
// its own instead. Every word a frame holds (stack, locals, saved block copies, pending pattern
// bindings) owns one count; frame_release gives them back against the running VM's struct
// registry. The frame itself never counts on destruction, so a frame is only ever let go through
// frame_release or after frame_release_values.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/value_stack.h"
#include "runtime/closure_scope.h"
#include "runtime/exception_info.h"
#include "runtime/value_counts.h"
#include "runtime/vm_error.h"
#include "values/function_counts.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <cstdlib>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__GNUC__)
#define MORVEL_FRAME_INLINE [[gnu::always_inline]] inline
#else
#define MORVEL_FRAME_INLINE inline
#endif

namespace morvel::vm {

// The locals from `first_slot` to the end as they were when the block was entered: the last
// `saved_count` words of the frame's saved_words (an inner block's after an outer one's), up
// to the last bound one. The unbound words past it are not kept: restoring one clears its
// slot, as the restore clears the slots past the words it kept.
struct BlockRecord {
    uint64_t first_slot = 0;
    uint64_t saved_count = 0;
};

struct HandlerRecord {
    uint64_t target = 0;       // instruction index of the handler code
    uint64_t stack_depth = 0;  // operand-stack length at set-up
    uint64_t block_depth = 0;  // block-stack length at set-up
    bool is_finally = false;
};

// An exception being handled: the record `except` clauses test, and where the error came from,
// for when the handler declines it and raises it again.
struct ActiveException {
    exceptions::ExceptionInfo record;
    ErrorOriginRef origin;
};

struct MatchBinding {
    uint64_t slot = 0;
    values::Value value;
};

// Operand stacks start with room for this many words.
inline constexpr std::size_t kInitialStackRoom = compiler::kUnverifiedStackRoom;

// The code a frame runs. A plain call of a function word borrows it: the function table entry
// named by the callee word, which the frame holds (Frame::function), keeps it alive while the
// frame runs, so a call costs no count traffic. Every other road hands the frame its own count.
class FrameCode {
public:
    FrameCode() = default;
    FrameCode(compiler::CodeRef owned) : owned_(std::move(owned)), code_(owned_.get()) {}
    FrameCode& operator=(compiler::CodeRef owned) {
        owned_ = std::move(owned);
        code_ = owned_.get();
        return *this;
    }
    void borrow(const compiler::CodeObject* code) {
        if (owned_) owned_ = compiler::CodeRef();
        code_ = code;
    }
    // borrow() for a frame in its reset state, which owns no code.
    void borrow_unowned(const compiler::CodeObject* code) { code_ = code; }
    void reset() { borrow(nullptr); }
    // Gives back an owned count, leaving the pointer for the next taker to overwrite (a
    // pooled frame's code is stale until then: see FramePool).
    void drop_owned() {
        if (owned_) [[unlikely]] owned_ = compiler::CodeRef();
    }

    const compiler::CodeObject* get() const { return code_; }
    const compiler::CodeObject& operator*() const { return *code_; }
    const compiler::CodeObject* operator->() const { return code_; }
    explicit operator bool() const { return code_ != nullptr; }
    // A counted reference for whoever keeps the code beyond the frame.
    compiler::CodeRef share() const { return compiler::CodeRef::share(code_); }

private:
    compiler::CodeRef owned_;
    const compiler::CodeObject* code_ = nullptr;
};

// The frame's closure, borrowed or owned on the same terms as its code. Code that keeps the
// closure beyond the frame (a new function's parent scope) takes a counted reference through
// the conversion.
class FrameClosure {
public:
    FrameClosure() = default;
    FrameClosure& operator=(ClosureRef owned) {
        owned_ = std::move(owned);
        scope_ = owned_.get();
        return *this;
    }
    void borrow(ClosureScope* scope) {
        if (owned_) owned_.reset();
        scope_ = scope;
    }
    // borrow() for a frame in its reset state, which owns no closure.
    void borrow_unowned(ClosureScope* scope) { scope_ = scope; }
    void reset() { borrow(nullptr); }
    // FrameCode::drop_owned() for the closure.
    void drop_owned() {
        if (owned_) [[unlikely]] owned_.reset();
    }

    ClosureScope* get() const { return scope_; }
    ClosureScope* operator->() const { return scope_; }
    explicit operator bool() const { return scope_ != nullptr; }
    operator ClosureRef() const {
        if (owned_ || scope_ == nullptr) return owned_;
        return scope_->shared_from_this();
    }

private:
    ClosureRef owned_;
    ClosureScope* scope_ = nullptr;
};

// A frame's locals: a window of its arena, or an array of its own for a frame made on its own.
// The window moves with the arena's array, so nothing keeps a pointer into it across a step that
// may push or start a frame.
class LocalWindow {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    values::Value* data() { return data_; }
    const values::Value* data() const { return data_; }
    values::Value& operator[](std::size_t i) { return data_[i]; }
    values::Value operator[](std::size_t i) const { return data_[i]; }
    values::Value* begin() { return data_; }
    values::Value* end() { return data_ + size_; }
    const values::Value* begin() const { return data_; }
    const values::Value* end() const { return data_ + size_; }
    operator std::span<values::Value>() { return {data_, size_}; }
    operator std::vector<values::Value>() const { return {begin(), end()}; }
    // Forgets the words (their counts are the caller's to give back).
    void clear() {
        size_ = 0;
        own_.clear();
    }

    // `count` unbound locals in the frame's own array.
    void assign_own(std::size_t count) {
        own_.assign(count, values::Value::unbound());
        data_ = own_.data();
        size_ = count;
    }
    // The own array grows to `count` locals, the new ones unbound.
    void resize_own(std::size_t count) {
        own_.resize(count, values::Value::unbound());
        data_ = own_.data();
        size_ = count;
    }
    void set_window(values::Value* data, std::size_t count) {
        if (own_.data() != nullptr) [[unlikely]] std::vector<values::Value>().swap(own_);
        data_ = data;
        size_ = count;
    }
    // set_window() for a window that owns no array (a pooled frame's: see FramePool).
    void set_window_unowned(values::Value* data, std::size_t count) {
        data_ = data;
        size_ = count;
    }
    // Frees the own array, room included.
    void drop_own() { std::vector<values::Value>().swap(own_); }
    void shift(std::ptrdiff_t delta) { data_ += delta; }

private:
    values::Value* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<values::Value> own_;
};

class FrameArena;

// The idle frames of a pool, linked through the frames themselves: putting one back and taking
// the last one are a few stores, with no array to grow.
class PooledFrames {
public:
    PooledFrames() = default;
    PooledFrames(const PooledFrames&) = delete;
    PooledFrames& operator=(const PooledFrames&) = delete;
    ~PooledFrames() { clear(); }

    std::size_t size() const { return size_; }
    bool empty() const { return last_ == nullptr; }
    MORVEL_FRAME_INLINE void push(Frame* frame);
    // The most recently pooled frame (the pool is not empty).
    MORVEL_FRAME_INLINE Frame* pop();
    // Frees every pooled frame.
    void clear();

private:
    Frame* last_ = nullptr;
    std::size_t size_ = 0;
};

// What a frame's return must know beyond its words, in one word: the return a plain call's
// frame takes compares all but the last at once (FrameMarks::return_word, kPlainReturnMarks),
// and the plain entries write the word whole.
struct FrameMarks {
    // Set by whatever gives the frame a record the plain return does not handle (pattern
    // bindings, a super proxy, a caught exception, a pending unwind, a result to discard or
    // negate, which are the frame's own fields), and cleared only when the frame is reset: the
    // plain return tests this one flag instead of each record.
    bool needs_full_return = false;
    // Set by the entries that start the frame from a running frame with code, which then waits
    // on top of VM::frames until this one returns: the plain return hands the result to it
    // without asking the frame stack.
    bool caller_waits = false;
    // The call record of the plain call that started the frame is not written yet (CallRecords).
    // Only the plain entries set it, on a pooled frame whose code and closure they borrow; the
    // plain tail call keeps it, borrowing the new code and closure too (record_names_tail_code),
    // and every other step that gives a running frame other code writes the pending records
    // first: while it is set, the frame's code and closure are borrowed. A call group sets it to
    // kRecordPendingOwningNothing where the frame owns no count at all: its arguments own none,
    // its callee word is borrowed, and its code binds no local (CodeObject::binds_no_local), so
    // its plain return has nothing to give back (kQuietReturnMarks). What gives such a frame a
    // count sets it back to kRecordPending (FrameMarks::owns_a_count). A value in this byte, not
    // a mark of its own, so that the plain return's one compare still tells the plain frames.
    uint8_t record_pending = 0;
    // Set by SetupExcept and SetupFinally, cleared by the PopHandler that leaves none (and with
    // the other marks): while it is clear the frame has no handler, so the plain return's one
    // compare also answers that no finally block waits for the Return. A handler an unwinding
    // took leaves it set, which sends the frame's return the longer way.
    bool handlers_open = false;
    // Unused: the marks fill the word they are written as.
    bool spare[3] = {};
    // Set by a tail call that gave the frame other code: the frame's record, pending or written,
    // names Frame::tail_record_code (the code first called there), not the running code. Read
    // only while set, so the code noted there is never cleared: every taker writes the marks.
    // Past the first four, so the plain return's compare leaves it out.
    bool record_names_tail_code = false;

    constexpr uint64_t word() const { return std::bit_cast<uint64_t>(*this); }
    // The four marks the plain return compares at once, one compare of 32 bits with an
    // immediate; record_names_tail_code is left out: a frame whose record is still pending
    // returns the same way whatever code its record names.
    constexpr uint32_t return_word() const { return static_cast<uint32_t>(word()); }
    // Every mark from one word: a store of an immediate, where the assignment of a constant
    // struct loaded it from memory first.
    void set_word(uint64_t word) { std::memcpy(static_cast<void*>(this), &word, sizeof word); }
    // The frame now owns a count (a claimed callee word): no longer a quiet frame.
    void owns_a_count();
};
static_assert(sizeof(FrameMarks) == sizeof(uint64_t), "the marks are written and compared as one word");

// The marks a plain call starts its frame with: no rarer record, its caller waiting, its record
// pending, no handler. Their return_word() is the common case of the plain return.
inline constexpr uint8_t kRecordPending = 1;
inline constexpr uint8_t kRecordPendingOwningNothing = 2;
inline constexpr FrameMarks kPlainCallMarks{.caller_waits = true, .record_pending = kRecordPending};
inline constexpr uint32_t kPlainReturnMarks = kPlainCallMarks.return_word();
// A plain call's marks for a frame that owns no count (FrameMarks::record_pending): its plain
// return, compared second, skips the release.
inline constexpr FrameMarks kQuietCallMarks{.caller_waits = true, .record_pending = kRecordPendingOwningNothing};
inline constexpr uint32_t kQuietReturnMarks = kQuietCallMarks.return_word();
static_assert(kPlainCallMarks.word() == compiler::kPlainCallMarksWord &&
                  kQuietCallMarks.word() == compiler::kQuietCallMarksWord,
              "the code's words for its call groups' frames (CodeObject::uncounted_call_marks)");
inline void FrameMarks::owns_a_count() {
    if (record_pending == kRecordPendingOwningNothing) record_pending = kRecordPending;
}
static_assert(offsetof(FrameMarks, handlers_open) < sizeof(uint32_t) &&
                  offsetof(FrameMarks, record_names_tail_code) >= sizeof(uint32_t),
              "the plain return's compare takes in the four marks and leaves out the tail call's note");

struct Frame {
    // What every call and return touches comes first, so a plain call stays in few cache lines.
    ValueStack stack;
    LocalWindow locals;
    uint64_t ip = 0;
    // Where a caller that waits in the frame stack's chain resumes: its plain call stores the
    // instruction after the call here instead of writing back `ip`, and the plain return starts
    // it from this one word. A settle writes `ip` from it (FrameStack::settle), so nothing but
    // the plain return and the pending records ever reads a chain frame's position.
    const compiler::Instruction* resume = nullptr;
    FrameCode code;
    FrameClosure closure;
    // The callee word of a plain call, moved off the caller's stack with its count: it keeps the
    // function table entry the frame borrows its code and closure from. A call group's callee,
    // read from a name that holds a count, is held without one, as its mark
    // (borrowed_callee_mark), which no release counts: the table hands the frame a count before
    // the entry's last other one could end it (frame_claim_borrowed). Nil otherwise.
    values::Value function = values::Value::nil();
    // The arena holding the windows (null: own arrays), and the frames placed below and above
    // this one in it.
    FrameArena* arena = nullptr;
    Frame* below = nullptr;
    Frame* above = nullptr;
    FrameMarks marks;
    // The caller receives the truth of the result negated (`!=` served by `op ==`), or none at
    // all (a struct's initializer): each only with marks.needs_full_return.
    bool negate_result = false;
    bool discard_result = false;
    // Started by a nested run right above its base frame, the stop mark (NestedRuns): the
    // Return hands the result to the run without the general return (ops::leave_into_run_base).
    bool returns_to_run_base = false;
    std::vector<BlockRecord> block_stack;
    // The words the block records saved, one count each, the innermost block's last. Emptied,
    // never freed, when the frame is given back: a pooled frame keeps the room, so entering a
    // block allocates only while the frame's deepest saving grows.
    std::vector<values::Value> saved_words;
    std::vector<HandlerRecord> handler_stack;
    // The records below are rare; setting any of them sets needs_full_return.
    std::optional<std::vector<MatchBinding>> match_bindings;
    PyObject* super_proxy = nullptr;  // owned reference
    std::vector<ActiveException> exception_stack;
    // What the end of the running finally block resumes: Return (its value waits on the operand
    // stack), Break, Continue, or the error to raise again.
    std::optional<VMError> pending_unwind;
    // While marks.record_names_tail_code is set: the code the frame's own record names, the code
    // first called there before a tail call gave the frame other code. A pending record is
    // written naming it (VM::retired_code keeps it alive), and the plain return takes a written
    // record naming it as it takes one naming the running code.
    const compiler::CodeObject* tail_record_code = nullptr;
    // The frame pooled before this one, while this one is in a pool.
    Frame* next_pooled = nullptr;

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();
};

using FramePtr = std::unique_ptr<Frame>;

MORVEL_FRAME_INLINE void PooledFrames::push(Frame* frame) {
    frame->next_pooled = last_;
    last_ = frame;
    ++size_;
}

MORVEL_FRAME_INLINE Frame* PooledFrames::pop() {
    Frame* frame = last_;
    last_ = frame->next_pooled;
    frame->next_pooled = nullptr;
    --size_;
    return frame;
}

// Frees a frame that is neither placed nor pooled. Its arena mark is stale (a pooled or parked
// frame keeps one): its destruction must not take it out of the arena.
MORVEL_FRAME_INLINE void frame_delete_unplaced(Frame* frame) {
    frame->arena = nullptr;
    delete frame;
}

// An unplaced frame back to `idle` while it holds fewer than `limit`, freed otherwise.
MORVEL_FRAME_INLINE void frame_pool_or_delete(PooledFrames& idle, uint64_t limit, Frame* frame) {
    if (idle.size() < limit) [[likely]] {
        idle.push(frame);  // with its arena mark, as every pooled frame
    } else {
        frame_delete_unplaced(frame);
    }
}

// The one array of a VM's arena frames. Frames are placed on top (their locals start at or after
// the top frame's stack top) and removed in any order; the top frame's stack reaches to the end
// of the array, every other one to the start of the frame above, except a plain call's caller
// (place_callee_above): pushing nothing while it waits, it keeps the array's end as its limit,
// so neither the call nor the return writes it. Growing moves the array and re-bases every
// placed frame's windows, such a limit to the new end.
//
// Above the top frame (its `above`) the frames a plain return finished stay linked as they were,
// parked: a chain through `above`, each one's `below` the frame under it, holding no counts, no
// records and no arrays of their own, their windows and other fields stale as a pooled frame's
// (FramePool), their arena mark set. The next plain call from the top frame takes the first of
// them with its links already right (frame_take_above), so a loop's calls and a recursion's
// returns skip the pool. Nothing placed is ever above a parked frame, and no reader of the placed
// frames (removal, the pending records) walks past the top; placing or removing a top frame
// keeps the chain right above the new top, and when the last placed frame leaves, the chain goes
// to the pool (within its limit, the rest freed).
//
// A parked frame's stack limit is the array's end, which the plain entries' placement leaves
// (place_plain_callee): a frame is parked as the top, whose limit is the end; growth moves the
// parked frames' limits to the new end; a frame linked above the top from the pool gets it there
// (frame_take_above). A frame is the top with another limit only after a push below the top or
// an out-of-order removal shortened it while it waited; those mark the frame above it for the
// full return (needs_full_return), which writes the limit back as it makes the frame the top.
class FrameArena {
public:
    FrameArena() = default;
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;
    ~FrameArena() {
        free_parked();
        std::free(base_);
    }
    // Where parked frames go when nothing is placed any more (the pool that owns the arena).
    void park_into(PooledFrames& idle, const uint64_t& limit) {
        idle_ = &idle;
        idle_limit_ = &limit;
    }

    Frame* top() const { return top_; }
    // Where a placed frame's words start, in words from the array's start: growing the array
    // keeps it.
    std::size_t offset_of(const Frame& frame) const {
        return static_cast<std::size_t>(frame.locals.data() - base_);
    }
    std::size_t offset_of(const values::Value* at) const { return static_cast<std::size_t>(at - base_); }
    // The same in bytes, which a compare needs no shift for (FunctionEntry::borrow_floor).
    std::size_t byte_offset_of(const values::Value* at) const {
        return reinterpret_cast<std::uintptr_t>(at) - reinterpret_cast<std::uintptr_t>(base_);
    }
    // Where the next frame's locals go: above the top frame's stack, or the array's start.
    values::Value* free_start() const { return top_ != nullptr ? top_->stack.end() : base_; }
    std::size_t capacity() const { return static_cast<std::size_t>(end_ - base_); }
    values::Value* end() const { return end_; }

    // Makes [at, at + words) part of the array (at from free_start() or inside the top frame's
    // stack) and answers `at` after any move.
    values::Value* reserve_from(values::Value* at, std::size_t words) {
        if (holds(at, words)) [[likely]] return at;
        return grow_for(at, words);
    }
    // Whether [at, at + words) lies inside the array, for `at` as reserve_from() takes it: one
    // add and one compare, where the words between `at` and the end took a shift more.
    bool holds(const values::Value* at, std::size_t words) const {
        return reinterpret_cast<std::uintptr_t>(at) + words * sizeof(values::Value) <=
               reinterpret_cast<std::uintptr_t>(end_);
    }
    // Puts `frame` on top with `count` locals at `at` (reserved with room for its stack after
    // them): the first `given` already hold words, the rest become unbound.
    void place(Frame& frame, values::Value* at, std::size_t count, std::size_t given) {
        frame.locals.set_window(at, count);
        frame.stack.attach(frame, at + count, end_);
        link_top(frame, at, count, given);
    }
    // place() for a frame taken from the pool, which owns no arrays to free.
    MORVEL_FRAME_INLINE void place_pooled(Frame& frame, values::Value* at, std::size_t count, std::size_t given) {
        frame.locals.set_window_unowned(at, count);
        frame.stack.attach_unowned(frame, at + count, end_);
        link_top(frame, at, count, given);
    }
    // place_pooled() above `below`, the arena's top (a plain call's caller), of a frame taken by
    // frame_take_for_plain_call, whose arena mark and stack already name this arena (FramePool):
    // no test for an empty arena.
    // `frame` is linked above `below` already (take_parked_above), so only its windows are
    // written.
    MORVEL_FRAME_INLINE void place_pooled_above(Frame& below, Frame& frame, values::Value* at, std::size_t count,
                                                std::size_t given) {
        place_callee_above(frame, at, count, given);
        below.stack.set_window(below.stack.base(), below.stack.end(), at);
    }
    // place_pooled_above() for the plain entries, whose caller (the arena's top) waits right
    // below and pushes nothing until the callee's plain return makes it the top again: its
    // stack keeps the array's end as its limit (FrameArena), so neither the call nor the return
    // writes it.
    MORVEL_FRAME_INLINE void place_callee_above(Frame& frame, values::Value* at, std::size_t count,
                                                std::size_t given) {
        frame.locals.set_window_unowned(at, count);
        frame.stack.set_window(at + count, at + count, end_);
        for (std::size_t i = given; i < count; ++i) at[i] = values::Value::unbound();
        top_ = &frame;
    }
    // place_callee_above() for the plain entries' callee, which the dispatch loop starts from its
    // registers (START_CALLEE): its stack's top is left stale, as a running frame's is between
    // two SAVEs, which write it back before anything reads it (a growth before then moves the
    // stale top by number: grow_for).
    // Its limit is a parked frame's, the array's end (FrameArena), and stays unwritten too.
    // `fills`: false where the caller knows that `count` is `given`, so no test is made.
    MORVEL_FRAME_INLINE void place_plain_callee(Frame& frame, values::Value* at, std::size_t count,
                                                std::size_t given, bool fills = true) {
        frame.locals.set_window_unowned(at, count);
        frame.stack.set_base(at + count);
        if (fills) {
            for (std::size_t i = given; i < count; ++i) at[i] = values::Value::unbound();
        }
        top_ = &frame;
    }
    // The first parked frame above `top`, the arena's top (a plain call's caller), or null.
    static Frame* parked_above(const Frame& top) { return top.above; }
    // `frame`, taken from the pool or new, becomes the first parked frame above `top` (the
    // arena's top), the chain that was there going on above it.
    MORVEL_FRAME_INLINE void link_parked_above(Frame& top, Frame& frame) {
        Frame* chain = top.above;
        frame.below = &top;
        frame.above = chain;
        if (chain != nullptr) chain->below = &frame;
        top.above = &frame;
    }
    // The plain return: the top frame, whose words were given back, stays linked where it is,
    // parked, and the frame below it is the top again (with none, it goes to the pool).
    MORVEL_FRAME_INLINE void park_top(Frame& frame) {
        Frame* below = frame.below;
        top_ = below;
        if (below != nullptr) [[likely]] {
            below->stack.set_window(below->stack.base(), below->stack.end(), end_);
        } else {
            pool_parked_from(frame);
        }
    }
    // park_top() of a frame a plain entry placed right above `below`, its caller: `below` is
    // known, so nothing reads the frame's link or tests for a frame below it, and its stack's
    // limit is still the array's end (place_callee_above).
    MORVEL_FRAME_INLINE void park_top_onto(Frame& below) { top_ = &below; }
    // The parked frames above the top, for tests.
    std::size_t parked_count() const;
    // Keeps the first `keep` parked frames; the rest go to the pool within its limit or are
    // freed, so a deep recursion that returned holds no more frames than a shallow one.
    void trim_parked(std::size_t keep);
    // The placed frame's missing locals unbound (not a stored None), the frame linked on top.
    // The parked frames go on above it.
    MORVEL_FRAME_INLINE void link_top(Frame& frame, values::Value* at, std::size_t count, std::size_t given) {
        values::Value* locals = at;
        for (std::size_t i = given; i < count; ++i) locals[i] = values::Value::unbound();
        frame.arena = this;
        frame.below = top_;
        Frame* parked = nullptr;
        if (top_ != nullptr) {
            parked = top_->above;
            top_->above = &frame;
            top_->stack.set_window(top_->stack.base(), top_->stack.end(), at);
        }
        frame.above = parked;
        if (parked != nullptr) parked->below = &frame;
        top_ = &frame;
    }
    // Takes `frame` out; its words are no longer its.
    void remove(Frame& frame);
    // remove() for the top frame. Forced inline: the dispatch loop is past GCC's growth limits.
    MORVEL_FRAME_INLINE void remove_top(Frame& frame) {
        lower_parked(frame);
        frame.arena = nullptr;
        frame.below = nullptr;
        frame.locals.set_window(nullptr, 0);
        frame.stack.set_window(nullptr, nullptr, nullptr);
    }
    // remove_top() for a frame going back to the pool: its windows, links and arena mark are
    // left as they are (stale), since the next placement sets them all (FramePool).
    MORVEL_FRAME_INLINE void remove_top_for_pool(Frame& frame) { lower_parked(frame); }
    // The frame's locals grow to `count`, the new ones unbound, its stack words moving up behind them.
    void grow_locals(Frame& frame, std::size_t count);
    // Room for `more` words above the frame's stack top: the array grows, frames above it move.
    void make_room(Frame& frame, std::size_t more);
    // The top frame's locals become `count` words (the first `given` already set from the start
    // of its window, the rest unbound) with an empty stack and room for `room` words after them.
    // Inline: the plain tail call runs it in the dispatch loop.
    MORVEL_FRAME_INLINE void reshape_top(Frame& frame, std::size_t count, std::size_t given, std::size_t room) {
        values::Value* at = reserve_from(frame.locals.data(), count + room);
        for (std::size_t i = given; i < count; ++i) at[i] = values::Value::unbound();
        frame.locals.set_window(at, count);
        frame.stack.set_window(at + count, at + count, end_);
    }

private:
    values::Value* grow_for(values::Value* at, std::size_t words);
    // The top `frame` leaves: the frame below it is the top, the parked frames above `frame`
    // go on right above that one.
    MORVEL_FRAME_INLINE void lower_parked(Frame& frame) {
        // Through locals: a store through `top_` might otherwise stand for a store to it.
        Frame* below = frame.below;
        Frame* parked = frame.above;
        top_ = below;
        if (below != nullptr) {
            below->above = parked;
            below->stack.set_window(below->stack.base(), below->stack.end(), end_);
            if (parked != nullptr) parked->below = below;
        } else if (parked != nullptr) {
            pool_parked(parked);
        }
    }
    // The chain from `first` up goes to the pool, within its limit; the rest are freed.
    void pool_parked(Frame* first);
    // pool_parked() of the arena `first` is marked with, out of line: the plain return, which
    // inlines park_top(), then keeps no pointer to the arena for this rare road (GCC kept one
    // in a stack slot, a store on every return).
    [[gnu::noinline, gnu::cold]] static void pool_parked_from(Frame& first);
    // Frees the parked frames (the arena's end).
    void free_parked();

    values::Value* base_ = nullptr;
    values::Value* end_ = nullptr;
    Frame* top_ = nullptr;
    PooledFrames* idle_ = nullptr;
    const uint64_t* idle_limit_ = nullptr;
};

// Whether a local of `frame` holds a value a closure made there captures: a function frame's
// stored None does, and only a local no store reached does not (its own name, a function bound
// later in the block); a module frame's locals mirror the name map, where nil means absent.
inline bool local_holds_value(const Frame& frame, values::Value local) {
    return frame.closure ? !local.is_unfilled() : !local.is_unset();
}

// Stack words a frame of `code` gets room for on entry: the verifier's depth where it is known.
inline std::size_t frame_stack_room(const compiler::CodeObject& code) {
    return static_cast<std::size_t>(code.stack_room());
}

// Idle frames, reused last released first. A pooled frame holds no counts, no records and no
// arrays of its own (its windows are in the arena or empty), and owns no code or closure. What
// every taker writes anyway is left from its last use (stale): the ip, the code and closure
// pointers, the callee word, the marks, the windows and the arena links. frame_take_pooled and
// frame_from_pool write their reset values; the plain entries (frame_take_for_plain_call) write
// their own, so the plain return does not store what the next call overwrites. Its arena mark
// names the pool's arena and its stack is an arena window (frame_mark_pooled), as the plain
// entries' placement takes for given; frame_take_pooled clears the mark, and PooledFrames
// clears it before freeing a frame (a frame's destruction removes a marked frame from its arena).
struct FramePool {
    PooledFrames frames;
    uint64_t limit = 64;
    // Where pooled frames are placed while they run.
    FrameArena arena;

    FramePool() { arena.park_into(frames, limit); }

    // Back into the pool (the caller checked there is room below `limit`).
    MORVEL_FRAME_INLINE void put(Frame* frame) { frames.push(frame); }
};

// The arena mark and the stack's window kind every pooled frame carries (FramePool), for a
// frame not in the arena with no arrays of its own.
inline void frame_mark_pooled(FramePool& pool, Frame& frame) {
    frame.arena = &pool.arena;
    frame.stack.mark_in_arena(frame);
}

// A frame for `code` with arrays of its own: nlocals unbound locals, an empty stack with room for 32
// words, ip 0.
FramePtr frame_new(compiler::CodeRef code);

// A frame for `code` placed on top of the pool's arena (nlocals unbound locals, an empty stack with
// room for its depth), reusing the first frame parked above the arena's top when there is one
// (FrameArena), else the most recently pooled frame.
FramePtr frame_from_pool(FramePool& pool, compiler::CodeRef code);

// A frame placed on top of the pool's arena with `count` locals at `at` (reserved there with
// room for its stack), the first `given` already holding words and the rest made unbound: the
// first frame parked above the arena's top when there is one (FrameArena), else the most
// recently pooled frame or a new one; ip 0, no code, closure, callee word or marks. Owned by
// the caller.
Frame* frame_take_placed(FramePool& pool, values::Value* at, std::size_t count, std::size_t given);
// frame_take_placed() with unbound locals for `code` (none for null) and room for its stack,
// above the top frame's stack.
Frame* frame_take_on_top(FramePool& pool, const compiler::CodeObject* code);

// Places a frame not in any arena on top of the pool's arena with unbound locals for `code` (none
// for null) and room for its stack.
void frame_place(FramePool& pool, Frame& frame, const compiler::CodeObject* code);

// The running frame's locals become unbound locals for `code`, its stack empty: reshaped in place on
// top of its arena, placed on top of the pool's arena when it is elsewhere in it, in its own
// array otherwise. Their counts were given back before.
void frame_reset_locals(FramePool& pool, Frame& frame, const compiler::CodeObject& code);

// The frame's locals grow to `count` words, the new ones unbound (a store to a slot past them).
void frame_extend_locals(Frame& frame, std::size_t count);

// Gives back the counts of the frame's stack, locals, saved blocks and pattern bindings and
// empties them. A broken word is skipped (the rest are still given back).
void frame_release_values(Frame& frame, values::StructRegistry& registry);

// frame_release_values, then the frame goes back to the pool in its reset state, or is freed
// when the pool already holds `limit` frames.
void frame_release(FramePool& pool, FramePtr frame, values::StructRegistry& registry);
// The same for a frame held by raw pointer (taken from a FramePtr or frame_take_pooled).
void frame_recycle_general(FramePool& pool, Frame* frame, values::StructRegistry& registry);
// Whether the frame holds only what a plain call leaves: words in one run of the arena (locals,
// then the stack), the callee word and plain block records, and the pool has room for it.
// The caller may know the frame has no handlers already (the dispatch loop's Return tests that
// first).
template <bool kHandlersKnownEmpty = false>
inline bool frame_recycles_plainly(const FramePool& pool, const Frame& frame) {
    return frame.arena == &pool.arena && pool.arena.top() == &frame && !frame.match_bindings &&
           frame.super_proxy == nullptr && (kHandlersKnownEmpty || frame.handler_stack.empty()) &&
           frame.exception_stack.empty() && !frame.pending_unwind && pool.frames.size() < pool.limit;
}
// Tag bits 2 and 3: every counted tag sets one of them, and a word with both clear is a double
// or an int, bool, nil or symbol, which owns no count (a double may set them too: is_counted
// then decides).
inline constexpr uint64_t kMaybeCountedBits = uint64_t{0xC} << values::layout::kTagShift;
static_assert((values::layout::tag_bits(values::Tag::PyObject) & kMaybeCountedBits) != 0 &&
                  (values::layout::tag_bits(values::Tag::Struct) & kMaybeCountedBits) != 0 &&
                  (values::layout::tag_bits(values::Tag::BigInt) & kMaybeCountedBits) != 0 &&
                  (values::layout::tag_bits(values::Tag::Function) & kMaybeCountedBits) != 0 &&
                  (values::layout::tag_bits(values::Tag::Complex) & kMaybeCountedBits) != 0 &&
                  (values::layout::tag_bits(values::Tag::Symbol) & kMaybeCountedBits) == 0 &&
                  (values::layout::kUnbound & kMaybeCountedBits) == 0,
              "the counted tags, and only they among the boxed ones in use, set tag bit 2 or 3");
using values::borrowed_callee_mark;
static_assert((borrowed_callee_mark(values::Value::function(1, 1)).bits & kMaybeCountedBits) == 0 &&
                  borrowed_callee_mark(values::Value::function(1, 1)).has_tag(values::Tag::Symbol),
              "a borrowed callee's mark owns no count");
// FrameBorrowers::claim of a VM's arena (`arena`): each placed frame from arena byte offset `floor`
// up holding the mark of `word` holds the word itself from now on, with the count the table
// adds for it; answers how many.
uint32_t frame_claim_borrowed(const void* arena, values::Value word, std::size_t floor);

// Gives back the copies the frame's block records saved and empties the records. Out of line:
// the plain release only tests for records, and keeps no register for this road.
[[gnu::cold]] [[gnu::noinline]] void frame_discard_blocks(Frame& frame, values::StructRegistry& registry);
// Gives back the copies the frame's innermost block record saved and drops the record (an
// unwind past the block).
void frame_discard_innermost_block(Frame& frame, values::StructRegistry& registry);
// Whether the word sets one of kMaybeCountedBits, read from the word's upper half, where the
// tag lies: the test takes its bits as an immediate and needs no register for them.
inline bool may_be_counted(const values::Value* word) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t upper;
        std::memcpy(&upper, reinterpret_cast<const char*>(word) + sizeof(uint32_t), sizeof upper);
        return (upper & static_cast<uint32_t>(kMaybeCountedBits >> 32)) != 0;
    } else {
        return (word->bits & kMaybeCountedBits) != 0;
    }
}
static_assert(kMaybeCountedBits >> 32 << 32 == kMaybeCountedBits, "the two tag bits lie in the upper half");
// may_be_counted() of a word just stored at `word`, tested there in memory: GCC tests the register
// it stored instead, a copy and a shift more, or keeps the address of the word it was read from.
inline bool stored_may_be_counted(const values::Value* word) {
#if defined(__GNUC__) && defined(__x86_64__)
    bool maybe;
    asm("testl %[bits], 4(%[at])"
        : "=@ccnz"(maybe)
        : [at] "r"(word), [bits] "i"(static_cast<uint32_t>(kMaybeCountedBits >> 32)), "m"(*word));
    return maybe;
#else
    return may_be_counted(word);
#endif
}
// What the caller of frame_release_plain knows of the frame, each fact a test it need not make.
struct PlainReleaseFacts {
    // The caller (the plain return) leaves the marks to the next taker.
    bool marks_left = false;
    // The frame's words are mostly counted ones (a key's item handed from the host), for which
    // the test of the tag bits before is_counted would be one test more.
    bool words_counted_often = false;
    // The frame owns neither its code nor its closure (its record is pending:
    // FrameMarks::record_pending).
    bool code_borrowed = false;
    // No block record is open (the group that ended the body found none).
    bool no_blocks = false;
};
// frame_recycle for a frame that recycles plainly. Inlined with everything it runs: the dispatch
// loop's Return runs it. `functions`, when given, is the VM's function table, in which every road
// that sets a frame's callee word found the word's entry live and moved one of its counts into
// the frame: the count goes back there with no thread-local lookup and no test of the slot.
// `words_end` is the frame's stack top (the return holds it in a register, not in the frame).
// `functions_of()` answers the table, asked only for a callee word that may own a count: read
// before the words' loop, the table's address was kept in a stack slot across it.
template <class FunctionsOf>
MORVEL_FRAME_INLINE void frame_release_plain_with(Frame* frame, values::StructRegistry& registry,
                                                  FunctionsOf functions_of, values::Value* words_end,
                                                  PlainReleaseFacts facts) {
    if (facts.words_counted_often) {
        for (values::Value* word = frame->locals.data(); word != words_end; ++word) {
            if (word->is_counted()) [[unlikely]] (void)vm_value_release(registry, *word);
        }
    } else {
        // A byte offset from the words' end counted up to zero, first word first: the
        // subtraction and the step's add set the flags the branches read, with no compare.
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(words_end);
        // First against two tag bits alone (the upper half against an immediate): ints, nil,
        // bools and symbols never reach is_counted's subtraction and compares.
        const auto release_word = [&](std::uintptr_t at) {
            const values::Value* word = reinterpret_cast<const values::Value*>(end + at);
            if (may_be_counted(word)) [[unlikely]] {
#if defined(__GNUC__)
                // Read again here, so that the test above reads memory and keeps no register.
                asm volatile("" ::: "memory");
#endif
                if (word->is_counted()) (void)vm_value_release(registry, *word);
            }
        };
        for (std::uintptr_t at = reinterpret_cast<std::uintptr_t>(frame->locals.data()) - end; at != 0;
             at += sizeof(values::Value))
            release_word(at);
    }
    if (!facts.no_blocks && !frame->block_stack.empty()) [[unlikely]] frame_discard_blocks(*frame, registry);
    // Nil and a borrowed callee's mark first, against the two tag bits (in memory, as the words'
    // test); then a function word: the plain call's callee, and the only kind a plain call
    // leaves. The word itself stays, stale, for the next taker to overwrite.
    if (may_be_counted(&frame->function)) {
        const values::Value callee = frame->function;
        values::FunctionCounts* functions = functions_of();
        if (functions != nullptr && callee.has_tag(values::Tag::Function)) [[likely]] {
            values::function_release_held(*functions, callee);
        } else if (callee.is_counted()) {
            (void)vm_value_release(registry, callee);
        }
    }
    // The ip and the code and closure pointers stay too; only what the frame owns goes.
    if (!facts.code_borrowed) {
        frame->code.drop_owned();
        frame->closure.drop_owned();
    }
    // Each mark by itself: GCC merges the stores, where a store of the whole struct kept a
    // pointer to it in a register across the return. The plain return leaves them: every
    // taker writes them, and a negated result always comes with needs_full_return, which the
    // plain return found unset, so negate_result is already false there; a frame over a nested
    // run's base never takes the plain return (its caller does not wait).
    if (!facts.marks_left) {
        frame->marks.needs_full_return = false;
        frame->marks.caller_waits = false;
        frame->marks.record_pending = false;
        frame->marks.handlers_open = false;
        frame->marks.record_names_tail_code = false;
        frame->negate_result = false;
        frame->discard_result = false;
        frame->returns_to_run_base = false;
    }
}
// frame_release_plain_with() of a table known at the call (`functions`, or null).
MORVEL_FRAME_INLINE void frame_release_plain(Frame* frame, values::StructRegistry& registry,
                                             values::FunctionCounts* functions, values::Value* words_end,
                                             PlainReleaseFacts facts) {
    frame_release_plain_with(frame, registry, [functions] { return functions; }, words_end, facts);
}
MORVEL_FRAME_INLINE void frame_recycle_plain(FramePool& pool, Frame* frame, values::StructRegistry& registry,
                                             values::FunctionCounts* functions, values::Value* words_end,
                                             bool marks_left = false) {
    frame_release_plain(frame, registry, functions, words_end, {.marks_left = marks_left});
    pool.arena.remove_top_for_pool(*frame);
    // The frames parked above it went to the pool first if the arena emptied, and may have
    // taken the room frame_recycles_plainly found.
    frame_pool_or_delete(pool.frames, pool.limit, frame);
}
// frame_recycle_plain() for the plain return: the frame stays parked above the one below it
// (FrameArena) for the next plain call from there, its marks left to that taker. Unlike the
// pool, the parked frames have no limit of their own: there are never more of them than the
// deepest run of placed frames.
MORVEL_FRAME_INLINE void frame_park_plain(FramePool& pool, Frame* frame, values::StructRegistry& registry,
                                          values::FunctionCounts* functions, values::Value* words_end,
                                          bool words_counted_often = false) {
    frame_release_plain(frame, registry, functions, words_end,
                        {.marks_left = true, .words_counted_often = words_counted_often});
    pool.arena.park_top(*frame);
}
// frame_park_plain() for the plain return of a frame with the plain call's marks
// (kPlainReturnMarks): its record is pending, so it borrows its code and closure, and a plain
// entry placed it right above `caller`, which it returns to. `no_blocks`: the loop found no block
// record open. `functions_of` as for frame_release_plain_with().
template <class FunctionsOf>
MORVEL_FRAME_INLINE void frame_park_pending(FramePool& pool, Frame* frame, Frame& caller,
                                            values::StructRegistry& registry, FunctionsOf functions_of,
                                            values::Value* words_end, bool no_blocks) {
    frame_release_plain_with(frame, registry, functions_of, words_end,
                             {.marks_left = true, .code_borrowed = true, .no_blocks = no_blocks});
    pool.arena.park_top_onto(caller);
}
inline void frame_recycle(FramePool& pool, Frame* frame, values::StructRegistry& registry) {
    if (frame_recycles_plainly(pool, *frame)) [[likely]] {
        frame_recycle_plain(pool, frame, registry, nullptr, frame->stack.end());
        return;
    }
    frame_recycle_general(pool, frame, registry);
}

// A pooled or parked frame's stale fields (FramePool) but its arena mark at their reset
// values: ip 0, no code, closure, callee word or marks.
MORVEL_FRAME_INLINE void frame_forget_last_run(Frame& frame) {
    frame.ip = 0;
    frame.code.borrow_unowned(nullptr);
    frame.closure.borrow_unowned(nullptr);
    frame.function = values::Value::nil();
    frame.marks = FrameMarks{};
}

// frame_forget_last_run(), the arena mark cleared too.
MORVEL_FRAME_INLINE void frame_forget_last_use(Frame& frame) {
    frame_forget_last_run(frame);
    frame.arena = nullptr;
}

// The pooled frame for a call that places it itself: not in the arena, its records empty, ip 0,
// no code, closure, callee word or marks (a new frame when the pool is empty). Owned by the
// caller.
MORVEL_FRAME_INLINE Frame* frame_take_pooled(FramePool& pool) {
    if (pool.frames.empty()) [[unlikely]] return new Frame();
    Frame* frame = pool.frames.pop();
    frame_forget_last_use(*frame);
    return frame;
}

// frame_take_pooled() for the plain entries, which write the stale fields themselves (the code,
// closure, callee word and marks; the ip, unless the dispatch loop starts the frame from its
// registers and so writes the ip back before anything reads it) along with the windows and
// links; its arena mark is set.
MORVEL_FRAME_INLINE Frame* frame_take_for_plain_call(FramePool& pool) {
    if (pool.frames.empty()) [[unlikely]] {
        Frame* frame = new Frame();
        frame_mark_pooled(pool, *frame);
        return frame;
    }
    return pool.frames.pop();
}

// The plain entries' frame for a call from `caller`, the arena's top: the first frame parked
// above it, linked there already, or one from the pool linked there (FrameArena). Its stale
// fields are the taker's to write, as for frame_take_for_plain_call.
// The road of frame_take_above with no frame parked there, out of line: inlined, the callers'
// values it keeps across the allocation were moved to other registers on every call.
[[gnu::cold, gnu::noinline]] inline Frame* frame_take_unparked_above(FramePool& pool, Frame& caller) {
    Frame* frame = frame_take_for_plain_call(pool);
    pool.arena.link_parked_above(caller, *frame);
    // A parked frame's limit (FrameArena), which a pooled one may have lost to a growth.
    frame->stack.set_limit(pool.arena.end());
    return frame;
}
MORVEL_FRAME_INLINE Frame* frame_take_above(FramePool& pool, Frame& caller) {
    if (Frame* parked = FrameArena::parked_above(caller)) [[likely]] return parked;
    return frame_take_unparked_above(pool, caller);
}

}  // namespace morvel::vm
