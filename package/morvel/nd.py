"""ND support of the host package: the empty ND topos, the scheduler class that execution
contexts make on their first ND recursion, and the entry points of worker processes.

The engine imports this module by name: `NDTopos.instance()` is what `~[]` gives, and
`NDScheduler(workers, mode, memoize)` serves an `NDDeclaration` whose context has no scheduler
yet.
"""

from morvel._zolt import NDScheduler

__all__ = ["NDTopos", "NDScheduler"]


class NDTopos:
    """The empty ND topos: one object, the value of `~[]`."""

    _instance = None

    @classmethod
    def instance(cls):
        if cls._instance is None:
            cls._instance = cls()
        return cls._instance

    def __repr__(self):
        return "NDTopos()"


def _worker_init():
    """Initialiser of a worker process: nothing to set up yet."""


def _worker_execute_simple(seed, nd_lambda):
    """The whole ND recursion from `seed`, computed in a worker process."""
    return NDScheduler(1, "sequential", True).execute_sync(seed, nd_lambda)
