// Growth of operand stacks: an own array is reallocated, an arena window asks its arena.
#include "exec/vm/value_stack.h"

#include <cstring>

namespace morvel::vm {

void ValueStack::grow(std::size_t more) {
    if (arena_frame_ != nullptr) {
        arena_make_room(*arena_frame_, more);
        return;
    }
    std::size_t used = size();
    std::size_t wanted = used + more;
    std::size_t capacity = this->capacity() < 16 ? 16 : this->capacity() * 2;
    while (capacity < wanted) capacity *= 2;
    auto* grown = static_cast<values::Value*>(std::realloc(base_, capacity * sizeof(values::Value)));
    if (grown == nullptr) std::abort();
    base_ = grown;
    top_ = grown + used;
    end_ = grown + capacity;
}

}  // namespace morvel::vm
