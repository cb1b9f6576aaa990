"""Helper threads for tests. Objects of the engine's thread-bound classes (Pipeline, Registry and
the like) can be freed only on the thread that made them: dropped anywhere else they are reported
as unraisable and never freed. So a helper thread hands back nothing that still reaches its
frames: a failure comes back without its traceback (the text of it is kept as a note), and the
thread collects its own cycles before it ends, once the starting thread has collected its own.
Threads that run beside the starting thread must not drop its objects either: while others'
threads (a process pool's) run, no collection may start on them (no_collection_beside)."""

import contextlib
import gc
import threading
import traceback

# Enough for 200 nested runs also in an instrumented build.
DEEP_STACK = 256 * 1024 * 1024


def _detached(error):
    """`error` with the traceback text as a note and no frames left on it or on the exceptions
    it chains to."""
    text = "".join(traceback.format_exception(error))
    seen = set()
    pending = [error]
    while pending:
        current = pending.pop()
        if current is None or id(current) in seen:
            continue
        seen.add(id(current))
        if current.__traceback__ is not None:
            traceback.clear_frames(current.__traceback__)
            current.__traceback__ = None
        pending += [current.__cause__, current.__context__]
        pending += getattr(current, "exceptions", ())
    error.add_note("raised on a helper thread:\n" + text)
    return error


class HelperThread:
    """Runs fn(*args) on a thread of its own (with a stack of `stack_size` bytes when given).
    join() gives back what fn returned or raises what it raised, once the thread has freed what
    it made."""

    def __init__(self, fn, *args, stack_size=None):
        self._outcome = {}

        def body():
            try:
                self._outcome["value"] = fn(*args)
            except BaseException as error:  # the binding layer's panic is no Exception
                self._outcome["error"] = _detached(error)
                del error
            gc.collect()

        self._thread = threading.Thread(target=body)
        self._stack_size = stack_size

    def start(self):
        # Garbage of this thread is collected here, before the helper's own collection could
        # find it.
        gc.collect()
        if self._stack_size is None:
            self._thread.start()
            return self
        # The size is read when the thread itself is made, at its start.
        previous = threading.stack_size(self._stack_size)
        try:
            self._thread.start()
        finally:
            threading.stack_size(previous)
        return self

    def join(self, timeout=60):
        self._thread.join(timeout)
        assert not self._thread.is_alive(), "the helper thread did not finish"
        # A cycle the thread left would be collected here, where the test can still see the
        # report (pytest fails the test on an unraisable exception).
        gc.collect()
        if "error" in self._outcome:
            raise self._outcome.pop("error")
        return self._outcome.pop("value")


def run_on_thread(fn, *args, stack_size=None, timeout=60):
    """fn(*args) on a helper thread, waited for: its result, or what it raised."""
    return HelperThread(fn, *args, stack_size=stack_size).start().join(timeout)


def error_on_thread(fn, *args):
    """What fn(*args) raised on a helper thread (any BaseException); fails when it raised none."""
    try:
        run_on_thread(fn, *args)
    except BaseException as error:
        return error
    raise AssertionError(f"{fn!r} raised nothing on the helper thread")



@contextlib.contextmanager
def no_collection_beside():
    """Automatic collection off while threads this one does not control (a process pool's
    manager and feeder threads) run beside it: a collection started there could drop this
    thread's engine objects. This thread collects before and after instead."""
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was_enabled:
            gc.enable()
        gc.collect()
