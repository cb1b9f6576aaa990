// TableLock: the ObjectTable's lock, biased towards the one thread that uses the table. Nearly
// every program touches the table from one thread only (the one running the VM), where a
// locked exchange per operation is most of an operation's time. The first thread to take the
// lock becomes its owner and from then on enters with two plain stores and a load; a second
// thread revokes the bias once, for good: it marks the lock shared, makes the owner's plain
// stores visible with a process-wide memory barrier (membarrier), waits until the owner is out
// of its section, and from then on every thread spins on one flag, as before. Where the
// kernel offers no membarrier the lock is shared from the start.
#pragma once

#include <atomic>

namespace morvel::values {

class TableLock {
public:
    constexpr TableLock() = default;

    void lock() noexcept {
        if (owner_.load(std::memory_order_relaxed) == self()) [[likely]] {
            in_section_.store(true, std::memory_order_relaxed);
            // Pairs with the revoker's membarrier: either this load sees `shared_`, or the
            // revoker sees `in_section_` and waits.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (!shared_.load(std::memory_order_relaxed)) [[likely]] return;
            in_section_.store(false, std::memory_order_release);
        }
        lock_shared();
    }

    void unlock() noexcept {
        // Only the owner ever sets in_section_, so another thread never takes this branch.
        if (owner_.load(std::memory_order_relaxed) == self() && in_section_.load(std::memory_order_relaxed)) {
            in_section_.store(false, std::memory_order_release);
            return;
        }
        held_.store(false, std::memory_order_release);
    }

    // Whether the bias has been given up, or never taken (for tests).
    bool shared() const noexcept { return shared_.load(std::memory_order_acquire); }
    // Whether this kernel lets a lock be biased at all.
    static bool can_bias() noexcept;

private:
    // The running thread's control block: unique among live threads, one load to read.
    static void* self() noexcept { return __builtin_thread_pointer(); }

    // Takes the shared flag; claims or revokes the bias on the way when it is still in place.
    void lock_shared() noexcept;
    void spin() noexcept;

    std::atomic<void*> owner_{nullptr};
    std::atomic<bool> in_section_{false};
    std::atomic<bool> shared_{false};
    std::atomic<bool> held_{false};
};

}  // namespace morvel::values
