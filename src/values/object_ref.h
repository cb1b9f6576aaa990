// ObjectRef: one counted ObjectTable handle, held the way a method table holds its functions.
// Copying takes a count, destruction gives it back; neither needs the GIL (the table queues the
// release of a Python object freed without it).
#pragma once

#include "base/result.h"
#include "values/value.h"
#include "values/value_fault.h"

#include <Python.h>

#include <cstdint>

namespace morvel::values {

class ObjectRef {
public:
    ObjectRef() = default;

    // Takes over one count the caller already holds for the handle.
    static ObjectRef adopt(uint32_t handle) { return ObjectRef(handle); }
    // Enters an owned Python reference into the ObjectTable (released there on failure).
    static Result<ObjectRef, ValueFault> from_owned(PyObject* owned);

    // A second reference, or the table's fault.
    Result<ObjectRef, ValueFault> clone() const;

    // Copies take a count; only a broken table can refuse one, and then the copy holds nothing.
    // Code that can report a fault uses clone().
    ObjectRef(const ObjectRef& other);
    ObjectRef& operator=(const ObjectRef& other);
    ObjectRef(ObjectRef&& other) noexcept : handle_(other.handle_), held_(other.held_) { other.held_ = false; }
    ObjectRef& operator=(ObjectRef&& other) noexcept;
    ~ObjectRef() { reset(); }

    bool empty() const { return !held_; }
    uint32_t handle() const { return handle_; }
    // The handle as a Python-object word; the count stays with this reference.
    Value word() const { return Value::py_handle(handle_); }
    // A new strong reference to the object; the caller holds the GIL.
    Result<PyObject*, ValueFault> object() const;

    // Gives the count back now.
    void reset();

private:
    explicit ObjectRef(uint32_t handle) : handle_(handle), held_(true) {}

    uint32_t handle_ = 0;
    bool held_ = false;
};

}  // namespace morvel::values
