"""ND batches of the VM in process mode: the native worker pool (`morvel worker` processes
spoken to over pipes) gives the sequential results in input order; what it cannot serve before
any item ran (no worker program, a failed handshake, a function or item without a frozen form)
runs on a spawn process pool instead, while a task's error or a worker lost mid-run is the
batch's error and nothing runs twice; workers rotate across runs and never outlive their host."""

import gc
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import time

import pytest

from helper_threads import DEEP_STACK, run_on_thread
import morvel.nd
from morvel import _zolt

FIB = "fib = (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n"

# Process mode falls back to Python's process pool wherever the worker program cannot take a
# batch, so every test here may run it.
pytestmark = pytest.mark.usefixtures("no_collection_beside_pool")


def pipeline_in(mode):
    pipeline = _zolt.Pipeline()
    pipeline.execute("1")  # the host exists from the first run on
    pipeline.set_nd_mode(mode)
    return pipeline


def worker_children():
    """The pids of this process's children that run as pool workers."""
    found = []
    for task in pathlib.Path(f"/proc/{os.getpid()}/task").iterdir():
        try:
            children = (task / "children").read_text().split()
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended while the list was read
        for pid in children:
            try:
                argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except FileNotFoundError:
                continue
            if b"worker" in argv:
                found.append(int(pid))
    return sorted(found)


class InlineExecutor:
    """Stands in for ProcessPoolExecutor: records how the fallback uses it and runs each task
    here, so the test sees which items reached the Python pool."""

    made = []

    def __init__(self, **keywords):
        self.keywords = keywords
        self.submitted = []
        self.shutdowns = []
        InlineExecutor.made.append(self)

    def submit(self, function, *args):
        from concurrent.futures import Future

        self.submitted.append((function, args))
        future = Future()
        try:
            future.set_result(function(*args))
        except Exception as error:
            future.set_exception(error)
        return future

    def shutdown(self, wait):
        self.shutdowns.append(wait)


@pytest.fixture
def inline_pool(monkeypatch):
    import concurrent.futures

    InlineExecutor.made = []
    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", InlineExecutor)
    return InlineExecutor.made


# Programs whose batch gives the same value in every mode.
PROCESS_PROGRAMS = [
    FIB + "[5, 10, 20].[~~ fib]",
    FIB + "tuple(1, 2, 3).[~~ fib]",
    FIB + "[].[~~ fib]",
    "tuple().[~> (x) => { x }]",
    "[[1, 2], [3]].[~> (x) => { x * 10 }]",
    "\"abc\".[~> (c) => { c + c }]",
    # More items than workers; each result lands at its item's place.
    "range(40).[~> (n) => { [n, str(n), n * 1.5, n % 3 == 0] }]",
    # Captured values and globals the function reads go with it.
    "scale = 3\n[1, 2, 3].[~> (x) => { x * scale }]",
    "mk = (k) => { (x) => { [x, k] } }\ng = mk(\"k\")\n[1, None].[~> g]",
    "[{\"a\": 1}, {\"b\": [2, 3]}].[~> (d) => { len(d) }]",
    # A lambda made inside the batch function reads its globals in the worker too.
    "scale = 3\n[1, 2].[~> (x) => { [x, x + 1].[~> (y) => { y * scale }] }]",
]


@pytest.fixture(scope="module")
def process_pipeline():
    return pipeline_in("process")


@pytest.mark.parametrize("source", PROCESS_PROGRAMS)
def test_a_process_batch_gives_the_sequential_result(process_pipeline, source):
    expected = pipeline_in("sequential").execute(source)
    result = process_pipeline.execute(source)
    assert result == expected and type(result) is type(expected)
    # The native pool served it: its workers are this process's children.
    assert worker_children()


def test_a_recursion_batch_inside_200_recursions_fails_at_once():
    def body():
        pipeline = pipeline_in("process")
        pipeline.execute("nest = (n, recur) => { if n == 0 { [1].[~~ (v, r) => { v }] } else { ~~(n - 1, nest) } }")
        pipeline.execute("~~(199, nest)")

    with pytest.raises(RuntimeError, match="maximum ND recursion depth exceeded"):
        run_on_thread(body, stack_size=DEEP_STACK)


# Batches whose function fails on one item: in process mode the batch fails with the text of
# sequential mode, and every item before the failing one has run once. Each function first
# notes its item in the file the global `log` names (inline: a function that calls another
# global function is not sent to the workers).
def noting(name):
    return f'f = open(log, "a")\nf.write(str({name}) + "\\n")\nf.close()\n'


FAILING_BATCHES = [
    ("map", "[1, 2, 0, 4, 5].[~> (x) => { " + noting("x") + "10 / x }]", 3),
    ("index", "[1, 7, 2].[~> (x) => { " + noting("x") + "[1, 2, 3][x] }]", 2),
    ("recursion", "[3, -1, 2].[~~ (n, recur) => { " + noting("n") + "if n < 0 { n.missing } else { n } }]", 2),
    ("depth", "[1, 201, 2].[~~ (n, recur) => { " + noting("n") +
     "if n > 200 { ~~(n, (m, down) => { if m == 0 { 0 } else { down(m - 1) } }) } else { n } }]", 2),
]


@pytest.mark.parametrize("name,source,reached", FAILING_BATCHES, ids=[case[0] for case in FAILING_BATCHES])
def test_a_task_that_raises_is_the_batch_error_and_no_item_runs_twice(tmp_path, inline_pool, name, source, reached):
    def failure_in(mode, log):
        pipeline = pipeline_in(mode)
        pipeline.set_global("log", str(log))
        with pytest.raises(RuntimeError) as raised:
            pipeline.execute(source)
        return str(raised.value), log.read_text().split()

    expected, sequential_items = failure_in("sequential", tmp_path / "sequential.log")
    assert len(sequential_items) == reached
    text, items = failure_in("process", tmp_path / "process.log")
    assert text == expected
    # The items up to the failing one ran (workers run them side by side, so in any order);
    # later ones may have started, but no item ran twice.
    assert set(sequential_items) <= set(items)
    assert len(items) == len(set(items))
    # Nothing went to the Python pool.
    assert inline_pool == []


def test_the_recursion_fallback_submits_the_worker_task(inline_pool):
    pipeline = pipeline_in("process")
    pipeline.set_global("sink", sys.stdout)  # an open file: no frozen form, no pickle either
    # The captured file keeps the function from freezing; a global it never reads would not.
    source = "mk = (s) => { (n, recur) => { if n == 0 { s } else { n } } }\nf = mk(sink)\n[1, 2].[~~ f]"
    pipeline.execute(source)
    (executor,) = inline_pool
    assert [function for function, _ in executor.submitted] == [morvel.nd._worker_execute_simple] * 2
    assert [args[0] for _, args in executor.submitted] == [1, 2]
    assert executor.shutdowns == [False]


def test_a_global_without_a_frozen_form_keeps_the_function_off_the_workers(inline_pool):
    # A worker would not know `m`: the batch must not go there, where its NameError would be
    # the batch's error.
    pipeline = pipeline_in("process")
    pipeline.set_global("m", os)
    assert pipeline.execute("[1, 2].[~> (x) => { m.sep + str(x) }]") == [os.sep + "1", os.sep + "2"]
    (executor,) = inline_pool
    assert [args for _, args in executor.submitted] == [(1,), (2,)]


def test_a_seed_without_a_frozen_or_pickled_form_fails_in_the_python_pool():
    pipeline = pipeline_in("process")
    pipeline.set_global("m", os)
    # str itself pickles; the module item does not.
    with pytest.raises(RuntimeError, match=r"^TypeError: cannot pickle 'module' object"):
        pipeline.execute("[m].[~> str]")


FAKE_WORKER = """\
import os, sys
from morvel import _zolt

MODE = os.environ.get("FAKE_WORKER_MODE", "echo")
LOG = os.environ.get("FAKE_WORKER_LOG")
stdin, stdout = sys.stdin.buffer, sys.stdout.buffer


def reply(body):
    stdout.write(len(body).to_bytes(4, "little") + body)
    stdout.flush()


def uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def seed_of(body):
    at = uleb(body, 0)[1]
    length, at = uleb(body, at)
    at += length
    captured, at = uleb(body, at)
    for _ in range(captured):
        length, at = uleb(body, at)
        at += length
        at += len(_zolt.freeze(_zolt.thaw(body[at:])))
    names, at = uleb(body, at)
    for _ in range(names):
        length, at = uleb(body, at)
        at += length
    return _zolt.thaw(body[at:])


tasks = 0
while True:
    header = stdin.read(4)
    if len(header) < 4:
        break
    body = stdin.read(int.from_bytes(header, "little"))
    if body[0] == 2:
        if MODE == "silent":
            break
        reply(b"\\x01" + bytes([2]) + b"no" if MODE == "bad_pong" else b"\\x02")
        continue
    if body[0] == 1:
        break
    tasks += 1
    seed = seed_of(body)
    if LOG:
        with open(LOG, "a") as log:
            log.write(f"{os.getpid()} {seed!r}\\n")
    if MODE == "crash" and tasks == 2:
        os._exit(3)
    if MODE == "err":
        reply(b"\\x01" + bytes([4]) + b"fake")
        continue
    reply(b"\\x00" + _zolt.freeze([os.getpid(), seed]))
"""


@pytest.fixture
def fake_worker(tmp_path, monkeypatch):
    """A worker program of the test's own, on two processors so the pool has two workers."""
    program = tmp_path / "fake-worker"
    program.write_text(f"#!{sys.executable}\n" + FAKE_WORKER)
    program.chmod(0o755)
    log = tmp_path / "tasks.log"
    monkeypatch.setenv("MORVEL_WORKER_BIN", str(program))
    monkeypatch.setenv("FAKE_WORKER_LOG", str(log))
    cpus = os.sched_getaffinity(0)
    os.sched_setaffinity(0, sorted(cpus)[:2])
    yield log
    os.sched_setaffinity(0, cpus)


def test_tasks_rotate_over_the_workers_across_runs(fake_worker):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs two processors")
    pipeline = pipeline_in("process")
    first = pipeline.execute("[10, 11, 12].[~> (x) => { x }]")
    second = pipeline.execute("[20, 21].[~> (x) => { x }]")
    assert [seed for _, seed in first] == [10, 11, 12]
    assert [seed for _, seed in second] == [20, 21]
    a, b = first[0][0], first[1][0]
    assert a != b
    # Three items from worker 0 leave the next run starting at worker 1.
    assert [pid for pid, _ in first] == [a, b, a]
    assert [pid for pid, _ in second] == [b, a]


def logged_seeds(log):
    return [line.split(" ", 1)[1] for line in log.read_text().splitlines()]


def test_a_worker_that_crashes_mid_run_fails_the_batch_and_is_replaced(fake_worker, monkeypatch, inline_pool):
    monkeypatch.setenv("FAKE_WORKER_MODE", "crash")
    pipeline = pipeline_in("process")
    # Worker 0 gets items 0 and 2 and dies on its second task, which it has logged.
    with pytest.raises(RuntimeError, match=r"^ND process batch failed: worker 0 crashed: worker: unexpected EOF\n"):
        pipeline.execute("[1, 2, 3, 4].[~> (x) => { x * 2 }]")
    # The items that reached a worker are not run again anywhere.
    seeds = logged_seeds(fake_worker)
    assert "3" in seeds and len(seeds) == len(set(seeds))
    assert inline_pool == []
    # The pool goes on with a new worker in the dead one's slot.
    monkeypatch.setenv("FAKE_WORKER_MODE", "echo")
    again = pipeline.execute("[5, 6].[~> (x) => { x }]")
    assert [seed for _, seed in again] == [5, 6]
    assert inline_pool == []


@pytest.mark.parametrize("mode", ["bad_pong", "silent"])
def test_a_worker_program_that_fails_its_handshake_is_not_used(fake_worker, monkeypatch, inline_pool, mode):
    monkeypatch.setenv("FAKE_WORKER_MODE", mode)
    before = worker_children()
    pipeline = pipeline_in("process")
    assert pipeline.execute("[1, 2].[~> (x) => { x + 1 }]") == [2, 3]
    (executor,) = inline_pool
    assert [args for _, args in executor.submitted] == [(1,), (2,)]
    assert executor.keywords["initializer"] is morvel.nd._worker_init
    assert executor.keywords["mp_context"].get_start_method() == "spawn"
    assert executor.shutdowns == [False]
    # Nothing of the failed start is left running, and no task was sent.
    # (workers of earlier tests may end meanwhile; none may be new)
    assert set(worker_children()) <= set(before)
    assert not fake_worker.exists()


def test_a_worker_error_reply_is_the_batch_error_as_it_is(fake_worker, monkeypatch, inline_pool):
    monkeypatch.setenv("FAKE_WORKER_MODE", "err")
    pipeline = pipeline_in("process")
    with pytest.raises(RuntimeError, match=r"^fake\n"):
        pipeline.execute("[1, 2, 3].[~> (x) => { -x }]")
    seeds = logged_seeds(fake_worker)
    assert "1" in seeds and len(seeds) == len(set(seeds))
    assert inline_pool == []


def test_a_worker_program_that_does_not_exist_is_passed_over(monkeypatch, tmp_path):
    monkeypatch.setenv("MORVEL_WORKER_BIN", str(tmp_path / "missing"))
    pipeline = pipeline_in("process")
    assert pipeline.execute(FIB + "[6, 7].[~~ fib]") == [8, 13]
    assert worker_children()


HOST_PROGRAM = """\
import gc, json, os, pathlib, sys
from morvel import _zolt

def workers():
    pids = []
    for task in pathlib.Path(f"/proc/{os.getpid()}/task").iterdir():
        pids += [int(p) for p in (task / "children").read_text().split()]
    return sorted(pids)

pipeline = _zolt.Pipeline()
pipeline.execute("1")
pipeline.set_nd_mode("process")
assert pipeline.execute("[1, 2, 3].[~> (x) => { x * x }]") == [1, 4, 9]
started = workers()
if sys.argv[1] == "drop":
    del pipeline
    gc.collect()
print(json.dumps({"started": started, "after": workers()}))
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


@pytest.mark.parametrize("how", ["drop", "exit"])
def test_workers_end_with_their_host(how):
    ran = subprocess.run([sys.executable, "-c", HOST_PROGRAM, how], capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    pids = json.loads(ran.stdout)
    assert pids["started"]
    if how == "drop":
        # Dropping the host stops and reaps every worker.
        assert pids["after"] == []
    # Once the host process is gone its workers see the end of their input and exit.
    deadline = time.monotonic() + 60
    while any(alive(pid) for pid in pids["started"]) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not any(alive(pid) for pid in pids["started"])


def test_the_worker_program_answers_ping_and_a_task():
    """`morvel worker` on its own: Ping gives Pong, a task of an unknown body gives Err, and
    Shutdown ends it with status 0."""
    program = pathlib.Path(sys.executable).with_name("morvel")
    frames = b""
    for body in (b"\x02", b"\x00\x02\x07\x07\x00\x01\x01x\x04", b"\x01"):
        frames += len(body).to_bytes(4, "little") + body
    ran = subprocess.run([str(program), "worker"], input=frames, capture_output=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    out = ran.stdout
    assert out[:5] == b"\x01\x00\x00\x00\x02"
    length = int.from_bytes(out[5:9], "little")
    reply = out[9:9 + length]
    assert reply[0] == 1 and b"task code" in reply
    assert len(out) == 9 + length


def batch_fixtures():
    import mrv_fixtures

    return [f for f in mrv_fixtures.discover()
            if "vm" in f.executors and f.expected_code == 0 and ".[~" in f.source.read_text(encoding="utf-8")]


@pytest.mark.parametrize("fixture", batch_fixtures(), ids=lambda f: f.id)
def test_batch_fixtures_print_the_same_in_process_mode(fixture, monkeypatch):
    import contextlib
    import io

    # Earlier tests' pipelines are bound to this thread: collect them here, not on the pool's threads.
    gc.collect()
    monkeypatch.chdir(fixture.source.parent)
    pipeline = pipeline_in("process")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        pipeline.execute(fixture.source.read_text(encoding="utf-8"))
    assert out.getvalue() == fixture.expected_stdout


def test_the_map_fallback_takes_items_apart_as_the_nd_map_does(inline_pool):
    # len is no compiled function: the batch goes to the Python pool, call by call.
    pipeline = pipeline_in("process")
    assert pipeline.execute("[[\"ab\", \"c\"], \"xyz\", tuple(\"p\", \"qq\")].[~> len]") == [[2, 1], 3, (1, 2)]
    (executor,) = inline_pool
    assert [args for _, args in executor.submitted] == [("ab",), ("c",), ("xyz",), ("p",), ("qq",)]
    assert executor.shutdowns == [False]
