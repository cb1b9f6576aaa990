// Dropping Python references from code that may run without the GIL (value tables, shell
// teardown, native threads): without the GIL the drop is queued and done the next time the GIL
// is taken through the layer (GilRelease, GilAcquire) or by an explicit drain.
#pragma once

#include <Python.h>

#include <cstddef>

namespace morvel::py {

// Drops one reference to `object` now when this thread holds the GIL, else queues it.
void decref_or_defer(PyObject* object);

// Performs the queued drops. The caller holds the GIL.
void drain_deferred_decrefs();

// Number of queued drops (for tests and diagnostics).
std::size_t deferred_decref_count();

}  // namespace morvel::py
