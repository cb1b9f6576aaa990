#include "exec/vm/frame_stack.h"

#include "exec/vm/call_records.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace morvel::vm {

namespace {

// The topmost frame of `arena` whose record is pending (a plain callee), and how many follow it
// down without a gap, each placed right above its caller.
Frame* pending_run(const FrameArena& arena, std::size_t& length) {
    Frame* first = arena.top();
    while (first != nullptr && !first->marks.record_pending) first = first->below;
    length = 0;
    for (Frame* frame = first; frame != nullptr && frame->marks.record_pending; frame = frame->below) ++length;
    return first;
}

}  // namespace

void FrameStack::settle() {
    const std::size_t waiting = waiting_count();
    std::size_t pending = 0;
    Frame* callee = pending_run(*arena_, pending);
    // One more than the waiting callers: the topmost is a frame whose plain return took its caller
    // back and is giving back its words (a finalizer that reads the frames runs there). Its
    // record is the return's to drop, and nothing waits for it.
    for (; pending > waiting; --pending, callee = callee->below) callee->marks.record_pending = false;
    // Newest first, as the records are written; the array keeps the oldest first.
    const std::size_t first = owned_.size();
    for (std::size_t taken = 0; taken < waiting && callee != nullptr; ++taken, callee = callee->below) {
        Frame* caller = callee->below;
        // A waiting caller's plain call kept only where it resumes; readers of the array read ip.
        if (caller->resume != nullptr) caller->ip = static_cast<uint64_t>(caller->resume - caller->code->run_code());
        owned_.emplace_back(caller);
    }
    std::reverse(owned_.begin() + static_cast<std::ptrdiff_t>(first), owned_.end());
    owned_count_ = owned_.size();
    // The records last: writing them clears the marks the walks above read.
    records_->write_pending_records(waiting);
}

}  // namespace morvel::vm
