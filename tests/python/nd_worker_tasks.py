"""Python functions that process-mode tests send to worker processes: they must be importable
there by name, so they live in a module of their own."""

import os


def worker_pid(seed, recur):
    """The worker process's id (the seed is not used)."""
    del seed, recur
    return os.getpid()


def countdown(n, recur):
    return 0 if n <= 0 else recur(n - 1) + 1
