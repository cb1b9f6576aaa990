// Owned Python references. A Ref holds one count of an object and drops it when it goes; a drop
// on a thread without the GIL is queued and done the next time the layer takes the GIL.
#pragma once

#include <Python.h>

#include <utility>

#include "python/deferred_decref.h"

namespace morvel::py {

class Ref {
public:
    Ref() noexcept = default;
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        Ref taken(std::move(other));
        std::swap(object_, taken.object_);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    // Takes over a new reference, typically a C API result; null gives an empty Ref.
    static Ref steal(PyObject* object) noexcept {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Takes one more count of a borrowed reference. Needs the GIL.
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return steal(object);
    }
    static Ref none() noexcept { return borrow(Py_None); }

    PyObject* get() const noexcept { return object_; }
    // Gives up ownership: the caller now holds the count.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    void reset() noexcept {
        if (object_ != nullptr) decref_or_defer(std::exchange(object_, nullptr));
    }
    Ref clone() const noexcept { return borrow(object_); }

    explicit operator bool() const noexcept { return object_ != nullptr; }
    bool is_none() const noexcept { return object_ == Py_None; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace morvel::py
