#include "values/object_table.h"

#include "python/deferred_decref.h"

#include <exception>

namespace morvel::values {
namespace {

// Marks the table failed when the scope is left by an exception (an allocation failure while
// growing the arrays), so a half-done update is never used again.
class FailOnUnwind {
public:
    explicit FailOnUnwind(bool& failed) : failed_(failed), exceptions_(std::uncaught_exceptions()) {}
    ~FailOnUnwind() {
        if (std::uncaught_exceptions() > exceptions_) failed_ = true;
    }

private:
    bool& failed_;
    int exceptions_;
};

}  // namespace

ObjectTable::~ObjectTable() {
    for (Slot& slot : slots_) py::decref_or_defer(slot.object);
}

Result<ObjectTable::Slot*, ValueFault> ObjectTable::checked_slot(uint32_t handle) {
    if (failed_) return err(ValueFault::ObjectTableFailed);
    if (handle >= slots_.size() || slots_[handle].object == nullptr) return err(ValueFault::ObjectTableDeadHandle);
    return &slots_[handle];
}

Result<uint32_t, ValueFault> ObjectTable::insert(PyObject* owned) {
    ValueFault fault = ValueFault::ObjectTableFailed;
    {
        std::lock_guard lock(mutex_);
        if (failed_) {
            fault = ValueFault::ObjectTableFailed;
        } else if (!free_.empty()) {
            uint32_t handle = free_.back();
            free_.pop_back();
            slots_[handle] = {owned, 1};
            ++live_;
            return handle;
        } else if (slots_.size() >= max_slots_) {
            fault = ValueFault::ObjectTableFull;
        } else {
            // Only this branch allocates, so only it can leave an update half done.
            FailOnUnwind guard(failed_);
            // Room on the free stack for every slot, reserved now, so that decref never
            // allocates while it holds the lock.
            if (free_.capacity() < slots_.size() + 1) free_.reserve((slots_.size() + 1) * 2);
            slots_.push_back({owned, 1});
            ++live_;
            return static_cast<uint32_t>(slots_.size() - 1);
        }
    }
    py::decref_or_defer(owned);
    return err(fault);
}

Result<PyObject*, ValueFault> ObjectTable::get(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto slot = checked_slot(handle);
    if (!slot) return err(slot.error());
    Py_INCREF((*slot)->object);
    return (*slot)->object;
}

Result<bool, ValueFault> ObjectTable::same_object(uint32_t a, uint32_t b) {
    std::lock_guard lock(mutex_);
    auto slot_a = checked_slot(a);
    if (!slot_a) return err(slot_a.error());
    auto slot_b = checked_slot(b);
    if (!slot_b) return err(slot_b.error());
    return (*slot_a)->object == (*slot_b)->object;
}

Result<void, ValueFault> ObjectTable::incref(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto slot = checked_slot(handle);
    if (!slot) return err(slot.error());
    // 2^32 words holding one handle would take 32 GiB of words alone; wrapping would free a
    // live object, so stop instead.
    if ((*slot)->count == UINT32_MAX) std::abort();
    ++(*slot)->count;
    return {};
}

Result<void, ValueFault> ObjectTable::decref(uint32_t handle) {
    PyObject* released = nullptr;
    {
        // Nothing here can throw (the free stack's room was reserved by insert), so no guard
        // against a half-done update is needed.
        std::lock_guard lock(mutex_);
        auto slot = checked_slot(handle);
        if (!slot) return err(slot.error());
        if (--(*slot)->count != 0) return {};
        released = (*slot)->object;
        (*slot)->object = nullptr;
        free_.push_back(handle);  // capacity reserved by insert: cannot throw
        --live_;
    }
    // A finaliser run by this release may reach the table again.
    py::decref_or_defer(released);
    return {};
}

uint32_t ObjectTable::count(uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (handle >= slots_.size() || slots_[handle].object == nullptr) return 0;
    return slots_[handle].count;
}

std::size_t ObjectTable::live_slots() {
    std::lock_guard lock(mutex_);
    return live_;
}

std::size_t ObjectTable::slot_count() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

bool ObjectTable::failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

void ObjectTable::mark_failed() {
    std::lock_guard lock(mutex_);
    failed_ = true;
}

ObjectTable& object_table() {
    // Never destroyed: words may still be dropped by other static destructors at exit.
    static ObjectTable* table = new ObjectTable;
    return *table;
}

}  // namespace morvel::values
