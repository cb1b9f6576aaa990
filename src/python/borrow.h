// Per-object borrow flags: many shared holders or one exclusive holder, changed atomically. A
// conflicting borrow fails at once (never waits) with RuntimeError "Already borrowed" (exclusive
// wanted, something holds it) or "Already mutably borrowed" (shared wanted, held exclusively).
#pragma once

#include <atomic>
#include <cstdint>

#include "python/errors.h"

namespace morvel::py {

Raised raise_already_borrowed();
Raised raise_already_mutably_borrowed();

class BorrowFlag {
public:
    bool try_share() noexcept {
        std::intptr_t state = state_.load(std::memory_order_relaxed);
        do {
            if (state == kExclusive) return false;
        } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        return true;
    }
    void unshare() noexcept { state_.fetch_sub(1, std::memory_order_release); }

    bool try_take_exclusive() noexcept {
        std::intptr_t expected = 0;
        return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void give_back_exclusive() noexcept { state_.store(0, std::memory_order_release); }

    bool held_exclusively() const noexcept { return state_.load(std::memory_order_relaxed) == kExclusive; }
    bool free() const noexcept { return state_.load(std::memory_order_relaxed) == 0; }

private:
    static constexpr std::intptr_t kExclusive = -1;
    std::atomic<std::intptr_t> state_{0};  // number of shared holders, or kExclusive
};

// Holds a borrow of one flag for its scope. acquire() raises the borrow error on conflict.
template <bool Exclusive>
class [[nodiscard]] Borrow {
public:
    Borrow() = default;
    Borrow(Borrow&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() { release(); }

    bool acquire(BorrowFlag& flag) {
        if constexpr (Exclusive) {
            if (!flag.try_take_exclusive()) {
                raise_already_borrowed();
                return false;
            }
        } else {
            if (!flag.try_share()) {
                raise_already_mutably_borrowed();
                return false;
            }
        }
        flag_ = &flag;
        return true;
    }

    void release() noexcept {
        if (flag_ == nullptr) return;
        if constexpr (Exclusive) {
            flag_->give_back_exclusive();
        } else {
            flag_->unshare();
        }
        flag_ = nullptr;
    }

private:
    BorrowFlag* flag_ = nullptr;
};

using SharedBorrow = Borrow<false>;
using ExclusiveBorrow = Borrow<true>;

}  // namespace morvel::py
