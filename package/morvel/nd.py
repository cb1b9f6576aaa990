"""ND support of the host package: the empty ND topos, the scheduler class that execution
contexts make on their first ND recursion, and the entry points of worker processes.

The engine imports this module by name: `NDTopos.instance()` is what `~[]` gives, and
`NDScheduler(workers, mode, memoize)` serves an `NDDeclaration` whose context has no scheduler
yet.
"""

import pickle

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


# The worker's own tree-walking executor, made once per worker process by `_worker_init`.
_worker_program = None


def _worker_init():
    """Initialiser of a worker process: a tree-walking executor with the builtins a program
    sees, whose registry rebuilds the functions that tasks bring (they are unpickled against
    it) and whose module names the tasks' functions read."""
    global _worker_program
    from morvel.tree_runner import TreeProgram

    _worker_program = TreeProgram("None")
    # Unpickled functions may bring the module names they read into this context, and only here.
    _worker_program.context._nd_worker = True


def _worker_execute_simple(seed, nd_lambda):
    """The whole ND recursion from `seed`, computed in a worker process. The lambda is a function
    of either executor: a tree-walker's is rebuilt against the worker's registry, a compiled one
    (a VMFunction) arrives with its code and captured values and runs on a VM of its own, over
    the builtins only (a pickle carries no module globals). An error goes back to
    the caller as it was raised, without the places the worker's executor noted on it (they name
    this process's objects); one that cannot travel goes back as a RuntimeError with its text,
    and so does a name the function reads whose value could not be pickled, saying so."""
    try:
        seed, nd_lambda = _Pickled.unwrap(seed), _Pickled.unwrap(nd_lambda)
        return NDScheduler(1, "sequential", True).execute_sync(seed, nd_lambda)
    except Exception as error:
        error.__dict__.pop("__morvel_trail__", None)
        unsent = getattr(_worker_program.context, "_nd_unsent", None) if _worker_program is not None else None
        name = getattr(error, "name", None) if isinstance(error, NameError) else None
        if isinstance(unsent, dict) and isinstance(name, str) and name in unsent:
            # The name is bound where the function was made, to a value pickling could not send.
            raise RuntimeError(f"'{name}' cannot be sent to an ND worker process: {unsent[name]}") from None
        try:
            pickle.dumps(error)
        except Exception:
            raise RuntimeError(f"{type(error).__name__}: {error}") from None
        raise


class _Pickled:
    """An object pickled on the thread that sends it to a worker: the pool pickles its tasks on
    a thread of its own, where the program's executor (bound to its thread) cannot be read. A
    value that cannot be pickled fails here, in the sender. The worker unpickles it inside the
    task, so a value that cannot be rebuilt there fails that task, not the worker."""

    __slots__ = ("data",)

    def __init__(self, value):
        self.data = pickle.dumps(value)

    @classmethod
    def _from_bytes(cls, data):
        made = cls.__new__(cls)
        made.data = data
        return made

    def __reduce__(self):
        return _Pickled._from_bytes, (self.data,)

    @staticmethod
    def unwrap(value):
        return pickle.loads(value.data) if isinstance(value, _Pickled) else value
