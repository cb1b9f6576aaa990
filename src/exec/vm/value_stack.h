// ValueStack: a frame's operand stack, a growable array of words whose top pointer the dispatch
// loop keeps in a register while it runs. Holding words here owns their counts, but the stack
// itself never counts: whoever truncates or frees it gives the counts back first.
#pragma once

#include "values/value.h"

#include <cstddef>
#include <cstdlib>
#include <utility>

namespace morvel::vm {

class ValueStack {
public:
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ValueStack(ValueStack&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          top_(std::exchange(other.top_, nullptr)),
          end_(std::exchange(other.end_, nullptr)) {}
    ValueStack& operator=(ValueStack&& other) noexcept {
        std::swap(base_, other.base_);
        std::swap(top_, other.top_);
        std::swap(end_, other.end_);
        return *this;
    }
    ~ValueStack() { std::free(base_); }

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
    // Makes room for at least `more` further words; may move the array.
    void grow(std::size_t more);

private:
    values::Value* base_ = nullptr;
    values::Value* top_ = nullptr;
    values::Value* end_ = nullptr;
};

}  // namespace morvel::vm
