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

ValueFault ObjectTable::fault_of(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto slot = checked_slot(handle);
    return slot ? ValueFault::ObjectTableDeadHandle : slot.error();
}

void ObjectTable::release_object(PyObject* object) {
    // A thread with an attached thread state holds the GIL (the engine's modules load only into
    // interpreters that share the main one's GIL); that test is a fraction of the binding
    // layer's general check.
    if (Py_IsInitialized() && PyThreadState_GetUnchecked() != nullptr) {
        Py_DECREF(object);
        return;
    }
    py::decref_or_defer(object);
}

Result<uint32_t, ValueFault> ObjectTable::insert_growing(PyObject* owned) {
    ValueFault fault = ValueFault::ObjectTableFailed;
    {
        std::lock_guard lock(mutex_);
        if (failed_) {
            fault = ValueFault::ObjectTableFailed;
        } else if (!free_.empty()) {
            // Another thread freed a handle since the inline path looked.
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

Result<bool, ValueFault> ObjectTable::same_object(uint32_t a, uint32_t b) {
    std::lock_guard lock(mutex_);
    auto slot_a = checked_slot(a);
    if (!slot_a) return err(slot_a.error());
    auto slot_b = checked_slot(b);
    if (!slot_b) return err(slot_b.error());
    return (*slot_a)->object == (*slot_b)->object;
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

namespace detail {
constinit ProcessTable g_process_table;
}  // namespace detail

}  // namespace morvel::values
