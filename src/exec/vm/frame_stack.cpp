#include "exec/vm/frame_stack.h"

#include <algorithm>
#include <cstddef>

namespace morvel::vm {

void FrameStack::settle() {
    // The chain is newest first; the array keeps the oldest first.
    const std::size_t first = owned_.size();
    for (Frame* frame = waiting_; frame != nullptr; frame = frame->waiting_below) owned_.emplace_back(frame);
    for (Frame* frame = waiting_; frame != nullptr;) {
        Frame* below = frame->waiting_below;
        frame->waiting_below = nullptr;
        frame = below;
    }
    waiting_ = nullptr;
    std::reverse(owned_.begin() + static_cast<std::ptrdiff_t>(first), owned_.end());
}

}  // namespace morvel::vm
