// Process-wide once-initialised cells (type objects, enum singletons, the panic exception).
// Safe under concurrent first use: one thread runs the initialisation while the others wait
// without holding the GIL, so the initialising thread can always take it. A failed
// initialisation leaves the cell empty; the next use tries again.
#pragma once

#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "python/gil.h"

namespace morvel::py {

// Raises the error for a cell whose initialisation asks for the cell itself.
void raise_recursive_once_init();

template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;
    // The value lives for the whole process: it is never destroyed (Python objects in it would
    // outlive the interpreter).
    ~OnceCell() = default;

    // The value, or null while the cell is empty.
    const T* get() const noexcept {
        return state_.load(std::memory_order_acquire) == kReady ? value_ptr() : nullptr;
    }

    // Returns the value, running `init` first when the cell is empty. `init` returns something
    // with `explicit operator bool` and `operator*` (std::optional<T>, PyResult<T>); a failed
    // result must leave a Python exception set, and then this returns null.
    template <class Init>
    const T* get_or_try_init(Init&& init) {
        if (const T* ready = get()) return ready;
        if (!claim()) return get();  // someone else filled it (or the claim failed: null, error set)
        // Waiters must not wait forever if `init` throws (std::bad_alloc): the cell is emptied.
        struct Unclaim {
            OnceCell* cell;
            ~Unclaim() {
                if (cell == nullptr) return;
                std::lock_guard lock(cell->mutex_);
                cell->state_.store(kEmpty, std::memory_order_release);
                cell->cv_.notify_all();
            }
        } unclaim{this};
        auto result = std::forward<Init>(init)();
        unclaim.cell = nullptr;
        std::lock_guard lock(mutex_);
        if (result) {
            ::new (static_cast<void*>(storage_)) T(std::move(*result));
            state_.store(kReady, std::memory_order_release);
        } else {
            state_.store(kEmpty, std::memory_order_release);
        }
        cv_.notify_all();
        return result ? value_ptr() : nullptr;
    }

private:
    enum : std::uint8_t { kEmpty, kRunning, kReady };

    const T* value_ptr() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_)); }

    // Makes this thread the initialiser (true) or waits until the cell is filled by another
    // thread (false, value ready); a failed initialiser makes a waiter try to claim again.
    bool claim() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                std::uint8_t state = state_.load(std::memory_order_acquire);
                if (state == kReady) return false;
                if (state == kEmpty) {
                    state_.store(kRunning, std::memory_order_relaxed);
                    runner_ = std::this_thread::get_id();
                    return true;
                }
                if (runner_ == std::this_thread::get_id()) {
                    raise_recursive_once_init();
                    return false;
                }
            }
            wait_while_running();
        }
    }

    void wait_while_running() {
        auto running = [this] { return state_.load(std::memory_order_acquire) != kRunning; };
        if (holds_gil()) {
            // The lock is taken only after the GIL is given up and dropped before it is taken
            // back: the initialiser needs both.
            GilRelease released;
            std::unique_lock lock(mutex_);
            cv_.wait(lock, running);
        } else {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, running);
        }
    }

    std::atomic<std::uint8_t> state_{kEmpty};
    std::thread::id runner_{};
    std::mutex mutex_;
    std::condition_variable cv_;
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace morvel::py
