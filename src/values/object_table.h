// The process-wide ObjectTable: the Python object behind each tag-4 word. Each slot holds one
// strong Python reference and counts the words that hold its handle; freed handles are reused
// last in, first out; the table never shrinks. One lock guards the whole table, and no Python
// code runs while it is held: the last reference of a freed slot is released after unlocking,
// or queued when this thread does not hold the GIL.
#pragma once

#include "base/result.h"
#include "values/value_fault.h"

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace morvel::values {

// The table's lock. Every hold is a few loads and stores (no allocation but the growth of the
// arrays, no Python code) and nearly always uncontended (the dispatch loop holds the GIL; other
// threads only drop words), so a spin on one flag costs a fraction of a mutex's lock and unlock.
class TableLock {
public:
    void lock() noexcept {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

class ObjectTable {
public:
    // max_slots bounds the table for tests; handles are 32-bit, so 2^32 at most.
    explicit ObjectTable(uint64_t max_slots = uint64_t{1} << 32) : max_slots_(max_slots) {}
    // Gives back the references still held (the process table is never destroyed).
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // Takes an owned reference and returns its new handle with count 1. On failure the reference
    // is released (queued without the GIL), so the caller never keeps it.
    Result<uint32_t, ValueFault> insert(PyObject* owned);

    // A new strong reference to the handle's object. The caller holds the GIL.
    Result<PyObject*, ValueFault> get(uint32_t handle);

    // Whether two handles hold the same object; needs no GIL.
    Result<bool, ValueFault> same_object(uint32_t a, uint32_t b);

    Result<void, ValueFault> incref(uint32_t handle);
    // At count 0 the slot is emptied, its handle pushed on the free stack, and the table's
    // Python reference released after the lock is let go.
    Result<void, ValueFault> decref(uint32_t handle);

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

    TableLock mutex_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    std::size_t live_ = 0;
    bool failed_ = false;
    uint64_t max_slots_;
};

// The one table of the process (made on first use, never destroyed).
ObjectTable& object_table();

inline Result<uint32_t, ValueFault> object_table_insert(PyObject* owned) { return object_table().insert(owned); }
inline Result<PyObject*, ValueFault> object_table_get(uint32_t handle) { return object_table().get(handle); }

}  // namespace morvel::values
