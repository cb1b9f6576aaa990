// FrameStack: the callers of a VM's running frame, oldest first, the newest resumed on return.
//
// A plain call does not give its caller to an array: the caller joins a chain of waiting
// frames linked through the frames themselves (Frame::waiting_below), newest first, which
// costs the call and its return a few stores. Everything else sees one stack: the depth counts
// both parts, and any reader of the frames themselves (back, front, iteration, push, pop, swap)
// first moves the chain into the owned array in its order ("settles" it), so nothing outside
// the plain call and return ever meets a waiting frame that no pointer owns.
//
// Settling writes the VM's pending call records first (CallRecords), one per caller in the chain:
// a frame whose record is still pending then always has its caller in the chain, so the plain
// return of such a frame takes the chain's newest without asking whether the chain is empty
// (pop_waiting), and the records need no count of their own.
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
    // The records whose pending ones a settle writes first (the VM's; none for a stack of its own).
    void write_records_on_settle(const CallRecords& records) { records_ = &records; }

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
    }
    void pop_back() {
        settled().pop_back();
        --depth_;
    }
    void clear() {
        settled().clear();
        depth_ = 0;
    }
    // Trades the whole stack with `other` (a nested run's waiting callers).
    void swap(Frames& other) {
        settled().swap(other);
        depth_ = owned_.size();
    }

    // The plain call: `caller`, whose ownership the running-frame pointer just gave up, waits.
    MORVEL_FRAME_INLINE void push_waiting(Frame& caller) {
        caller.waiting_below = waiting_;
        waiting_ = &caller;
        ++depth_;
    }
    // The plain return of a frame whose record is still pending: its caller, the chain's newest
    // (nothing settled the chain since the call, or the record would have been written), which
    // its receiver owns from here on.
    MORVEL_FRAME_INLINE Frame* pop_waiting() {
        --depth_;
        Frame* caller = waiting_;
        waiting_ = caller->waiting_below;
        return caller;
    }
    // The plain return of any other frame: the newest caller, from the chain or the array (the
    // stack is not empty).
    MORVEL_FRAME_INLINE Frame* pop_newest() {
        --depth_;
        if (Frame* caller = waiting_) [[likely]] {
            waiting_ = caller->waiting_below;
            return caller;
        }
        Frame* caller = owned_.back().release();
        owned_.pop_back();
        return caller;
    }

    // Whether a caller waits in the chain (a call record is pending).
    bool has_waiting() const { return waiting_ != nullptr; }
    // Moves the chain into the array, its records written (CallRecords::write_pending).
    void settle_chain() { settle(); }
    // The waiting chain's length (not yet in the owned array), for tests.
    std::size_t waiting_count() const { return depth_ - owned_.size(); }

private:
    Frames& settled() {
        if (waiting_ != nullptr) [[unlikely]] settle();
        return owned_;
    }
    void settle();

    Frames owned_;
    const CallRecords* records_ = nullptr;
    Frame* waiting_ = nullptr;  // the newest waiting caller, or null
    std::size_t depth_ = 0;     // owned_ and the chain together
};

}  // namespace morvel::vm
