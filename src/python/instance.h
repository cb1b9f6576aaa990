// The memory of an instance of a bound class: the Python object header, the borrow flag, the
// creating thread (checked for thread-bound classes) and the C++ object.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <new>
#include <thread>

#include "python/borrow.h"
#include "python/errors.h"

namespace morvel::py {

struct ObjectHeader {
    PyObject_HEAD
    BorrowFlag borrow;
    std::thread::id owner;
    bool alive;  // the C++ object has been constructed and not destroyed
};

template <class T>
struct Instance {
    static_assert(alignof(T) <= 16, "Python allocates objects 16-byte aligned");
    ObjectHeader header;
    alignas(T) unsigned char storage[sizeof(T)];

    T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
};

template <class T>
Instance<T>* instance_of(PyObject* object) noexcept {
    return reinterpret_cast<Instance<T>*>(object);
}

// The Python object that holds `value` (the inverse of instance_of); for methods that must
// hand out their own object.
template <class T>
PyObject* object_of(const T& value) noexcept {
    const auto* storage = reinterpret_cast<const unsigned char*>(&value);
    return reinterpret_cast<PyObject*>(const_cast<unsigned char*>(storage - offsetof(Instance<T>, storage)));
}

// Fills the header of freshly allocated (zeroed) memory for the calling thread.
inline void init_header(ObjectHeader& header) noexcept {
    std::construct_at(&header.borrow);
    std::construct_at(&header.owner, std::this_thread::get_id());
    header.alive = false;
}

// Raises the panic "{} is unsendable, but sent to another thread".
Raised raise_sent_to_another_thread(const char* type_path);

// Reports the unraisable RuntimeError "{} is unsendable, but is being dropped on another thread".
void report_dropped_on_another_thread(const char* type_path);

// A thread-bound object (`unsendable` names its type) may be used only by its creating thread.
inline bool check_thread(const ObjectHeader& header, const char* unsendable) {
    if (unsendable == nullptr || header.owner == std::this_thread::get_id()) return true;
    raise_sent_to_another_thread(unsendable);
    return false;
}

}  // namespace morvel::py
