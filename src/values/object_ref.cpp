/*
 * Ties one object-table count to each reference that holds a handle. The held_ flag alone tells
 * whether a count is owned, since 0 is also the handle of an empty reference; moving away or
 * resetting clears it, so the same count is not given back twice.
 */
#include "values/object_ref.h"

#include "values/object_table.h"

#include <utility>

namespace morvel::values {

Result<ObjectRef, ValueFault> ObjectRef::from_owned(PyObject* owned) {
    auto handle = object_table().insert(owned);
    if (!handle) return err(handle.error());
    return ObjectRef(*handle);
}

Result<ObjectRef, ValueFault> ObjectRef::clone() const {
    if (!held_) return ObjectRef();
    MORVEL_TRY(object_table().incref(handle_));
    return ObjectRef(handle_);
}

ObjectRef::ObjectRef(const ObjectRef& other) {
    if (other.held_ && object_table().incref(other.handle_).ok()) {
        handle_ = other.handle_;
        held_ = true;
    }
}

ObjectRef& ObjectRef::operator=(const ObjectRef& other) {
    // The new count is taken before the old one is returned, which keeps an object alive when both
    // references name it.
    if (this != &other) *this = ObjectRef(other);
    return *this;
}

ObjectRef& ObjectRef::operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

Result<PyObject*, ValueFault> ObjectRef::object() const {
    if (!held_) return err(ValueFault::ObjectTableDeadHandle);
    return object_table().get(handle_);
}

void ObjectRef::reset() {
    // A refused decrement leaves nothing to undo here: the table reports its own breakage.
    if (std::exchange(held_, false)) (void)object_table().decref(handle_);
}

}  // namespace morvel::values
