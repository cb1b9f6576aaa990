// Result<T, E>: the engine's way of returning either a value or an error value, and the one pair
// of early-return macros over it (MORVEL_TRY, MORVEL_TRY_ASSIGN). Errors inside the engine are
// values; only the Python boundary turns them into exceptions.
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
    // Written out so that `return {};` does not zero the whole error storage first.
    Result() noexcept {}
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

// What MORVEL_TRY returns from the enclosing function for a failed result: its error, or the
// error mapped on the way. A status type of another layer (the emitters' one-byte status) gives
// its own overload beside it, found by argument-dependent lookup (so no class that uses the
// macros may have a member of this name: it would hide them).
template <class T, class E>
Err<E> to_error(Result<T, E>&& failed) {
    return Err<E>{std::move(failed).error()};
}
template <class T, class E>
Err<E> to_error(const Result<T, E>& failed) {
    return Err<E>{failed.error()};
}
template <class T, class E, class Map>
auto to_error(Result<T, E>&& failed, Map&& map) {
    return err(std::forward<Map>(map)(std::move(failed).error()));
}
template <class T, class E, class Map>
auto to_error(const Result<T, E>& failed, Map&& map) {
    return err(std::forward<Map>(map)(failed.error()));
}

}  // namespace morvel

#define MORVEL_TRY_JOIN_INNER_(a, b) a##b
#define MORVEL_TRY_JOIN_(a, b) MORVEL_TRY_JOIN_INNER_(a, b)
// The optional mapping is wrapped so that it may name an overload set or a member function.
#define MORVEL_TRY_FAILURE_(result, ...)                                                       \
    to_error(std::move(result) __VA_OPT__(, [&](auto&& morvel_error_) {                       \
        return __VA_ARGS__(std::forward<decltype(morvel_error_)>(morvel_error_));             \
    }))

// MORVEL_TRY(expr) / MORVEL_TRY(expr, map): evaluates `expr` once; when it failed, returns its
// error (or `map(error)`) from the enclosing function.
#define MORVEL_TRY(expr, ...)                                                                  \
    do {                                                                                       \
        auto&& morvel_try_result_ = (expr);                                                    \
        if (!morvel_try_result_.ok())                                                          \
            return MORVEL_TRY_FAILURE_(morvel_try_result_ __VA_OPT__(, ) __VA_ARGS__);         \
    } while (0)

// MORVEL_TRY_ASSIGN(target, expr) / MORVEL_TRY_ASSIGN(target, expr, map): as MORVEL_TRY, and on
// success moves the value into `target`, a declaration (`ir::IR left`) or an existing variable.
#define MORVEL_TRY_ASSIGN(target, expr, ...)                                                   \
    MORVEL_TRY_ASSIGN_IMPL_(MORVEL_TRY_JOIN_(morvel_tried_, __COUNTER__), target, expr        \
                            __VA_OPT__(, ) __VA_ARGS__)
#define MORVEL_TRY_ASSIGN_IMPL_(result, target, expr, ...)                                     \
    auto result = (expr);                                                                      \
    if (!result.ok()) return MORVEL_TRY_FAILURE_(result __VA_OPT__(, ) __VA_ARGS__);           \
    target = std::move(result).value()

