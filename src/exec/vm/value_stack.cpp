// Growth of operand stacks.
#include "exec/vm/value_stack.h"

#include <cstring>

namespace morvel::vm {

void ValueStack::grow(std::size_t more) {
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
