// A short list of syntax nodes, the children a converter asks for. Nearly every node has a
// handful of children, so the first few live inside the list itself and listing them costs no
// allocation; longer lists move to the heap once and grow there like a vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <tree_sitter/api.h>

namespace morvel::frontend {

class NodeList {
public:
    // Children held without an allocation. Lists live in conversion frames, one per syntax
    // level, so this stays small to keep deep nesting within the native stack.
    static constexpr uint32_t kInline = 4;

    NodeList() = default;
    NodeList(NodeList&& other) noexcept { take(other); }
    NodeList& operator=(NodeList&& other) noexcept {
        if (this != &other) {
            heap_.reset();
            take(other);
        }
        return *this;
    }
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;

    void reserve(uint32_t wanted) {
        if (wanted > capacity_) grow(wanted);
    }
    void push_back(TSNode node) {
        if (size_ == capacity_) grow(capacity_ * 2);
        data()[size_++] = node;
    }
    // Keeps, in order, the nodes `keep` accepts.
    template <class Keep>
    void keep_if(Keep keep) {
        TSNode* nodes = data();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < size_; ++i) {
            if (keep(nodes[i])) nodes[kept++] = nodes[i];
        }
        size_ = kept;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TSNode* data() { return heap_ ? heap_.get() : inline_; }
    const TSNode* data() const { return heap_ ? heap_.get() : inline_; }
    TSNode& operator[](size_t i) { return data()[i]; }
    const TSNode& operator[](size_t i) const { return data()[i]; }
    const TSNode& front() const { return data()[0]; }
    const TSNode& back() const { return data()[size_ - 1]; }
    TSNode* begin() { return data(); }
    TSNode* end() { return data() + size_; }
    const TSNode* begin() const { return data(); }
    const TSNode* end() const { return data() + size_; }
    operator std::span<const TSNode>() const { return {data(), size_}; }

private:
    void grow(uint32_t wanted) {
        auto bigger = std::make_unique_for_overwrite<TSNode[]>(wanted);
        std::copy_n(data(), size_, bigger.get());
        heap_ = std::move(bigger);
        capacity_ = wanted;
    }
    void take(NodeList& other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.heap_) {
            heap_ = std::move(other.heap_);
        } else {
            std::copy_n(other.inline_, other.size_, inline_);
        }
        other.size_ = 0;
        other.capacity_ = kInline;
    }

    TSNode inline_[kInline];
    std::unique_ptr<TSNode[]> heap_;
    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;
};

}  // namespace morvel::frontend
