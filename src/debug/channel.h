// An unbounded first-in-first-out queue between threads: sends never block, a receive waits
// until an item, a deadline, or the moment no sender is left (closed). A send fails once the
// receiving end is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvel::debug {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

enum class ReceiveStatus { Item, TimedOut, Closed };

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }

    // False when the receiving end is gone (the item is dropped) or this end is empty.
    bool send(T item) {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
        }
        state_->ready.notify_one();
        return true;
    }

    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->ready.notify_all();
        state_.reset();
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Waits until an item comes (moved into `out`), the deadline passes, or no sender is left;
    // items already queued are taken even after the last sender went.
    template <class Clock, class Duration>
    ReceiveStatus receive_until(T& out, std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return ReceiveStatus::Closed;
        std::unique_lock lock(state_->mutex);
        const bool settled = state_->ready.wait_until(
            lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (!settled) return ReceiveStatus::TimedOut;
        if (state_->items.empty()) return ReceiveStatus::Closed;
        out = std::move(state_->items.front());
        state_->items.pop_front();
        return ReceiveStatus::Item;
    }

    template <class Rep, class Period>
    ReceiveStatus receive_for(T& out, std::chrono::duration<Rep, Period> timeout) {
        return receive_until(out, std::chrono::steady_clock::now() + timeout);
    }

    // Waits without limit.
    ReceiveStatus receive(T& out) {
        if (!state_) return ReceiveStatus::Closed;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (state_->items.empty()) return ReceiveStatus::Closed;
        out = std::move(state_->items.front());
        state_->items.pop_front();
        return ReceiveStatus::Item;
    }

    // Queued items are dropped with the end, on this thread.
    void reset() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace morvel::debug
