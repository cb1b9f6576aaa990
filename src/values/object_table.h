// The process-wide ObjectTable: the Python object behind each tag-4 word. Each slot holds one
// strong Python reference and counts the words that hold its handle; freed handles are reused
// last in, first out; the table never shrinks. One lock guards the whole table, and no Python
// code runs while it is held: the last reference of a freed slot is released after unlocking,
// or queued when this thread does not hold the GIL. Every Python object the VM handles passes
// through here several times, so the common case of each operation (a live handle, a free
// handle to reuse) is inline: one lock hold and a few loads and stores; dead handles, a failed
// table and growth go out of line.
#pragma once

#include "base/result.h"
#include "values/table_lock.h"
#include "values/value.h"
#include "values/value_fault.h"

#include <Python.h>

#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace morvel::values {

class ObjectTable {
public:
    // max_slots bounds the table for tests; handles are 32-bit, so 2^32 at most.
    explicit constexpr ObjectTable(uint64_t max_slots = uint64_t{1} << 32) : max_slots_(max_slots) {}
    // Gives back the references still held (the process table is never destroyed).
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // Takes an owned reference and returns its new handle with count 1. On failure the reference
    // is released (queued without the GIL), so the caller never keeps it.
    Result<uint32_t, ValueFault> insert(PyObject* owned);

    // A new strong reference to the handle's object. The caller holds the GIL.
    Result<PyObject*, ValueFault> get(uint32_t handle);

    // The handle's object without a new reference, for a caller that holds a count of the handle
    // (a word it owns) for as long as it uses the object: that count keeps the slot's reference.
    Result<PyObject*, ValueFault> borrow(uint32_t handle);

    // The handle's object when its type is exactly `type`, for a caller that gives up its count
    // of the handle (a word it pops) to use the object: under one hold of the lock the count is
    // given back and the caller gets a strong reference of its own, which keeps the object
    // whatever the table does meanwhile (when the count was the last, the freed slot's reference
    // is the one handed over). Null, with nothing changed, for another type or a dead handle.
    // The caller holds the GIL.
    PyObject* take_exact(uint32_t handle, PyTypeObject* type);
    // take_exact for an object of any type; null only for a dead handle.
    PyObject* take(uint32_t handle) { return take_exact(handle, nullptr); }

    // borrow for a caller that leaves a dead handle or a failed table to a road that reports
    // it: null then.
    PyObject* peek(uint32_t handle) {
        mutex_.lock();
        Slot* slot = live_slot(handle);
        PyObject* object = slot != nullptr ? slot->object : nullptr;
        mutex_.unlock();
        return object;
    }

    // borrow for each object handle among `count` words, under one hold of the lock: `objects[i]`
    // is the object of words[i], null for a word of another kind. A dead handle fails the whole.
    Result<void, ValueFault> borrow_each(const Value* words, size_t count, PyObject** objects);
    // decref_keeping_last for each object handle among `count` words, under one hold of the
    // lock: `last[i]` is the reference of a slot words[i] freed, else null. A dead handle is
    // skipped and reported after the others were given back.
    Result<void, ValueFault> decref_each_keeping_last(const Value* words, size_t count, PyObject** last);
    // For two object handles a caller is about to pop: reads both objects and, when `accept`
    // takes them, gives both counts back, all under one hold of the lock (`accept` runs inside it,
    // so it only reads the objects and calls no Python). `last[i]` is then the reference of a slot
    // words[i] freed, else null. False, with nothing changed, when `accept` declines or a handle
    // is dead (the caller's general road reports it).
    template <class Accept>
    bool release_pair_if(const Value* words, PyObject** last, Accept accept);

    // A word written over one that two holders kept (a module store writing the VM name map's
    // entry and the host's): one count of `gained` taken and two of `lost` given back, under one
    // hold of the lock. `last` is then the reference of a slot `lost` freed, else null. False,
    // with nothing changed, when either handle is dead (the caller's general road reports it).
    bool retain_one_release_two(uint32_t gained, uint32_t lost, PyObject*& last);

    // Whether two handles hold the same object; needs no GIL.
    Result<bool, ValueFault> same_object(uint32_t a, uint32_t b);

    Result<void, ValueFault> incref(uint32_t handle);
    // At count 0 the slot is emptied, its handle pushed on the free stack, and the table's
    // Python reference released after the lock is let go.
    Result<void, ValueFault> decref(uint32_t handle);
    // decref for a caller that holds the GIL (it has just used the Python API): a freed slot's
    // object is dropped at once, without asking which thread state is attached.
    Result<void, ValueFault> decref_holding_gil(uint32_t handle);
    // decref that hands a freed slot's reference to the caller in `last` instead of dropping
    // it (null while the handle is still held).
    Result<void, ValueFault> decref_keeping_last(uint32_t handle, PyObject*& last);

    // A lent handle: its slot holds a reference the lender keeps alive elsewhere for as long as it
    // lends it (an item of a list of its own), and one count of the lender's beside the words it
    // hands out. To every other holder it is a handle as any other. lend makes one with count 2
    // (the lender's and the first word's); null when no free handle is at hand (the caller then
    // inserts as usual). Nothing is ever released by these calls, so no Python code runs.
    std::optional<uint32_t> lend(PyObject* borrowed);
    // The lent handle pointed at `borrowed` when the lender's count is its only one (every word
    // handed out before has been given back): count 2 again, true. False, nothing changed, else.
    bool relend(uint32_t handle, PyObject* borrowed);
    // The lender's count given back: the slot is freed without releasing its object when no
    // other holder is left, else its reference becomes one of the slot's own, for the holders
    // that kept the word. The caller holds the GIL.
    void take_back_lent(uint32_t handle);

    // Number of words holding the handle, 0 for an empty slot or a handle beyond the table.
    uint32_t count(uint32_t handle);
    std::size_t live_slots();
    std::size_t slot_count();
    bool failed();

    // Marks the table unusable; done automatically when an update is interrupted midway.
    void mark_failed();

private:
    struct Slot {
        PyObject* object;  // null when the slot is empty
        uint32_t count;
    };

    Result<Slot*, ValueFault> checked_slot(uint32_t handle);
    // The live slot of the handle, or null (dead handle, failed table); the lock is held.
    Slot* live_slot(uint32_t handle) {
        if (failed_ || handle >= slots_.size()) [[unlikely]] return nullptr;
        Slot* slot = &slots_[handle];
        return slot->object != nullptr ? slot : nullptr;
    }
    // Empties the slot whose count the caller has just taken to 0 and returns its object; the
    // lock is held.
    PyObject* free_slot(Slot* slot, uint32_t handle) {
        PyObject* released = slot->object;
        slot->object = nullptr;
        free_.push_back(handle);  // room reserved by insert: cannot throw
        --live_;
        return released;
    }
    // Why the handle has no live slot; taken after the lock was let go.
    ValueFault fault_of(uint32_t handle);
    Result<uint32_t, ValueFault> insert_growing(PyObject* owned);
    // Drops the table's reference of a freed slot: now when this thread holds the GIL, else
    // queued. No lock is held, so a finaliser may use the table.
    static void release_object(PyObject* object);

    TableLock mutex_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    std::size_t live_ = 0;
    bool failed_ = false;
    uint64_t max_slots_;
};

namespace detail {
// Holds the process table without ever destroying it: words may still be dropped by other
// static destructors at exit. Constant-initialised, so it needs no guard on each use.
union ProcessTable {
    ObjectTable table;
    constexpr ProcessTable() : table() {}
    ~ProcessTable() {}
};
extern constinit ProcessTable g_process_table;
}  // namespace detail

// The one table of the process.
inline ObjectTable& object_table() { return detail::g_process_table.table; }

inline Result<uint32_t, ValueFault> ObjectTable::insert(PyObject* owned) {
    mutex_.lock();
    if (!failed_ && !free_.empty()) [[likely]] {
        const uint32_t handle = free_.back();
        free_.pop_back();
        slots_[handle] = {owned, 1};
        ++live_;
        mutex_.unlock();
        return handle;
    }
    mutex_.unlock();
    return insert_growing(owned);
}

inline std::optional<uint32_t> ObjectTable::lend(PyObject* borrowed) {
    mutex_.lock();
    if (failed_ || free_.empty()) [[unlikely]] {
        mutex_.unlock();
        return std::nullopt;
    }
    const uint32_t handle = free_.back();
    free_.pop_back();
    slots_[handle] = {borrowed, 2};
    ++live_;
    mutex_.unlock();
    return handle;
}

inline bool ObjectTable::relend(uint32_t handle, PyObject* borrowed) {
    mutex_.lock();
    Slot* slot = live_slot(handle);
    const bool sole = slot != nullptr && slot->count == 1;
    if (sole) *slot = {borrowed, 2};
    mutex_.unlock();
    return sole;
}

inline void ObjectTable::take_back_lent(uint32_t handle) {
    mutex_.lock();
    Slot* slot = live_slot(handle);
    if (slot != nullptr) {
        if (slot->count == 1) {
            (void)free_slot(slot, handle);  // the lender's reference: not the slot's to release
        } else {
            Py_INCREF(slot->object);
            --slot->count;
        }
    }
    mutex_.unlock();
}

inline Result<PyObject*, ValueFault> ObjectTable::get(uint32_t handle) {
    mutex_.lock();
    Slot* slot = live_slot(handle);
    PyObject* object = slot != nullptr ? slot->object : nullptr;
    if (object != nullptr) Py_INCREF(object);
    mutex_.unlock();
    if (object == nullptr) [[unlikely]] return err(fault_of(handle));
    return object;
}

inline Result<PyObject*, ValueFault> ObjectTable::borrow(uint32_t handle) {
    mutex_.lock();
    Slot* slot = live_slot(handle);
    PyObject* object = slot != nullptr ? slot->object : nullptr;
    mutex_.unlock();
    if (object == nullptr) [[unlikely]] return err(fault_of(handle));
    return object;
}

inline PyObject* ObjectTable::take_exact(uint32_t handle, PyTypeObject* type) {
    mutex_.lock();
    Slot* slot = live_slot(handle);
    if (slot == nullptr || (type != nullptr && Py_TYPE(slot->object) != type)) [[unlikely]] {
        mutex_.unlock();
        return nullptr;
    }
    PyObject* object = slot->object;
    if (--slot->count == 0) {
        free_slot(slot, handle);
    } else {
        Py_INCREF(object);
    }
    mutex_.unlock();
    return object;
}

inline Result<void, ValueFault> ObjectTable::incref(uint32_t handle) {
    mutex_.lock();
    Slot* slot = live_slot(handle);
    if (slot == nullptr) [[unlikely]] {
        mutex_.unlock();
        return err(fault_of(handle));
    }
    // 2^32 words holding one handle would take 32 GiB of words alone; wrapping would free a
    // live object, so stop instead.
    if (slot->count == UINT32_MAX) [[unlikely]] std::abort();
    ++slot->count;
    mutex_.unlock();
    return {};
}

inline Result<void, ValueFault> ObjectTable::decref(uint32_t handle) {
    PyObject* released = nullptr;
    auto given_back = decref_keeping_last(handle, released);
    // A finaliser run by this release may reach the table again.
    if (released != nullptr) release_object(released);
    return given_back;
}

inline Result<void, ValueFault> ObjectTable::decref_keeping_last(uint32_t handle, PyObject*& last) {
    last = nullptr;
    mutex_.lock();
    Slot* slot = live_slot(handle);
    if (slot == nullptr) [[unlikely]] {
        mutex_.unlock();
        return err(fault_of(handle));
    }
    if (--slot->count == 0) last = free_slot(slot, handle);
    mutex_.unlock();
    return {};
}

inline Result<void, ValueFault> ObjectTable::borrow_each(const Value* words, size_t count, PyObject** objects) {
    mutex_.lock();
    for (size_t i = 0; i < count; ++i) {
        objects[i] = nullptr;
        if (!words[i].is_py_object()) continue;
        Slot* slot = live_slot(words[i].index());
        if (slot == nullptr) [[unlikely]] {
            mutex_.unlock();
            return err(fault_of(words[i].index()));
        }
        objects[i] = slot->object;
    }
    mutex_.unlock();
    return {};
}

inline Result<void, ValueFault> ObjectTable::decref_each_keeping_last(const Value* words, size_t count,
                                                                     PyObject** last) {
    uint32_t dead = UINT32_MAX;
    mutex_.lock();
    for (size_t i = 0; i < count; ++i) {
        last[i] = nullptr;
        if (!words[i].is_py_object()) continue;
        const uint32_t handle = words[i].index();
        Slot* slot = live_slot(handle);
        if (slot == nullptr) [[unlikely]] {
            if (dead == UINT32_MAX) dead = handle;
            continue;
        }
        if (--slot->count == 0) last[i] = free_slot(slot, handle);
    }
    mutex_.unlock();
    if (dead != UINT32_MAX) [[unlikely]] return err(fault_of(dead));
    return {};
}

inline bool ObjectTable::retain_one_release_two(uint32_t gained, uint32_t lost, PyObject*& last) {
    last = nullptr;
    mutex_.lock();
    Slot* taking = live_slot(gained);
    Slot* giving = live_slot(lost);
    // Two counts of `lost` are there to give back: its two holders' own.
    if (taking == nullptr || giving == nullptr || giving->count < 2 || taking->count == UINT32_MAX) [[unlikely]] {
        mutex_.unlock();
        return false;
    }
    ++taking->count;
    giving->count -= 2;
    if (giving->count == 0) last = free_slot(giving, lost);
    mutex_.unlock();
    return true;
}

template <class Accept>
bool ObjectTable::release_pair_if(const Value* words, PyObject** last, Accept accept) {
    mutex_.lock();
    Slot* first = live_slot(words[0].index());
    Slot* second = live_slot(words[1].index());
    if (first == nullptr || second == nullptr || !accept(first->object, second->object)) {
        mutex_.unlock();
        return false;
    }
    // One slot may hold both words: each count goes back in turn.
    last[0] = --first->count == 0 ? free_slot(first, words[0].index()) : nullptr;
    last[1] = --second->count == 0 ? free_slot(second, words[1].index()) : nullptr;
    mutex_.unlock();
    return true;
}

inline Result<void, ValueFault> ObjectTable::decref_holding_gil(uint32_t handle) {
    PyObject* released = nullptr;
    auto given_back = decref_keeping_last(handle, released);
    Py_XDECREF(released);
    return given_back;
}

inline Result<uint32_t, ValueFault> object_table_insert(PyObject* owned) { return object_table().insert(owned); }
inline Result<PyObject*, ValueFault> object_table_get(uint32_t handle) { return object_table().get(handle); }

}  // namespace morvel::values
