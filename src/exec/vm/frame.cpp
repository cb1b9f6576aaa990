// Making, placing, reusing and releasing frames, and the frame arena's growth.
#include "exec/vm/frame.h"

#include "python/deferred_decref.h"
#include "runtime/value_counts.h"

#include <cstring>
#include <utility>

namespace morvel::vm {

Frame::~Frame() {
    if (arena != nullptr) arena->remove(*this);
    if (super_proxy != nullptr) py::decref_or_defer(super_proxy);
}

void arena_make_room(Frame& frame, std::size_t more) { frame.arena->make_room(frame, more); }

uint32_t frame_claim_borrowed(const void* arena, values::Value word, std::size_t floor) {
    // Only the plain call groups borrow, and only on frames they place: the placed ones are the
    // chain below the top (a frame being given back is still among them), each starting higher
    // in the array than the one below it. A placed frame only ever moves up, so each borrower
    // starts at or above the offset its call noted, and the walk stops below the lowest.
    const auto& frames = *static_cast<const FrameArena*>(arena);
    const uint64_t mark = borrowed_callee_mark(word).bits;
    uint32_t claimed = 0;
    for (Frame* frame = frames.top(); frame != nullptr && frames.byte_offset_of(frame->locals.data()) >= floor; frame = frame->below) {
        if (frame->function.bits == mark) {
            frame->function = word;
            // The word its return gives back now owns a count.
            frame->marks.owns_a_count();
            ++claimed;
        }
    }
    return claimed;
}

values::Value* FrameArena::grow_for(values::Value* at, std::size_t words) {
    const std::size_t offset = static_cast<std::size_t>(at - base_);
    const std::size_t wanted = offset + words;
    std::size_t room = capacity() < 1024 ? 1024 : capacity() * 2;
    while (room < wanted) room *= 2;
    auto* grown = static_cast<values::Value*>(std::malloc(room * sizeof(values::Value)));
    if (grown == nullptr) std::abort();
    values::Value* old = base_;
    if (old != nullptr) std::memcpy(grown, old, capacity() * sizeof(values::Value));
    // Every placed frame's windows move with the words, by offset from the old start.
    auto moved = [&](values::Value* p) { return grown + (p - old); };
    for (Frame* frame = top_; frame != nullptr; frame = frame->below) {
        values::Value* stack_base = frame->stack.base();
        // The running frame's top may be stale, from a use of the frame before it was placed
        // (place_plain_callee): moved by number, it stays as meaningless until written back.
        values::Value* stack_top = frame == top_ ? reinterpret_cast<values::Value*>(
                                                       reinterpret_cast<std::uintptr_t>(frame->stack.end()) -
                                                       reinterpret_cast<std::uintptr_t>(old) +
                                                       reinterpret_cast<std::uintptr_t>(grown))
                                                 : moved(frame->stack.end());
        // A waiting frame's limit is the array's end (FrameArena); no frame above starts there,
        // every placement reserving at least its stack's room.
        values::Value* stack_end =
            frame == top_ || frame->stack.limit() == end_ ? grown + room : moved(frame->stack.limit());
        frame->stack.set_window(moved(stack_base), stack_top, stack_end);
        frame->locals.set_window(moved(frame->locals.data()), frame->locals.size());
    }
    // The parked frames' limits are the array's end (FrameArena); nothing else of theirs is read.
    if (top_ != nullptr) {
        for (Frame* parked = top_->above; parked != nullptr; parked = parked->above) parked->stack.set_limit(grown + room);
    }
    std::free(old);
    base_ = grown;
    end_ = grown + room;
    return grown + offset;
}

void FrameArena::remove(Frame& frame) {
    if (top_ == &frame) {
        lower_parked(frame);
    } else {
        // Out of order (a frame released while frames above it stay): the gap becomes room of
        // the frame below.
        Frame* above = frame.above;
        above->below = frame.below;
        if (frame.below != nullptr) {
            frame.below->above = above;
            frame.below->stack.set_window(frame.below->stack.base(), frame.below->stack.end(),
                                          above->locals.data());
            // The return that makes frame.below the top again writes its limit (FrameArena).
            above->marks.needs_full_return = true;
        }
    }
    frame.arena = nullptr;
    frame.below = nullptr;
    frame.above = nullptr;
    frame.locals.set_window(nullptr, 0);
    frame.stack.set_window(nullptr, nullptr, nullptr);
}

void FrameArena::pool_parked(Frame* first) {
    for (Frame* frame = first; frame != nullptr;) {
        Frame* next = frame->above;
        if (idle_ != nullptr) {
            frame_pool_or_delete(*idle_, *idle_limit_, frame);
        } else {
            frame_delete_unplaced(frame);
        }
        frame = next;
    }
}

void FrameArena::pool_parked_from(Frame& first) { first.arena->pool_parked(&first); }

void FrameArena::free_parked() {
    if (top_ == nullptr) return;
    for (Frame* frame = std::exchange(top_->above, nullptr); frame != nullptr;) {
        Frame* next = frame->above;
        frame_delete_unplaced(frame);
        frame = next;
    }
}

void FrameArena::trim_parked(std::size_t keep) {
    if (top_ == nullptr) return;
    Frame* last_kept = top_;
    for (std::size_t kept = 0; kept < keep && last_kept->above != nullptr; ++kept) last_kept = last_kept->above;
    Frame* rest = std::exchange(last_kept->above, nullptr);
    if (rest != nullptr) pool_parked(rest);
}

std::size_t FrameArena::parked_count() const {
    std::size_t count = 0;
    for (const Frame* frame = top_ != nullptr ? top_->above : nullptr; frame != nullptr; frame = frame->above) {
        ++count;
    }
    return count;
}

void FrameArena::make_room(Frame& frame, std::size_t more) {
    if (top_ == &frame) {
        reserve_from(frame.stack.end(), more);
        // To the array's end, whatever its limit said: a caller that became the top again by a
        // plain return keeps the limit it had while it waited (FrameArena).
        frame.stack.set_window(frame.stack.base(), frame.stack.end(), end_);
        return;
    }
    // A frame below the top pushes: the frames above it move up by what is missing. Its room
    // ends where the frame above starts, whatever its limit says (a waiting frame's is the
    // array's end).
    const std::size_t spare = static_cast<std::size_t>(frame.above->locals.data() - frame.stack.end());
    if (spare >= more) return;
    const std::size_t shift = more - spare;
    reserve_from(top_->stack.end(), shift);
    values::Value* from = frame.above->locals.data();
    values::Value* to_end = top_->stack.end();
    std::memmove(from + shift, from, static_cast<std::size_t>(to_end - from) * sizeof(values::Value));
    const auto delta = static_cast<std::ptrdiff_t>(shift);
    for (Frame* moved = top_; moved != &frame; moved = moved->below) {
        values::Value* limit = moved == top_ || moved->stack.limit() == end_ ? end_ : moved->stack.limit() + delta;
        moved->stack.set_window(moved->stack.base() + delta, moved->stack.end() + delta, limit);
        moved->locals.shift(delta);
    }
    frame.stack.set_window(frame.stack.base(), frame.stack.end(), frame.above->locals.data());
    // The return that makes the frame the top again writes its limit back (FrameArena).
    frame.above->marks.needs_full_return = true;
}

void FrameArena::grow_locals(Frame& frame, std::size_t count) {
    const std::size_t extra = count - frame.locals.size();
    make_room(frame, extra);
    values::Value* base = frame.stack.base();
    const std::size_t used = frame.stack.size();
    std::memmove(base + extra, base, used * sizeof(values::Value));
    for (std::size_t i = 0; i < extra; ++i) base[i] = values::Value::unbound();
    frame.locals.set_window(frame.locals.data(), count);
    frame.stack.set_window(base + extra, base + extra + used, frame.stack.limit());
}

void frame_extend_locals(Frame& frame, std::size_t count) {
    if (count <= frame.locals.size()) return;
    if (frame.arena == nullptr) {
        frame.locals.resize_own(count);
        return;
    }
    frame.arena->grow_locals(frame, count);
}

void frame_place(FramePool& pool, Frame& frame, const compiler::CodeObject* code) {
    FrameArena& arena = pool.arena;
    const std::size_t count = code != nullptr ? code->nlocals() : 0;
    const std::size_t room = code != nullptr ? frame_stack_room(*code) : kInitialStackRoom;
    values::Value* at = arena.reserve_from(arena.free_start(), count + room);
    arena.place(frame, at, count, 0);
}

void frame_reset_locals(FramePool& pool, Frame& frame, const compiler::CodeObject& code) {
    frame.stack.clear();
    if (frame.arena == nullptr) {
        frame.locals.assign_own(code.nlocals());
        return;
    }
    if (frame.arena->top() != &frame) {
        frame.arena->remove(frame);
        frame_place(pool, frame, &code);
        return;
    }
    frame.arena->reshape_top(frame, code.nlocals(), 0, frame_stack_room(code));
}

namespace {

// The reset state of the pool: only the arrays' room survives.
void reset_frame(Frame& frame) {
    frame.stack.clear();
    frame.locals.clear();
    frame.ip = 0;
    frame.code.reset();
    frame.block_stack.clear();
    frame.saved_words.clear();
    if (frame.super_proxy != nullptr) [[unlikely]] py::decref_or_defer(std::exchange(frame.super_proxy, nullptr));
    frame.closure.reset();
    frame.function = values::Value::nil();
    frame.marks = FrameMarks{};
    frame.negate_result = false;
    frame.discard_result = false;
    frame.returns_to_run_base = false;
    frame.tail_record_code = nullptr;
    frame.handler_stack.clear();
    if (!frame.exception_stack.empty()) [[unlikely]] frame.exception_stack.clear();
    if (frame.pending_unwind) [[unlikely]] frame.pending_unwind.reset();
}

}  // namespace

FramePtr frame_new(compiler::CodeRef code) {
    auto frame = std::make_unique<Frame>();
    uint64_t count = code ? code->nlocals() : 0;
    if (count > 0) frame->locals.assign_own(count);
    frame->stack.reserve(kInitialStackRoom);
    frame->code = std::move(code);
    return frame;
}

Frame* frame_take_placed(FramePool& pool, values::Value* at, std::size_t count, std::size_t given) {
    FrameArena& arena = pool.arena;
    Frame* below = arena.top();
    if (below == nullptr) [[unlikely]] {
        Frame* frame = frame_take_pooled(pool);
        arena.place(*frame, at, count, given);
        return frame;
    }
    // The frame a plain return parked above the top, as the plain entries take it: one from the
    // pool would go in below it, and if it was parked in turn, each such call would leave one
    // more (a new frame a call, freed only by the periodic check's trim).
    Frame* frame = frame_take_above(pool, *below);
    frame_forget_last_run(*frame);
    arena.place_pooled_above(*below, *frame, at, count, given);
    return frame;
}

Frame* frame_take_on_top(FramePool& pool, const compiler::CodeObject* code) {
    const std::size_t count = code != nullptr ? code->nlocals() : 0;
    const std::size_t room = code != nullptr ? frame_stack_room(*code) : kInitialStackRoom;
    values::Value* at = pool.arena.reserve_from(pool.arena.free_start(), count + room);
    return frame_take_placed(pool, at, count, 0);
}

FramePtr frame_from_pool(FramePool& pool, compiler::CodeRef code) {
    FramePtr frame(frame_take_on_top(pool, code.get()));
    frame->code = std::move(code);
    return frame;
}

void frame_discard_blocks(Frame& frame, values::StructRegistry& registry) {
    for (values::Value v : frame.saved_words) vm_value_discard(registry, v);
    frame.saved_words.clear();
    frame.block_stack.clear();
}

void frame_discard_innermost_block(Frame& frame, values::StructRegistry& registry) {
    const uint64_t count = frame.block_stack.back().saved_count;
    frame.block_stack.pop_back();
    const std::size_t first = frame.saved_words.size() - count;
    for (std::size_t i = first; i < frame.saved_words.size(); ++i) vm_value_discard(registry, frame.saved_words[i]);
    frame.saved_words.resize(first);
}

void frame_release_values(Frame& frame, values::StructRegistry& registry) {
    for (values::Value v : frame.stack) vm_value_discard(registry, v);
    frame.stack.clear();
    for (values::Value v : frame.locals) vm_value_discard(registry, v);
    frame.locals.clear();
    frame_discard_blocks(frame, registry);
    if (frame.match_bindings) [[unlikely]] {
        for (const MatchBinding& binding : *frame.match_bindings) vm_value_discard(registry, binding.value);
        frame.match_bindings.reset();
    }
    vm_value_discard(registry, std::exchange(frame.function, values::Value::nil()));
}

void frame_recycle_general(FramePool& pool, Frame* frame, values::StructRegistry& registry) {
    // One pass over what a plain call leaves (stack, locals, plain block records, the callee
    // word); the rarer records go through the general reset.
    for (values::Value v : frame->stack) vm_value_discard(registry, v);
    frame->stack.clear();
    for (values::Value v : frame->locals) vm_value_discard(registry, v);
    frame->locals.clear();
    if (!frame->block_stack.empty()) frame_discard_blocks(*frame, registry);
    vm_value_discard(registry, std::exchange(frame->function, values::Value::nil()));
    if (frame->match_bindings || frame->super_proxy != nullptr || !frame->handler_stack.empty() ||
        !frame->exception_stack.empty() || frame->pending_unwind) [[unlikely]] {
        frame_release_values(*frame, registry);
        reset_frame(*frame);
    } else {
        frame->ip = 0;
        frame->code.reset();
        frame->closure.reset();
        frame->marks = FrameMarks{};
        frame->negate_result = false;
        frame->discard_result = false;
        frame->returns_to_run_base = false;
        frame->tail_record_code = nullptr;
    }
    if (frame->arena != nullptr) frame->arena->remove(*frame);
    if (pool.frames.size() >= pool.limit) [[unlikely]] {
        delete frame;
        return;
    }
    // A pooled frame owns no arrays, so the plain calls place it without asking (place_pooled).
    frame->locals.drop_own();
    frame->stack.drop_own();
    frame_mark_pooled(pool, *frame);
    pool.frames.push(frame);
}

void frame_release(FramePool& pool, FramePtr frame, values::StructRegistry& registry) {
    if (frame) frame_recycle(pool, frame.release(), registry);
}

void PooledFrames::clear() {
    while (last_ != nullptr) frame_delete_unplaced(pop());
}

}  // namespace morvel::vm
