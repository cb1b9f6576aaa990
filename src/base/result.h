// Result<T, E>: the engine's way of returning either a value or an error value.
// Errors inside the engine are values; only the Python boundary turns them into exceptions.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvel {

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
        requires std::is_constructible_v<E, F>
    Result(Err<F> e) : data_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { assert(!ok()); return std::get<1>(data_); }
    const E& error() const& { assert(!ok()); return std::get<1>(data_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

    template <class U>
    T value_or(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }

private:
    std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
        requires std::is_constructible_v<E, F>
    Result(Err<F> e) : error_(E(std::move(e.error))) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    E& error() & { assert(!ok()); return *error_; }
    const E& error() const& { assert(!ok()); return *error_; }
    E&& error() && { assert(!ok()); return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace morvel

// Propagates the error of a Result-valued expression out of the enclosing function.
#define MORVEL_TRY(expr)                                   \
    do {                                                   \
        auto&& morvel_try_result_ = (expr);                \
        if (!morvel_try_result_.ok())                      \
            return ::morvel::err(std::move(morvel_try_result_).error()); \
    } while (0)
