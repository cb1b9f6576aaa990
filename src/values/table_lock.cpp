// The slow side of TableLock: the spin on the shared flag, the claim of the bias by the first
// thread and its revocation by the second.
#include "values/table_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include <thread>

namespace morvel::values {

namespace {

int membarrier(int command) { return static_cast<int>(syscall(SYS_membarrier, command, 0, 0)); }

// Readies the barrier a revocation needs; false when the kernel has none, and then the lock is
// never biased.
bool barrier_ready() {
    static const bool ready = [] {
        const int offered = membarrier(MEMBARRIER_CMD_QUERY);
        if (offered < 0) return false;
        if ((offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
            membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0)
            return true;
        return (offered & MEMBARRIER_CMD_GLOBAL) != 0;
    }();
    return ready;
}

// A full memory barrier on every running thread of the process.
bool barrier_everywhere() {
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
    return membarrier(MEMBARRIER_CMD_GLOBAL) == 0;
}

}  // namespace

bool TableLock::can_bias() noexcept { return barrier_ready(); }

void TableLock::spin() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
        while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
}

void TableLock::lock_shared() noexcept {
    spin();
    if (shared_.load(std::memory_order_relaxed)) return;
    void* owner = owner_.load(std::memory_order_relaxed);
    if (owner == nullptr) {
        // The first thread: it holds the shared flag this once and enters biased from now on.
        if (barrier_ready()) {
            owner_.store(self(), std::memory_order_relaxed);
        } else {
            shared_.store(true, std::memory_order_relaxed);
        }
        return;
    }
    if (owner == self()) return;  // the owner came here because it saw shared_ being set
    shared_.store(true, std::memory_order_seq_cst);
    if (!barrier_everywhere()) {
        // Cannot happen once barrier_ready() said yes; without a barrier the owner's section
        // cannot be seen, so stop rather than race it.
        std::abort();
    }
    while (in_section_.load(std::memory_order_acquire)) std::this_thread::yield();
}

}  // namespace morvel::values
