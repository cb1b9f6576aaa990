// Scope guards for the GIL. Every re-acquisition through them also performs the Python drops
// that were queued while the GIL was not held (see deferred_decref.h).
#pragma once

#include <Python.h>

#include "python/deferred_decref.h"

namespace morvel::py {

// Releases the GIL for the scope (native work, waits). The thread must hold the GIL; no Python
// object may be touched inside the scope except through Ref drops, which are queued.
class [[nodiscard]] GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    ~GilRelease() {
        PyEval_RestoreThread(state_);
        drain_deferred_decrefs();
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

// Takes the GIL for the scope from any thread, also one Python has never seen.
class [[nodiscard]] GilAcquire {
public:
    GilAcquire() noexcept : state_(PyGILState_Ensure()) { drain_deferred_decrefs(); }
    ~GilAcquire() { PyGILState_Release(state_); }
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    PyGILState_STATE state_;
};

inline bool holds_gil() noexcept { return Py_IsInitialized() && PyGILState_Check(); }

}  // namespace morvel::py
