// HeldRef: an owned Python reference dropped with a plain Py_DECREF, for the dispatch loop's
// paths over Python objects. They always run with the GIL held, so the binding layer's check
// for a drop without the GIL (py::Ref) would only cost time there.
#pragma once

#include <Python.h>

#include <utility>

namespace morvel::vm::ops {

class HeldRef {
public:
    HeldRef() = default;
    explicit HeldRef(PyObject* owned) : object_(owned) {}
    HeldRef(HeldRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    HeldRef& operator=(HeldRef&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    HeldRef(const HeldRef&) = delete;
    HeldRef& operator=(const HeldRef&) = delete;
    ~HeldRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace morvel::vm::ops
