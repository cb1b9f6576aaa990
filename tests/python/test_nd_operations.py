"""ND map and ND recursion through a Pipeline in each batch mode, the memo switch, the depth
limit of nested recursions, and the scheduler, declaration and handle classes of the engine
module."""

import os
import pathlib
import threading

import pytest

from helper_threads import DEEP_STACK, error_on_thread, run_on_thread
from morvel import _zolt

FIB = "fib = (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n"

# Programs whose value is the same whatever the batch mode, with that value.
MODE_PROGRAMS = [
    (FIB + "[5, 10, 20].[~~ fib]", [5, 55, 6765]),
    (FIB + "tuple(1, 2, 3).[~~ fib]", (1, 1, 2)),
    (FIB + "[].[~~ fib]", []),
    (FIB + "tuple().[~> len]", ()),
    ("[[1, 2], [3]].[~> (x) => { x * 10 }]", [[10, 20], [30]]),
    ("\"abc\".[~> (c) => { c + c }]", ["aa", "bb", "cc"]),
    ("range(40).[~> (n) => { n * n }]", [n * n for n in range(40)]),
    # An item that runs a batch of its own, and one that starts a recursion of its own.
    ("[[1, 2], [3, 4]].[~> (x) => { sum([x, x].[~> (y) => { y + 1 }]) }]", [[4, 6], [8, 10]]),
    (FIB + "[3, 4].[~> (n) => { ~~(n, fib) }]", [2, 3]),
    # The single operations do not depend on the mode.
    (FIB + "~~(25, fib)", 75025),
    ("~>(tuple(1, 2), (x) => { -x })", (-1, -2)),
]


def pipeline_in(mode, memoize=True):
    pipeline = _zolt.Pipeline()
    pipeline.execute("1")  # the host exists from the first run on
    pipeline.set_nd_mode(mode)
    pipeline.set_nd_memoize(memoize)
    return pipeline


@pytest.mark.parametrize("mode", ["sequential", "thread"])
@pytest.mark.parametrize("source, expected", MODE_PROGRAMS)
def test_every_mode_gives_the_same_results(mode, source, expected):
    result = pipeline_in(mode).execute(source)
    assert result == expected and type(result) is type(expected)


# Process mode sends the function to worker processes; one that calls a global function (which
# has no frozen form) runs on the Python process pool and takes that function with it.
@pytest.mark.usefixtures("no_collection_beside_pool")
@pytest.mark.parametrize("source, expected", MODE_PROGRAMS)
def test_process_mode_gives_the_same_results(source, expected):
    result = pipeline_in("process").execute(source)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("mode", ["sequential", "thread"])
def test_the_first_failing_item_in_input_order_fails_the_batch(mode):
    pipeline = pipeline_in(mode)
    seen = []
    pipeline.set_global("seen", seen)
    with pytest.raises(RuntimeError, match=r"^ZeroDivisionError: division by zero"):
        pipeline.execute("[1, 0, \"x\"].[~> (x) => { seen.append(x)\n 1 / x }]")
    # A sequential batch stops at the failing item; a thread batch runs every item.
    assert sorted(seen, key=str) == ([0, 1] if mode == "sequential" else [0, 1, "x"])


@pytest.mark.parametrize("mode", ["sequential", "thread"])
def test_memoization_follows_the_switch(mode):
    counts = {}
    for memoize in (True, False):
        pipeline = pipeline_in(mode, memoize)
        calls = []
        pipeline.set_global("calls", calls)
        body = "counted = (n, recur) => { calls.append(n)\n if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n"
        assert pipeline.execute(body + "[15, 15].[~~ counted]") == [610, 610]
        counts[memoize] = len(calls)
    # Each item computes every n once with the memo (16 values), and 1973 times without.
    assert counts == {True: 32, False: 2 * 1973}


def test_a_memo_tells_values_with_equal_hashes_apart():
    assert hash(-1) == hash(-2)
    source = "pick = (n, recur) => { if n < 0 { n * 10 } else { [recur(-1), recur(-2), recur(-1.0)] } }\n"
    for mode in ("sequential", "thread"):
        assert pipeline_in(mode).execute(source + "[0].[~~ pick]") == [[-10, -20, -10]]


@pytest.mark.usefixtures("no_collection_beside_pool")
def test_process_mode_runs_batches_and_single_operations():
    pipeline = pipeline_in("process")
    assert pipeline.execute(FIB + "[1, 2, 10].[~~ fib]") == [1, 1, 55]
    # The single operations run here, whatever the mode.
    assert pipeline.execute("~~(10, fib)") == 55


def on_a_deep_stack(body):
    """Runs `body` on a helper thread with a stack deep enough for 200 nested runs also in an
    instrumented build, and re-raises what it raised."""
    run_on_thread(body, stack_size=DEEP_STACK)


def test_nested_recursions_on_one_thread_stop_at_the_limit():
    def body():
        pipeline = pipeline_in("sequential")
        pipeline.execute("nest = (n, recur) => { if n == 0 { 0 } else { 1 + ~~(n - 1, nest) } }")
        assert pipeline.execute("~~(199, nest)") == 199
        with pytest.raises(RuntimeError, match="maximum ND recursion depth exceeded"):
            pipeline.execute("~~(200, nest)")
        # The count is back to zero after the failure.
        assert pipeline.execute("~~(199, nest)") == 199

    on_a_deep_stack(body)


@pytest.mark.parametrize("mode", ["sequential", "thread"])
def test_a_recursion_handle_stops_at_its_depth_limit(mode):
    # In thread mode every recursive call is a run of its own: the calling thread, which may run
    # items itself, needs the deep stack too.
    def body():
        pipeline = pipeline_in(mode)
        pipeline.execute("down = (n, recur) => { if n == 0 { 0 } else { 1 + recur(n - 1) } }")
        assert pipeline.execute("[200, 3].[~~ down]") == [200, 3]
        with pytest.raises(RuntimeError, match="RecursionError: maximum ND recursion depth exceeded"):
            pipeline.execute("[3, 201].[~~ down]")
        assert pipeline.execute("[5].[~~ down]") == [5]

    on_a_deep_stack(body)


# ---- the scheduler ----

def test_a_scheduler_made_without_arguments():
    scheduler = _zolt.NDScheduler()
    assert (scheduler.mode, scheduler.memoize_enabled) == ("sequential", False)
    assert scheduler.n_workers >= 1
    assert repr(scheduler) == f"NDScheduler(workers={scheduler.n_workers}, mode='sequential')"
    assert _zolt.NDScheduler(3, "fast").n_workers == 3


def test_scheduler_modes_are_checked_when_set():
    scheduler = _zolt.NDScheduler(2, "fast")
    assert scheduler.mode == "fast"
    for bad in ("fast", "Thread", ""):
        with pytest.raises(ValueError, match=rf"^Invalid mode: {bad}\. Use 'sequential', 'thread', or 'process'$"):
            scheduler.set_mode(bad)
    scheduler.set_mode("thread")
    assert scheduler.mode == "thread"


def counting_lambda(calls):
    def body(n, recur):
        calls.append(n)
        return n if n < 2 else recur(n - 1) + recur(n - 2)
    return body


@pytest.mark.parametrize("method", ["execute_sync", "execute_thread"])
def test_sync_and_thread_execution_agree_and_memoize(method):
    calls = []
    scheduler = _zolt.NDScheduler(2, "sequential", True)
    fib = counting_lambda(calls)
    assert getattr(scheduler, method)(20, fib) == 6765
    assert sorted(calls) == list(range(21))
    assert repr(scheduler).endswith("cache=21)")
    # 1, 1.0 and True share an entry; -2 does not take the entry of -1.
    assert getattr(scheduler, method)(True, fib) == 1
    assert len(calls) == 21
    # The memo holds one lambda's results: another lambda runs on the same seed.
    assert getattr(scheduler, method)(True, counting_lambda(calls)) == 1
    assert len(calls) == 22
    assert scheduler.execute_sync(-1, lambda n, recur: n * 10) == -10
    assert scheduler.execute_sync(-2, lambda n, recur: n * 10) == -20
    scheduler.clear_cache()
    assert repr(scheduler).endswith("cache=0)")


def test_without_memo_every_call_runs():
    calls = []
    assert _zolt.NDScheduler(1).execute_sync(10, counting_lambda(calls)) == 55
    assert len(calls) == 177


def test_unhashable_seeds_are_keyed_by_their_text():
    calls = []
    scheduler = _zolt.NDScheduler(1, "sequential", True)
    total = lambda xs, recur: (calls.append(1), 0 if not xs else xs[0] + recur(xs[1:]))[1]
    assert scheduler.execute_sync([1, 2, 3], total) == 6
    assert scheduler.execute_sync([2, 3], total) == 5
    assert len(calls) == 4
    # The text of a list never answers for a str of the same text.
    assert scheduler.execute_sync("[3]", lambda s, recur: "text") == "text"


def test_handles_label_their_mode_and_run_on_the_calling_thread():
    seen = []

    def body(n, recur):
        seen.append((threading.get_ident(), recur.mode, repr(recur)))
        return 0 if n == 0 else recur(n - 1)

    scheduler = _zolt.NDScheduler(1, "thread")
    scheduler.execute_thread(2, body)
    assert {ident for ident, _, _ in seen} == {threading.get_ident()}
    assert [mode for _, mode, _ in seen] == ["thread"] * 3
    assert seen[0][2] == "NDRecur(mode='thread')"
    seen.clear()
    _zolt.NDScheduler(1, "sequential").execute_sync(0, body)
    assert seen[0][1] == "sequential"


def test_the_depth_limit_counts_nested_recursive_calls():
    scheduler = _zolt.NDScheduler(1)
    down = lambda n, recur: 0 if n == 0 else recur(n - 1) + 1
    assert scheduler.execute_sync(200, down) == 200
    with pytest.raises(RecursionError, match="^maximum ND recursion depth exceeded$"):
        scheduler.execute_sync(201, down)
    assert scheduler.execute_sync(10, down) == 10


def test_errors_pass_through_every_level_and_keep_inner_results():
    scheduler = _zolt.NDScheduler(1, "sequential", True)

    def body(n, recur):
        if n == 0:
            return 0
        if n == 3:
            raise KeyError("three")
        return recur(n - 1) + 1

    with pytest.raises(KeyError, match="three"):
        scheduler.execute_sync(5, body)
    assert repr(scheduler).endswith("cache=0)")
    assert scheduler.execute_sync(2, body) == 2
    with pytest.raises(KeyError):
        scheduler.execute_sync(4, body)
    assert repr(scheduler).endswith("cache=3)")


@pytest.mark.usefixtures("no_collection_beside_pool")
def test_process_execution_runs_in_another_process():
    import nd_worker_tasks

    scheduler = _zolt.NDScheduler(1, "process")
    assert scheduler.execute_process(5, nd_worker_tasks.countdown) == 5
    assert scheduler.execute_process(0, nd_worker_tasks.worker_pid) != os.getpid()


def test_a_scheduler_belongs_to_its_thread():
    scheduler = _zolt.NDScheduler(1)
    error = error_on_thread(scheduler.execute_sync, 1, lambda n, recur: n)
    assert "_zolt::nd::scheduler::NDScheduler is unsendable" in str(error)


def test_a_handle_submits_to_any_scheduler_object():
    submitted = []

    class Recorder:
        def submit_recursive(self, value, lam, parent):
            submitted.append((value, lam, parent))
            return "done"

    body = object()
    assert _zolt.NDRecur(Recorder(), body)(3) == "done"
    parent = object()
    assert _zolt.NDRecur(Recorder(), body, parent, "thread")(4) == "done"
    assert submitted == [(3, body, None), (4, body, parent)]
    assert repr(_zolt.NDRecur(Recorder(), body)) == "NDRecur(mode='sequential')"


# ---- declarations in a context ----

def test_a_declaration_uses_the_contexts_scheduler_and_keeps_it():
    context = _zolt.ContextBase()
    pipeline = _zolt.Pipeline()
    pipeline.set_context(context)
    pipeline.set_global("py_sum", lambda n, recur: 0 if n == 0 else n + recur(n - 1))
    declaration = pipeline.execute("f = ~~(py_sum)\nf")
    assert type(declaration).__name__ == "NDDeclaration" and repr(declaration) == "NDDeclaration(~~)"
    assert context.nd_scheduler is None
    assert pipeline.execute("f(10)") == 55
    scheduler = context.nd_scheduler
    assert type(scheduler) is _zolt.NDScheduler and scheduler.mode == "sequential"
    assert pipeline.execute("f(4)") == 10
    assert context.nd_scheduler is scheduler
    with pytest.raises(TypeError):
        type(declaration)(1, 2)


def test_a_declaration_dispatches_on_the_schedulers_mode():
    calls = []

    class Scheduler:
        def __init__(self, mode):
            self.mode = mode

        def execute_sync(self, seed, lam):
            calls.append(("sync", seed))
            return 1

        def execute_thread(self, seed, lam):
            calls.append(("thread", seed))
            return 2

        def execute_process(self, seed, lam):
            calls.append(("process", seed))
            return 3

    context = _zolt.ContextBase()
    pipeline = _zolt.Pipeline()
    pipeline.set_context(context)
    pipeline.set_global("body", lambda n, recur: n)
    pipeline.execute("f = ~~(body)")
    results = []
    for mode in ("thread", "process", "parallel", "Thread"):
        context.nd_scheduler = Scheduler(mode)
        results.append(pipeline.execute("f(7)"))
    assert results == [2, 3, 1, 1]
    assert [kind for kind, _ in calls] == ["thread", "process", "sync", "sync"]


def test_a_compiled_lambda_declared_in_a_context_memoizes_without_a_scheduler():
    context = _zolt.ContextBase()
    pipeline = _zolt.Pipeline()
    pipeline.set_context(context)
    calls = []
    pipeline.set_global("calls", calls)
    result = pipeline.execute(
        "f = ~~(n, recur) => { calls.append(n)\n if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\nf(20)")
    assert result == 6765 and len(calls) == 21
    assert context.nd_scheduler is None


def test_the_empty_topos_is_one_object():
    from morvel.nd import NDTopos
    assert _zolt.Pipeline().execute("tuple(~[], ~[])") == (NDTopos.instance(), NDTopos.instance())


# ---- the ND program fixtures in thread mode ----

FIXTURES = sorted((pathlib.Path(__file__).parent.parent / "programs" / "nd").glob("*.mrv"))


@pytest.mark.parametrize("source", FIXTURES, ids=[path.stem for path in FIXTURES])
def test_the_nd_programs_print_the_same_in_thread_mode(source, capsys):
    executors = source.with_suffix(".executors")
    if executors.exists() and "vm" not in executors.read_text(encoding="utf-8").splitlines()[0].split():
        pytest.skip("the program runs on the tree-walking executor only")
    pipeline = pipeline_in("thread")
    pipeline.execute(source.read_text(encoding="utf-8"))
    assert capsys.readouterr().out == source.with_suffix(".out").read_text(encoding="utf-8")
