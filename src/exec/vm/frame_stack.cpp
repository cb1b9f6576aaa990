#include "exec/vm/frame_stack.h"

#include "exec/vm/call_records.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace morvel::vm {

void FrameStack::settle() {
    // The records first, while the chain still shows which callers wait: see pop_waiting.
    if (records_ != nullptr) records_->write_pending_records(waiting_count());
    // The chain is newest first; the array keeps the oldest first.
    const std::size_t first = owned_.size();
    for (Frame* frame = waiting_; frame != nullptr;) {
        Frame* below = std::exchange(frame->waiting_below, nullptr);
        // A waiting caller's plain call kept only where it resumes; readers of the array read ip.
        if (frame->resume != nullptr) frame->ip = static_cast<uint64_t>(frame->resume - frame->code->run_code());
        owned_.emplace_back(frame);
        frame = below;
    }
    waiting_ = nullptr;
    std::reverse(owned_.begin() + static_cast<std::ptrdiff_t>(first), owned_.end());
}

}  // namespace morvel::vm
