"""The ND scheduler's process mode: the whole recursion from a seed runs in a worker process of
the scheduler's own pool (spawned interpreters), with the function and the seed sent by
pickling; results, errors and worker counts as the sequential run gives them, and no worker
left behind once the scheduler is gone."""

import functools
import gc
import os
import pickle
import threading

import pytest

import morvel.nd
from morvel import _zolt
from morvel.tree_runner import TreeProgram

import nd_worker_tasks
from helper_threads import no_collection_beside

# Every test here runs Python's process pool.
pytestmark = pytest.mark.usefixtures("no_collection_beside_pool")

FIB = "fib = (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n"


def tree_function(source):
    """The value of a program's last line on the tree-walking executor."""
    return TreeProgram(source).run()


@pytest.fixture(scope="module")
def scheduler():
    # Its pool's threads live as long as it does, across the module's tests.
    with no_collection_beside():
        made = _zolt.NDScheduler(2, "process")
        yield made
        del made


@pytest.mark.parametrize("source, seed, expected", [
    (FIB + "fib", 15, 610),
    # Module names and captured values travel with the function.
    ("base = 100\ndown = (n, recur) => { if n == 0 { base } else { recur(n - 1) + 1 } }\ndown", 3, 103),
    ("mk = (k) => { (n, recur) => { if n == 0 { k } else { recur(n - 1) * 2 } } }\nmk(5)", 3, 40),
    ("helper = (x) => { x * 10 }\nuse = (n, recur) => { helper(n) }\nuse", 4, 40),
    ("pair = tuple(2, 3)\nmk = (n, recur) => { pair[n] }\nmk", 1, 3),
    ("f = (s, recur) => { if len(s) == 0 { [] } else { [s[0]] + recur(s[1:]) } }\nf", "abc", ["a", "b", "c"]),
])
def test_a_recursion_in_a_worker_gives_the_sequential_result(scheduler, source, seed, expected):
    function = tree_function(source)
    assert scheduler.execute_sync(seed, function) == expected
    assert scheduler.execute_process(seed, function) == expected


@pytest.mark.parametrize("body, error, text", [
    ("1 / 0", ZeroDivisionError, "division by zero"),
    ("dict()[\"absent\"]", KeyError, "absent"),
    ("missing_name + 1", NameError, "missing_name"),
    ("raise ValueError(\"from the worker\")", ValueError, "from the worker"),
])
def test_an_error_in_a_worker_comes_back_as_raised(scheduler, body, error, text):
    function = tree_function(f"(n, recur) => {{ {body} }}")
    with pytest.raises(error, match=text) as sequential:
        scheduler.execute_sync(1, function)
    with pytest.raises(error, match=text) as in_worker:
        scheduler.execute_process(1, function)
    assert type(in_worker.value) is type(sequential.value)
    assert str(in_worker.value) == str(sequential.value)


@pytest.mark.parametrize("function, error, text", [
    (lambda n, recur: n, pickle.PicklingError, "Can't pickle <function <lambda>"),
    (functools.partial(nd_worker_tasks.countdown, threading.Lock()), TypeError, "cannot pickle '_thread.lock' object"),
    # Sent, but it cannot be rebuilt in the worker: that task fails, the worker stays.
    (nd_worker_tasks.countdown.__get__(object()), AttributeError, "'object' object has no attribute 'countdown'"),
])
def test_a_function_that_cannot_be_sent_fails_with_the_pickling_error(scheduler, function, error, text):
    with pytest.raises(error, match=text):
        scheduler.execute_process(3, function)
    # The pool is still there for the next task.
    assert scheduler.execute_process(4, nd_worker_tasks.countdown) == 4


STRUCT_P = "struct P { x }\n"


@pytest.mark.parametrize("source, name, kind", [
    # A module name, a captured local and a name of a block around the function, each bound to a
    # value pickling cannot send: the worker says which name and why, not that it is undefined.
    (STRUCT_P + "p = P(3)\nf = (n, recur) => { p.x + n }\nf", "p", "MorvelStruct"),
    (STRUCT_P + "mk = () => {\n  q = P(4)\n  (n, recur) => { q.x + n }\n}\nmk()", "q", "MorvelStruct"),
    ('m = import("math")\nf = (n, recur) => { m.floor(n) }\nf', "m", "ModuleNamespace"),
])
def test_a_name_whose_value_cannot_be_sent_fails_naming_it(scheduler, source, name, kind):
    function = tree_function(source)
    with pytest.raises(RuntimeError, match=rf"^'{name}' cannot be sent to an ND worker process: cannot pickle "
                                           rf"'[\w.]*{kind}' object$"):
        scheduler.execute_process(3, function)
    assert scheduler.execute_process(4, nd_worker_tasks.countdown) == 4


@pytest.mark.parametrize("source, expected", [
    # Such values that the function does not read stay behind without a word.
    (STRUCT_P + 'p = P(3)\nm = import("math")\nf = (n, recur) => { n * 2 }\nf', 6),
    # A misspelt name is still the NameError it is.
    (STRUCT_P + "p = P(3)\nf = (n, recur) => { pp }\nf", NameError),
])
def test_values_that_cannot_be_sent_matter_only_where_they_are_read(scheduler, source, expected):
    function = tree_function(source)
    if expected is NameError:
        with pytest.raises(NameError, match="pp"):
            scheduler.execute_process(3, function)
    else:
        assert scheduler.execute_process(3, function) == expected


def test_a_program_in_process_mode_catches_the_error_of_a_value_that_cannot_be_sent():
    # Earlier tests' programs form cycles: collected here, on the thread their registries belong
    # to, not by a collection that happens to run on a thread of this program's pool.
    gc.collect()
    program = TreeProgram(STRUCT_P + "p = P(3)\nf = (n, recur) => { p.x + n }\n"
                          "try { ~~(1, f) } except { e: RuntimeError => { str(e) } }")
    program.context.nd_mode = "process"
    program.context.nd_workers = 1
    assert program.run().startswith("'p' cannot be sent to an ND worker process: cannot pickle")
    del program
    gc.collect()


@pytest.mark.parametrize("workers", [1, 3])
def test_worker_counts_give_the_same_results(workers):
    made = _zolt.NDScheduler(workers, "process")
    fib = tree_function(FIB + "fib")
    assert made.n_workers == workers
    assert [made.execute_process(seed, fib) for seed in (10, 1, 7)] == [55, 1, 13]
    pids = {made.execute_process(0, nd_worker_tasks.worker_pid) for _ in range(2 * workers)}
    assert os.getpid() not in pids and len(pids) <= workers


def test_the_context_runs_a_program_in_process_mode_with_its_worker_count():
    declared = "g = ~~(n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n"
    program = TreeProgram(FIB + declared + "[g(12), ~~(10, fib), [3, 5, 1].[~~ fib]]")
    program.context.nd_mode = "process"
    program.context.nd_workers = 2
    assert program.run() == [144, 55, [2, 5, 1]]
    assert program.context.nd_scheduler.n_workers == 2
    assert program.context.nd_scheduler.mode == "process"


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def test_workers_end_with_their_scheduler():
    made = _zolt.NDScheduler(2, "process")
    pids = {made.execute_process(0, nd_worker_tasks.worker_pid) for _ in range(4)}
    assert pids and not any(gone(pid) for pid in pids)
    del made
    gc.collect()
    # The scheduler waited for its workers to exit and reaped them: none is left, not even a zombie.
    assert all(gone(pid) for pid in pids)


def test_without_a_pool_process_mode_runs_here(monkeypatch):
    monkeypatch.delattr(morvel.nd, "_worker_init")
    made = _zolt.NDScheduler(2, "sequential")
    made.set_mode("process")  # making the pool fails: the mode is set all the same
    assert made.mode == "process"
    assert made.execute_process(0, nd_worker_tasks.worker_pid) == os.getpid()
    monkeypatch.undo()
    # Once refused, the pool is not tried again.
    assert made.execute_process(0, nd_worker_tasks.worker_pid) == os.getpid()
    assert made.execute_process(6, nd_worker_tasks.countdown) == 6


def test_module_names_of_an_unpickled_function_change_only_a_workers_context():
    # The process's registry slot is set once, by the first program made: a program of its own
    # takes it when this test runs first, so the slot never holds the context checked below.
    TreeProgram("0")
    function = tree_function("marker_value = 41\nread = (n, recur) => { marker_value }\nread")
    registry = _zolt.get_global_registry()
    before = dict(registry.ctx.locals.items())
    back = pickle.loads(pickle.dumps(function))
    assert dict(registry.ctx.locals.items()) == before
    assert "marker_value" not in before
    assert back.params == ["n", "recur"]


def process_program(source, workers=3):
    program = TreeProgram(source)
    program.context.nd_mode = "process"
    program.context.nd_workers = workers
    return program


@pytest.mark.parametrize("batch, expected", [
    ("[9, 0, 5, 2, 12, 1].[~~ fib]", [34, 0, 5, 1, 144, 1]),
    ("tuple(3, 4).[~~ fib]", (2, 3)),
    ("[].[~~ fib]", []),
    ("[[1, 2], [3]].[~~ (xs, recur) => { len(xs) }]", [2, 1]),
])
def test_a_batch_is_sent_whole_and_its_results_come_in_order(batch, expected):
    assert TreeProgram(FIB + batch).run() == expected
    assert process_program(FIB + batch).run() == expected


def test_the_first_failing_item_of_a_batch_in_order_is_the_error():
    source = "[4, 0, 2, \"x\"].[~~ (n, recur) => { 8 / n }]"
    for program in (TreeProgram(source), process_program(source)):
        with pytest.raises(ZeroDivisionError, match="division by zero"):
            program.run()
