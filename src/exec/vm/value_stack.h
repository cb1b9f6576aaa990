// ValueStack: a frame's operand stack, whose top pointer the dispatch loop keeps in a register
// while it runs. A frame of a VM's frame arena has a window of the arena's one array (just after
// its locals); a frame made on its own (tests, hosts) owns a growable array of its own. Holding
// words here owns their counts, but the stack itself never counts: whoever truncates or frees it
// gives the counts back first.
#pragma once

#include "values/value.h"

#include <cstddef>
#include <cstdlib>
#include <utility>

namespace morvel::vm {

struct Frame;
class ValueStack;

// Makes room for `more` words above the top of an arena frame's stack; may move the arena's
// array and with it every window in it (frame.cpp).
void arena_make_room(Frame& frame, std::size_t more);

class ValueStack {
public:
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        if (arena_frame_ == nullptr) std::free(base_);
    }

    std::size_t size() const { return static_cast<std::size_t>(top_ - base_); }
    std::size_t capacity() const { return static_cast<std::size_t>(end_ - base_); }
    bool empty() const { return top_ == base_; }
    values::Value* begin() { return base_; }
    values::Value* end() { return top_; }
    const values::Value* begin() const { return base_; }
    const values::Value* end() const { return top_; }
    values::Value operator[](std::size_t i) const { return base_[i]; }

    void push(values::Value v) {
        if (top_ == end_) grow(1);
        *top_++ = v;
    }
    // An empty stack reads nil: the language never fails on a missing operand.
    values::Value pop_or_nil() { return top_ == base_ ? values::Value::nil() : *--top_; }
    values::Value top_or_nil() const { return top_ == base_ ? values::Value::nil() : top_[-1]; }

    // Forgets the words above `length` (their counts are the caller's to give back).
    void truncate(std::size_t length) {
        if (length < size()) top_ = base_ + length;
    }
    void clear() { top_ = base_; }
    void reserve(std::size_t wanted) {
        if (wanted > capacity()) grow(wanted - size());
    }

    // For the dispatch loop, which moves the top itself between these calls.
    values::Value*& top_ref() { return top_; }
    values::Value* limit() const { return end_; }
    values::Value* base() const { return base_; }
    // Makes room for at least `more` further words; may move the array (for an arena frame,
    // the whole arena).
    void grow(std::size_t more);

    // Whether the words live in a frame arena rather than in an array of the stack's own.
    bool in_arena() const { return arena_frame_ != nullptr; }
    // A window of an arena: [base, end) with nothing pushed yet. An own array is freed.
    void attach(Frame& frame, values::Value* base, values::Value* end) {
        if (arena_frame_ == nullptr) std::free(base_);
        arena_frame_ = &frame;
        base_ = top_ = base;
        end_ = end;
    }
    // attach() for a stack that owns no array (a pooled frame's).
    void attach_unowned(Frame& frame, values::Value* base, values::Value* end) {
        arena_frame_ = &frame;
        base_ = top_ = base;
        end_ = end;
    }
    // The stack's words live in `frame`'s arena windows from here on (a pooled frame's: see
    // FramePool); it owns no array.
    void mark_in_arena(Frame& frame) { arena_frame_ = &frame; }
    // Frees an own array; the stack is then empty with no room.
    void drop_own() {
        if (arena_frame_ == nullptr) std::free(base_);
        base_ = top_ = end_ = nullptr;
    }
    // Moves the window by `delta` words (the arena's array moved or words were shifted).
    void shift(std::ptrdiff_t delta) {
        base_ += delta;
        top_ += delta;
        end_ += delta;
    }
    // set_window() with the top and limit left as they were: for a frame the dispatch loop
    // starts from its registers, which writes the top back (SAVE) before anything reads it,
    // whose limit is already right (FrameArena's parked frames).
    void set_base(values::Value* base) { base_ = base; }
    void set_limit(values::Value* end) { end_ = end; }
    void set_window(values::Value* base, values::Value* top, values::Value* end) {
        base_ = base;
        top_ = top;
        end_ = end;
    }

private:
    values::Value* base_ = nullptr;
    values::Value* top_ = nullptr;
    values::Value* end_ = nullptr;
    // The arena frame whose window this is; null for an own array.
    Frame* arena_frame_ = nullptr;
};

}  // namespace morvel::vm
