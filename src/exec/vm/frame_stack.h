// FrameStack: the callers of a VM's running frame, oldest first, the newest resumed on return.
//
// A plain call does not give its caller to an array: the caller waits right below its callee in
// the VM's frame arena, which links the two already (Frame::below), and the stack only counts
// it. The waiting callers are the callers of the arena's frames whose call record is pending
// (FrameMarks::record_pending), newest first from the arena's top: a plain call places its
// callee right above its caller, the arena's top, with the mark, and whatever places a frame
// another way or reads the records writes the pending records first. Everything else sees one
// stack: the depth counts both parts, and any reader of the frames themselves (back, front,
// iteration, push, pop, swap) first moves the waiting callers into the owned array in their
// order ("settles" them), so nothing outside the plain call and return ever meets a waiting
// frame that no pointer owns.
//
// Settling writes the VM's pending call records too (CallRecords), one per waiting caller: a
// frame whose record is still pending then always has its caller waiting right below it, so
// the plain return of such a frame takes that one (pop_waiting), and the records need no count
// of their own.
#pragma once

#include "exec/vm/frame.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace morvel::vm {

class CallRecords;

class FrameStack {
public:
    using Frames = std::vector<FramePtr>;

    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    // The records whose pending ones a settle writes, and whose arena's marks show which
    // callers wait (the VM's; none for a stack of its own, where no caller waits).
    void write_records_on_settle(const CallRecords& records, const FrameArena& arena) {
        records_ = &records;
        arena_ = &arena;
    }

    // Both parts: the depth limit and the "no caller" tests read this, never the array.
    std::size_t size() const { return depth_; }
    bool empty() const { return depth_ == 0; }
    void reserve(std::size_t n) { owned_.reserve(n); }

    FramePtr& back() { return settled().back(); }
    FramePtr& front() { return settled().front(); }
    FramePtr& operator[](std::size_t i) { return settled()[i]; }
    Frames::iterator begin() { return settled().begin(); }
    Frames::iterator end() { return settled().end(); }
    void push_back(FramePtr frame) {
        settled().push_back(std::move(frame));
        ++depth_;
        ++owned_count_;
    }
    void pop_back() {
        settled().pop_back();
        --depth_;
        --owned_count_;
    }
    void clear() {
        settled().clear();
        depth_ = 0;
        owned_count_ = 0;
    }
    // Trades the whole stack with `other` (a nested run's waiting callers).
    void swap(Frames& other) {
        settled().swap(other);
        depth_ = owned_count_ = owned_.size();
    }

    // The plain call: its caller waits right below the callee it placed in the arena with the
    // pending mark, owned by no pointer until the callee returns or a settle.
    MORVEL_FRAME_INLINE void push_waiting() { ++depth_; }
    // The plain return of `finished`, whose record is still pending: its caller, right below it
    // (nothing settled the callers since the call, or the record would have been written),
    // which its receiver owns from here on.
    MORVEL_FRAME_INLINE Frame* pop_waiting(const Frame& finished) {
        --depth_;
        return waiting_caller(finished);
    }
    // pop_waiting() that also tells whether the stack is empty after it, from the decrement's
    // own flags: GCC otherwise loads, subtracts, stores and tests the depth (three more
    // instructions on a quiet return).
    MORVEL_FRAME_INLINE Frame* pop_waiting(const Frame& finished, bool& emptied) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
        asm("subq $1, %0" : "+m"(depth_), "=@ccz"(emptied));
#else
        emptied = --depth_ == 0;
#endif
        return waiting_caller(finished);
    }
    // The plain return of a frame whose record was written: the newest caller, from the array
    // (the stack is not empty).
    Frame* pop_newest() {
        Frame* caller = settled().back().release();
        owned_.pop_back();
        --depth_;
        --owned_count_;
        return caller;
    }

    // Whether a caller waits (a call record is pending): the depth counts a frame the array
    // does not hold.
    bool has_waiting() const { return depth_ != owned_count_; }
    // Moves the waiting callers into the array, their records written (CallRecords::write_pending).
    void settle_chain() { settle(); }
    // The waiting callers (not yet in the owned array).
    std::size_t waiting_count() const { return depth_ - owned_count_; }

private:
    // The caller waiting right below `finished`, whose record is still pending.
    MORVEL_FRAME_INLINE static Frame* waiting_caller(const Frame& finished) {
        Frame* caller = finished.below;
        // A frame with its record pending was placed above its caller: the return tests nothing.
        if (caller == nullptr) __builtin_unreachable();
        return caller;
    }
    Frames& settled() {
        if (has_waiting()) [[unlikely]] settle();
        return owned_;
    }
    void settle();

    Frames owned_;
    const CallRecords* records_ = nullptr;
    const FrameArena* arena_ = nullptr;
    std::size_t depth_ = 0;  // owned_ and the waiting callers together
    // owned_.size(), kept beside the depth: the test for waiting callers, which every read of the
    // records makes, is one compare.
    std::size_t owned_count_ = 0;
};

}  // namespace morvel::vm
