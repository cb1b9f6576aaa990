// The ObjectTable: handles, counts, last-in first-out reuse, failures, and Python references
// released after the lock is let go, or queued when the GIL is not held.
#include "values/object_table.h"

#include "python/deferred_decref.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace morvel::values;

TEST(ObjectTable, SameObjectTwiceGivesTwoHandlesEachCountedOnce) {
    ObjectTable table;
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    uint32_t a = table.insert(Py_NewRef(object)).value();
    uint32_t b = table.insert(Py_NewRef(object)).value();
    EXPECT_NE(a, b);
    EXPECT_EQ(table.count(a), 1u);
    EXPECT_EQ(table.count(b), 1u);
    EXPECT_EQ(Py_REFCNT(object), base + 2);  // one reference per occupied slot
    EXPECT_TRUE(table.same_object(a, b).value());
    PyObject* fetched = table.get(a).value();
    EXPECT_EQ(fetched, object);
    EXPECT_EQ(Py_REFCNT(object), base + 3);
    Py_DECREF(fetched);
    ASSERT_TRUE(table.decref(a).ok());
    ASSERT_TRUE(table.decref(b).ok());
    EXPECT_EQ(Py_REFCNT(object), base);
    EXPECT_EQ(table.live_slots(), 0u);
    Py_DECREF(object);
}

TEST(ObjectTable, BorrowReadsTheObjectWithoutTakingAReference) {
    ObjectTable table;
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    uint32_t h = table.insert(Py_NewRef(object)).value();
    EXPECT_EQ(table.borrow(h).value(), object);
    EXPECT_EQ(Py_REFCNT(object), base + 1);  // only the slot's own reference
    EXPECT_EQ(table.count(h), 1u);
    ASSERT_TRUE(table.decref(h).ok());
    EXPECT_EQ(table.borrow(h).error(), ValueFault::ObjectTableDeadHandle);
    EXPECT_EQ(table.borrow(1000).error(), ValueFault::ObjectTableDeadHandle);
    table.mark_failed();
    EXPECT_EQ(table.borrow(0).error(), ValueFault::ObjectTableFailed);
    EXPECT_EQ(Py_REFCNT(object), base);
    Py_DECREF(object);
}

// The forms a caller holding the GIL uses: a freed slot's reference dropped at once, or handed
// over; a run of words read or given back under one hold of the lock.
TEST(ObjectTable, DecrefsHoldingTheGilDropOrHandOverTheLastReference) {
    ObjectTable table;
    PyObject* object = PyList_New(0);
    const Py_ssize_t base = Py_REFCNT(object);
    uint32_t h = table.insert(Py_NewRef(object)).value();
    ASSERT_TRUE(table.incref(h).ok());
    ASSERT_TRUE(table.decref_holding_gil(h).ok());
    EXPECT_EQ(table.count(h), 1u);
    ASSERT_TRUE(table.decref_holding_gil(h).ok());
    EXPECT_EQ(Py_REFCNT(object), base) << "dropped at once";
    EXPECT_EQ(table.decref_holding_gil(h).error(), ValueFault::ObjectTableDeadHandle);

    h = table.insert(Py_NewRef(object)).value();
    ASSERT_TRUE(table.incref(h).ok());
    PyObject* last = object;
    ASSERT_TRUE(table.decref_keeping_last(h, last).ok());
    EXPECT_EQ(last, nullptr) << "still held";
    ASSERT_TRUE(table.decref_keeping_last(h, last).ok());
    EXPECT_EQ(last, object) << "the slot's reference handed over";
    EXPECT_EQ(Py_REFCNT(object), base + 1);
    EXPECT_EQ(table.live_slots(), 0u);
    Py_DECREF(last);
    EXPECT_EQ(table.decref_keeping_last(h, last).error(), ValueFault::ObjectTableDeadHandle);
    Py_DECREF(object);
}

TEST(ObjectTable, TakingAnObjectOfItsExactTypeTradesTheCountForAReference) {
    ObjectTable table;
    PyObject* object = PyDict_New();
    const Py_ssize_t base = Py_REFCNT(object);
    uint32_t h = table.insert(Py_NewRef(object)).value();
    ASSERT_TRUE(table.incref(h).ok());

    // Another type, a subclass's test included, and a dead handle change nothing.
    EXPECT_EQ(table.take_exact(h, &PyList_Type), nullptr);
    EXPECT_EQ(table.take_exact(h + 1, &PyDict_Type), nullptr);
    EXPECT_EQ(table.count(h), 2u);
    EXPECT_EQ(Py_REFCNT(object), base + 1);

    // Still held by another word: the count goes, the caller gets a reference of its own.
    PyObject* taken = table.take_exact(h, &PyDict_Type);
    EXPECT_EQ(taken, object);
    EXPECT_EQ(table.count(h), 1u);
    EXPECT_EQ(Py_REFCNT(object), base + 2);
    Py_DECREF(taken);

    // The last word: the slot is freed and its reference handed over.
    taken = table.take_exact(h, &PyDict_Type);
    EXPECT_EQ(taken, object);
    EXPECT_EQ(table.count(h), 0u);
    EXPECT_EQ(table.live_slots(), 0u);
    EXPECT_EQ(Py_REFCNT(object), base + 1);
    EXPECT_EQ(table.take_exact(h, &PyDict_Type), nullptr);
    Py_DECREF(taken);

    PyObject* subclass_instance = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBool_Type));
    h = table.insert(subclass_instance).value();
    EXPECT_EQ(table.take_exact(h, &PyLong_Type), nullptr) << "a bool is no exact int";
    ASSERT_TRUE(table.decref(h).ok());
    Py_DECREF(object);
}

TEST(ObjectTable, RunsOfWordsAreReadAndGivenBackUnderOneHold) {
    ObjectTable table;
    PyObject* a = PyList_New(0);
    PyObject* b = PyList_New(0);
    const Py_ssize_t base_a = Py_REFCNT(a);
    const uint32_t ha = table.insert(Py_NewRef(a)).value();
    const uint32_t hb = table.insert(Py_NewRef(b)).value();
    ASSERT_TRUE(table.incref(hb).ok());
    const Value words[] = {Value::py_handle(ha), Value::small_int(3), Value::py_handle(hb), Value::nil()};
    PyObject* objects[4] = {a, a, a, a};
    ASSERT_TRUE(table.borrow_each(words, 4, objects).ok());
    EXPECT_EQ(objects[0], a);
    EXPECT_EQ(objects[1], nullptr) << "a word of another kind";
    EXPECT_EQ(objects[2], b);
    EXPECT_EQ(objects[3], nullptr);
    EXPECT_EQ(Py_REFCNT(a), base_a + 1) << "borrowed, no reference taken";

    PyObject* last[4] = {a, a, a, a};
    ASSERT_TRUE(table.decref_each_keeping_last(words, 4, last).ok());
    EXPECT_EQ(last[0], a) << "a's slot freed, its reference handed over";
    EXPECT_EQ(last[1], nullptr);
    EXPECT_EQ(last[2], nullptr) << "b is still held once";
    EXPECT_EQ(table.count(hb), 1u);
    Py_DECREF(last[0]);

    // A dead handle in the run: reading fails; giving back skips it, gives back the others and
    // reports it.
    EXPECT_EQ(table.borrow_each(words, 4, objects).error(), ValueFault::ObjectTableDeadHandle);
    ASSERT_TRUE(table.incref(hb).ok());
    EXPECT_EQ(table.decref_each_keeping_last(words, 4, last).error(), ValueFault::ObjectTableDeadHandle);
    EXPECT_EQ(table.count(hb), 1u) << "the live handle was given back";
    ASSERT_TRUE(table.decref(hb).ok());
    EXPECT_EQ(table.live_slots(), 0u);
    EXPECT_EQ(Py_REFCNT(a), base_a);
    Py_DECREF(a);
    Py_DECREF(b);
}

TEST(ObjectTable, APairIsReadAndGivenBackOnlyWhenAccepted) {
    ObjectTable table;
    PyObject* a = PyList_New(0);
    PyObject* b = PyList_New(0);
    const Py_ssize_t base_a = Py_REFCNT(a);
    const Py_ssize_t base_b = Py_REFCNT(b);
    const uint32_t ha = table.insert(Py_NewRef(a)).value();
    const uint32_t hb = table.insert(Py_NewRef(b)).value();
    ASSERT_TRUE(table.incref(ha).ok());
    const Value words[] = {Value::py_handle(ha), Value::py_handle(hb)};
    PyObject* last[2] = {a, a};
    PyObject* seen[2] = {nullptr, nullptr};

    // Declined: both objects were shown, nothing was given back.
    EXPECT_FALSE(table.release_pair_if(words, last, [&](PyObject* x, PyObject* y) {
        seen[0] = x;
        seen[1] = y;
        return false;
    }));
    EXPECT_EQ(seen[0], a);
    EXPECT_EQ(seen[1], b);
    EXPECT_EQ(table.count(ha), 2u);
    EXPECT_EQ(table.count(hb), 1u);

    // Accepted: a is still held once, b's slot is freed and its reference handed over.
    EXPECT_TRUE(table.release_pair_if(words, last, [](PyObject*, PyObject*) { return true; }));
    EXPECT_EQ(last[0], nullptr);
    EXPECT_EQ(last[1], b);
    EXPECT_EQ(table.count(ha), 1u);
    EXPECT_EQ(table.count(hb), 0u);
    Py_DECREF(last[1]);

    // A dead handle: declined without asking, the live one untouched.
    bool asked = false;
    EXPECT_FALSE(table.release_pair_if(words, last, [&](PyObject*, PyObject*) { return asked = true; }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(table.count(ha), 1u);

    // Both words naming one slot give back one count each.
    ASSERT_TRUE(table.incref(ha).ok());
    const Value same[] = {Value::py_handle(ha), Value::py_handle(ha)};
    EXPECT_TRUE(table.release_pair_if(same, last, [](PyObject*, PyObject*) { return true; }));
    EXPECT_EQ(last[0], nullptr);
    EXPECT_EQ(last[1], a) << "the second count was the last";
    Py_DECREF(last[1]);
    EXPECT_EQ(table.live_slots(), 0u);
    EXPECT_EQ(Py_REFCNT(a), base_a);
    EXPECT_EQ(Py_REFCNT(b), base_b);
    Py_DECREF(a);
    Py_DECREF(b);
}

// One count taken and two given back under one hold, against incref and two decrefs: the same
// counts after, the same slot freed, and nothing changed where a handle is dead or holds fewer
// than the two counts.
TEST(ObjectTable, OneCountTakenAndTwoGivenBackAsThreeSteps) {
    struct Case {
        const char* what;
        uint32_t gained_count;  // the counts of the handle taking one (0: the same handle as lost)
        uint32_t lost_count;
        bool lost_dead;
        bool done;
        bool lost_freed;
    };
    const Case cases[] = {
        {"the old word kept elsewhere too", 1, 3, false, true, false},
        {"the old word's last two counts", 1, 2, false, true, true},
        {"a word written over itself", 0, 4, false, true, false},
        {"only one count of the old word", 1, 1, false, false, false},
        {"a dead old handle", 1, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectTable table;
        PyObject* gained_object = PyList_New(0);
        PyObject* lost_object = PyList_New(0);
        const Py_ssize_t base_lost = Py_REFCNT(lost_object);
        const uint32_t lost = table.insert(Py_NewRef(lost_object)).value();
        for (uint32_t i = 1; i < c.lost_count; ++i) ASSERT_TRUE(table.incref(lost).ok());
        uint32_t gained = lost;
        if (c.gained_count != 0) {
            gained = table.insert(Py_NewRef(gained_object)).value();
            for (uint32_t i = 1; i < c.gained_count; ++i) ASSERT_TRUE(table.incref(gained).ok());
        }
        if (c.lost_dead) {
            ASSERT_TRUE(table.decref(lost).ok());
        }
        const uint32_t gained_before = table.count(gained);
        const uint32_t lost_before = table.count(lost);
        PyObject* freed = gained_object;
        EXPECT_EQ(table.retain_one_release_two(gained, lost, freed), c.done);
        if (!c.done) {
            EXPECT_EQ(freed, nullptr);
            EXPECT_EQ(table.count(gained), gained_before);
            EXPECT_EQ(table.count(lost), lost_before);
        } else if (gained == lost) {
            EXPECT_EQ(table.count(lost), lost_before - 1);
            EXPECT_EQ(freed, nullptr);
        } else {
            EXPECT_EQ(table.count(gained), gained_before + 1);
            EXPECT_EQ(table.count(lost), lost_before - 2);
            EXPECT_EQ(freed, c.lost_freed ? lost_object : nullptr);
        }
        if (freed != nullptr) Py_DECREF(freed);
        while (table.count(gained) > 0) ASSERT_TRUE(table.decref(gained).ok());
        while (table.count(lost) > 0) ASSERT_TRUE(table.decref(lost).ok());
        EXPECT_EQ(table.live_slots(), 0u);
        EXPECT_EQ(Py_REFCNT(lost_object), base_lost);
        Py_DECREF(gained_object);
        Py_DECREF(lost_object);
    }
}

TEST(ObjectTable, FreedHandlesAreReusedLastInFirstOut) {
    ObjectTable table;
    uint32_t h0 = table.insert(PyLong_FromLong(0)).value();
    uint32_t h1 = table.insert(PyLong_FromLong(1)).value();
    uint32_t h2 = table.insert(PyLong_FromLong(2)).value();
    EXPECT_EQ(h0, 0u);
    EXPECT_EQ(h1, 1u);
    EXPECT_EQ(h2, 2u);
    ASSERT_TRUE(table.decref(h1).ok());
    ASSERT_TRUE(table.decref(h2).ok());
    EXPECT_EQ(table.insert(PyLong_FromLong(3)).value(), 2u);  // the later freed first
    EXPECT_EQ(table.insert(PyLong_FromLong(4)).value(), 1u);
    EXPECT_EQ(table.insert(PyLong_FromLong(5)).value(), 3u);  // then the table grows
    EXPECT_EQ(table.slot_count(), 4u);
    for (uint32_t h = 0; h < 4; ++h) ASSERT_TRUE(table.decref(h).ok());
    EXPECT_EQ(table.slot_count(), 4u);  // never shrinks
    EXPECT_EQ(table.live_slots(), 0u);
}

// A lent handle points at objects the lender keeps alive, takes no reference of them and
// releases none; a holder that keeps a word past the lending gets a slot with its own reference.
TEST(ObjectTable, ALentHandlePointsAtTheLendersObjectsInTurn) {
    ObjectTable table;
    // No free handle yet: the lender inserts as usual.
    EXPECT_FALSE(table.lend(Py_None).has_value());
    ASSERT_TRUE(table.decref(table.insert(PyLong_FromLong(7)).value()).ok());
    PyObject* first = PyList_New(0);
    PyObject* second = PyList_New(0);
    const Py_ssize_t base_first = Py_REFCNT(first);
    const Py_ssize_t base_second = Py_REFCNT(second);
    const uint32_t h = table.lend(first).value();
    EXPECT_EQ(table.count(h), 2u);  // the lender's and the word's
    EXPECT_EQ(table.borrow(h).value(), first);
    EXPECT_EQ(Py_REFCNT(first), base_first);
    // A word still out: the handle is not pointed elsewhere.
    EXPECT_FALSE(table.relend(h, second));
    EXPECT_EQ(table.borrow(h).value(), first);
    // The word given back leaves the slot to the lender, which points it at the next object.
    ASSERT_TRUE(table.decref(h).ok());
    EXPECT_EQ(table.live_slots(), 1u);
    EXPECT_EQ(Py_REFCNT(first), base_first);
    EXPECT_TRUE(table.relend(h, second));
    EXPECT_EQ(table.count(h), 2u);
    EXPECT_EQ(table.borrow(h).value(), second);
    // A holder keeps the word: taken back, the slot is the holder's with a reference of its own.
    table.take_back_lent(h);
    EXPECT_EQ(table.count(h), 1u);
    EXPECT_EQ(Py_REFCNT(second), base_second + 1);
    ASSERT_TRUE(table.decref(h).ok());
    EXPECT_EQ(Py_REFCNT(second), base_second);
    // Taken back with no other holder: the slot is freed and nothing is released.
    const uint32_t again = table.lend(first).value();
    ASSERT_TRUE(table.decref(again).ok());
    table.take_back_lent(again);
    EXPECT_EQ(table.live_slots(), 0u);
    EXPECT_EQ(table.count(again), 0u);
    EXPECT_EQ(Py_REFCNT(first), base_first);
    // A dead handle is pointed at nothing.
    EXPECT_FALSE(table.relend(again, second));
    Py_DECREF(first);
    Py_DECREF(second);
}

TEST(ObjectTable, CountsKeepTheSlotUntilTheLastWordGoes) {
    ObjectTable table;
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    uint32_t h = table.insert(Py_NewRef(object)).value();
    ASSERT_TRUE(table.incref(h).ok());
    ASSERT_TRUE(table.incref(h).ok());
    EXPECT_EQ(table.count(h), 3u);
    ASSERT_TRUE(table.decref(h).ok());
    ASSERT_TRUE(table.decref(h).ok());
    EXPECT_EQ(Py_REFCNT(object), base + 1);
    ASSERT_TRUE(table.decref(h).ok());
    EXPECT_EQ(Py_REFCNT(object), base);
    EXPECT_EQ(table.count(h), 0u);
    Py_DECREF(object);
}

TEST(ObjectTable, DeadHandlesAreInternalFaultsAndChangeNothing) {
    ObjectTable table;
    uint32_t h = table.insert(PyLong_FromLong(7)).value();
    ASSERT_TRUE(table.decref(h).ok());
    const uint32_t dead[] = {h, 1, 1000};
    for (uint32_t d : dead) {
        EXPECT_EQ(table.get(d).error(), ValueFault::ObjectTableDeadHandle);
        EXPECT_EQ(table.incref(d).error(), ValueFault::ObjectTableDeadHandle);
        EXPECT_EQ(table.decref(d).error(), ValueFault::ObjectTableDeadHandle);
        EXPECT_EQ(table.same_object(d, d).error(), ValueFault::ObjectTableDeadHandle);
    }
    EXPECT_FALSE(table.failed());
    EXPECT_EQ(value_fault_text(ValueFault::ObjectTableDeadHandle), "ObjectTable: dead handle");
    // The refused decrement did not push the handle a second time.
    EXPECT_EQ(table.insert(PyLong_FromLong(8)).value(), h);
    EXPECT_EQ(table.insert(PyLong_FromLong(9)).value(), 1u);
    ASSERT_TRUE(table.decref(0).ok());
    ASSERT_TRUE(table.decref(1).ok());
}

TEST(ObjectTable, FullTableRefusesAndReleasesTheReference) {
    ObjectTable table(2);
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    uint32_t a = table.insert(Py_NewRef(object)).value();
    uint32_t b = table.insert(Py_NewRef(object)).value();
    auto third = table.insert(Py_NewRef(object));
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error(), ValueFault::ObjectTableFull);
    EXPECT_EQ(Py_REFCNT(object), base + 2);
    ASSERT_TRUE(table.decref(a).ok());
    EXPECT_EQ(table.insert(Py_NewRef(object)).value(), a);  // a freed handle is usable again
    ASSERT_TRUE(table.decref(a).ok());
    ASSERT_TRUE(table.decref(b).ok());
    EXPECT_EQ(Py_REFCNT(object), base);
    Py_DECREF(object);
}

TEST(ObjectTable, AFailedTableRefusesEveryLaterOperation) {
    ObjectTable table;
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    uint32_t h = table.insert(Py_NewRef(object)).value();
    table.mark_failed();
    EXPECT_TRUE(table.failed());
    EXPECT_EQ(table.get(h).error(), ValueFault::ObjectTableFailed);
    EXPECT_EQ(table.incref(h).error(), ValueFault::ObjectTableFailed);
    EXPECT_EQ(table.decref(h).error(), ValueFault::ObjectTableFailed);
    auto inserted = table.insert(Py_NewRef(object));
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.error(), ValueFault::ObjectTableFailed);
    EXPECT_EQ(Py_REFCNT(object), base + 1);  // the refused insert did not keep its reference
    Py_DECREF(object);  // the table's own reference goes when the table does
}

// A capsule whose destructor uses the table it is being released from: with the lock still
// held during the release this would deadlock.
void reenter_table(PyObject* capsule) {
    auto* table = static_cast<ObjectTable*>(PyCapsule_GetContext(capsule));
    auto handle = table->insert(PyLong_FromLong(99));
    if (handle.ok()) (void)table->decref(*handle);
}

TEST(ObjectTable, ReleaseRunsAfterTheLockSoFinalisersMayUseTheTable) {
    ObjectTable table;
    PyObject* capsule = PyCapsule_New(&table, "test.capsule", reenter_table);
    ASSERT_EQ(PyCapsule_SetContext(capsule, &table), 0);
    uint32_t h = table.insert(capsule).value();
    ASSERT_TRUE(table.decref(h).ok());  // runs the destructor, which inserts and frees again
    EXPECT_EQ(table.live_slots(), 0u);
    EXPECT_EQ(table.slot_count(), 1u);  // the destructor reused the freed handle
}

// A thread that never had a Python thread state holds no GIL either: its drop waits in the queue.
TEST(ObjectTable, DropOnAThreadWithoutAThreadStateIsQueued) {
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    std::size_t queued_before = morvel::py::deferred_decref_count();
    PyThreadState* saved = PyEval_SaveThread();
    std::thread([object] { morvel::py::decref_or_defer(Py_NewRef(object)); }).join();
    std::size_t queued_after = morvel::py::deferred_decref_count();
    PyEval_RestoreThread(saved);
    EXPECT_EQ(queued_after, queued_before + 1);
    // With the GIL held, a drop is immediate.
    morvel::py::decref_or_defer(Py_NewRef(object));
    EXPECT_EQ(morvel::py::deferred_decref_count(), queued_after);
    morvel::py::drain_deferred_decrefs();
    EXPECT_EQ(Py_REFCNT(object), base);
    Py_DECREF(object);
}

TEST(ObjectTable, DropWithoutTheGilIsQueuedUntilDrained) {
    ObjectTable table;
    PyObject* object = PyList_New(0);
    Py_ssize_t base = Py_REFCNT(object);
    uint32_t h = table.insert(Py_NewRef(object)).value();
    std::size_t queued_before = morvel::py::deferred_decref_count();

    PyThreadState* saved = PyEval_SaveThread();
    bool dropped = table.decref(h).ok();
    std::size_t queued_without_gil = morvel::py::deferred_decref_count();
    PyEval_RestoreThread(saved);

    EXPECT_TRUE(dropped);
    EXPECT_EQ(queued_without_gil, queued_before + 1);
    EXPECT_EQ(Py_REFCNT(object), base + 1);  // not released yet
    EXPECT_EQ(table.live_slots(), 0u);       // but the handle is free already
    morvel::py::drain_deferred_decrefs();
    EXPECT_EQ(morvel::py::deferred_decref_count(), 0u);
    EXPECT_EQ(Py_REFCNT(object), base);
    Py_DECREF(object);
}

TEST(ObjectTable, CountsAndSlotsBalanceWhenThreadsUseTheTableAtOnce) {
    // Words are counted, dropped and made on threads without the GIL at the same time; the
    // lock must keep every count and every free-stack entry.
    ObjectTable table;
    PyObject* shared_object = PyList_New(0);
    uint32_t shared = table.insert(Py_NewRef(shared_object)).value();
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> failures{0};
    PyThreadState* saved = PyEval_SaveThread();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!table.incref(shared).ok()) ++failures;
                // Py_None is immortal: inserting and freeing it needs no GIL.
                auto own = table.insert(Py_None);
                if (!own.ok() || !table.decref(*own).ok()) ++failures;
                if (!table.decref(shared).ok()) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    PyEval_RestoreThread(saved);
    morvel::py::drain_deferred_decrefs();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(table.count(shared), 1u);
    EXPECT_EQ(table.live_slots(), 1u);
    EXPECT_LE(table.slot_count(), static_cast<std::size_t>(kThreads) + 1);
    ASSERT_TRUE(table.decref(shared).ok());
    EXPECT_EQ(table.live_slots(), 0u);
    Py_DECREF(shared_object);
}

TEST(ObjectTable, AThreadJoiningTheOwnerMidwayKeepsEveryCount) {
    // The first thread to use a table enters without the shared flag; a second thread arriving
    // while the first is still at work must not lose a count or a free-stack entry to it.
    ObjectTable table;
    PyObject* shared_object = PyList_New(0);
    uint32_t shared = table.insert(Py_NewRef(shared_object)).value();
    constexpr int kRounds = 200000;
    std::atomic<int> failures{0};
    std::atomic<bool> owner_started{false};
    PyThreadState* saved = PyEval_SaveThread();
    auto work = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            if (!table.incref(shared).ok()) ++failures;
            auto own = table.insert(Py_None);
            if (!own.ok() || !table.decref(*own).ok()) ++failures;
            if (!table.decref(shared).ok()) ++failures;
            owner_started.store(true, std::memory_order_relaxed);
        }
    };
    std::thread owner([&] { work(kRounds); });
    while (!owner_started.load(std::memory_order_relaxed)) std::this_thread::yield();
    std::thread second([&] { work(kRounds / 4); });
    std::thread third([&] { work(kRounds / 4); });
    owner.join();
    second.join();
    third.join();
    PyEval_RestoreThread(saved);
    morvel::py::drain_deferred_decrefs();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(table.count(shared), 1u);
    EXPECT_EQ(table.live_slots(), 1u);
    EXPECT_LE(table.slot_count(), 4u);
    ASSERT_TRUE(table.decref(shared).ok());
    EXPECT_EQ(table.live_slots(), 0u);
    Py_DECREF(shared_object);
}

TEST(TableLock, TheFirstThreadOwnsItUntilASecondOneArrives) {
    TableLock lock;
    int guarded = 0;
    lock.lock();
    ++guarded;
    lock.unlock();
    lock.lock();  // the owner again
    ++guarded;
    lock.unlock();
    EXPECT_EQ(lock.shared(), !TableLock::can_bias());
    std::thread other([&] {
        lock.lock();
        ++guarded;
        lock.unlock();
    });
    other.join();
    EXPECT_TRUE(lock.shared());
    lock.lock();  // the former owner now takes the shared flag like everyone
    ++guarded;
    lock.unlock();
    EXPECT_EQ(guarded, 4);
}

TEST(ObjectTable, TheProcessTableIsOneTable) {
    EXPECT_EQ(&object_table(), &object_table());
    std::size_t live = object_table().live_slots();
    uint32_t h = object_table_insert(PyLong_FromLong(5)).value();
    PyObject* fetched = object_table_get(h).value();
    EXPECT_EQ(PyLong_AsLong(fetched), 5);
    Py_DECREF(fetched);
    EXPECT_EQ(object_table().live_slots(), live + 1);
    ASSERT_TRUE(object_table().decref(h).ok());
    EXPECT_EQ(object_table().live_slots(), live);
}

}  // namespace
