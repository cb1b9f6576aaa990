// StrongRef: one owned count of a Python object, dropped directly when the holder goes.
//
// Scopes run only with the GIL held (every entry point is a Python call or a native caller
// that holds the scope's borrow under the GIL), so their many small references skip the
// GIL test of py::Ref on each drop.
#pragma once

#include <Python.h>

#include <utility>

namespace morvel::scope {

class StrongRef {
public:
    StrongRef() noexcept = default;
    StrongRef(StrongRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    StrongRef& operator=(StrongRef&& other) noexcept {
        StrongRef taken(std::move(other));
        std::swap(object_, taken.object_);
        return *this;
    }
    StrongRef(const StrongRef&) = delete;
    StrongRef& operator=(const StrongRef&) = delete;
    ~StrongRef() { Py_XDECREF(object_); }

    // Takes over a new reference (a C API result); null gives an empty holder.
    static StrongRef steal(PyObject* object) noexcept {
        StrongRef ref;
        ref.object_ = object;
        return ref;
    }
    // Takes one more count of a borrowed reference.
    static StrongRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return steal(object);
    }

    PyObject* get() const noexcept { return object_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    StrongRef clone() const noexcept { return borrow(object_); }
    void swap(StrongRef& other) noexcept { std::swap(object_, other.object_); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace morvel::scope
