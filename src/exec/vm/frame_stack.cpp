#include "exec/vm/frame_stack.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace morvel::vm {

void FrameStack::settle() {
    // The chain is newest first; the array keeps the oldest first.
    const std::size_t first = owned_.size();
    for (Frame* frame = waiting_; frame != nullptr;) {
        Frame* below = std::exchange(frame->waiting_below, nullptr);
        owned_.emplace_back(frame);
        frame = below;
    }
    waiting_ = nullptr;
    std::reverse(owned_.begin() + static_cast<std::ptrdiff_t>(first), owned_.end());
}

}  // namespace morvel::vm
