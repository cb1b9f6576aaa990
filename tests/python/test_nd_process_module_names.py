"""Process-mode ND batches on the Python process pool: the function travels by pickling and
takes the module names it reads with it (constants, module functions, functions that call each
other, what its nested functions read), so a worker gives what the sequential mode gives. A
module name whose value does not pickle stays behind, and the worker names it in its NameError.
Functions that read no module names keep their pickle form."""

import pickle
import threading

import pytest

from morvel import _zolt

HELPERS = (
    "helper = (x) => { x + 1 }\n"
    "SCALE = 3\n"
    "even = (n) => { if n == 0 { True } else { odd(n - 1) } }\n"
    "odd = (n) => { if n == 0 { False } else { even(n - 1) } }\n"
    "twice = (x) => { helper(helper(x)) }\n"
    "fib = (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n"
)

# Batches whose function reads module names, each with the value every mode gives.
BATCHES = [
    ("a module function", "[1, 2, 3].[~> (x) => { helper(x) * 2 }]", [4, 6, 8]),
    ("a module constant", "[1, 2].[~> (x) => { x * SCALE }]", [3, 6]),
    ("mutually recursive module functions", "[0, 3, 4, 7].[~> (n) => { even(n) }]", [True, False, True, False]),
    ("a module function mapped by name that another calls back", "[0, 3].[~> even]", [True, False]),
    ("a module function that calls another", "tuple(1, 5).[~> twice]", (3, 7)),
    ("names read by a nested function", "[1, 2].[~> (x) => { [x, x].[~> (y) => { helper(y) + SCALE }] }]",
     [[5, 5], [6, 6]]),
    ("a module function mapped by name", "[[1, 2], [3]].[~> helper]", [[2, 3], [4]]),
    ("a recursion that reads a module function", "[5, 10].[~~ (n, recur) => { if n < 2 { helper(n) } "
     "else { recur(n - 1) + recur(n - 2) } }]", [13, 144]),
]


def pipeline_in(mode):
    pipeline = _zolt.Pipeline()
    pipeline.execute("1")  # the host exists from the first run on
    pipeline.set_nd_mode(mode)
    return pipeline


@pytest.fixture
def python_pool_only(monkeypatch, tmp_path, no_collection_beside_pool):
    """No native worker program: every process batch runs on the Python process pool."""
    monkeypatch.setenv("MORVEL_WORKER_BIN", str(tmp_path / "missing-worker"))


@pytest.mark.parametrize("label, batch, expected", BATCHES, ids=[row[0] for row in BATCHES])
def test_a_python_pool_batch_gives_the_sequential_results(python_pool_only, label, batch, expected):
    sequential = pipeline_in("sequential").execute(HELPERS + batch)
    assert sequential == expected and type(sequential) is type(expected)
    result = pipeline_in("process").execute(HELPERS + batch)
    assert result == expected and type(result) is type(expected)


def test_a_module_name_that_does_not_pickle_stays_behind_and_the_worker_names_it(python_pool_only):
    pipeline = pipeline_in("process")
    pipeline.set_global("guard", threading.Lock())
    with pytest.raises(RuntimeError, match=r"NameError: name 'guard' is not defined"):
        pipeline.execute(HELPERS + "[1].[~> (x) => { helper(x) + int(guard.locked()) }]")
    # The same batch without the lock gives its results: only the name that cannot travel is lost.
    assert pipeline.execute(HELPERS + "[1].[~> (x) => { helper(x) + SCALE }]") == [5]


def dumped_in_a_run(source):
    """The pickle of the program's last value, taken while the program runs."""
    pipeline = _zolt.Pipeline()
    pipeline.set_global("dump", pickle.dumps)
    return pipeline, pipeline.execute(source + "\ndump(" + source.splitlines()[-1] + ")")


def test_a_pickle_taken_in_a_run_carries_the_module_names_its_code_reads():
    pipeline, dumped = dumped_in_a_run(HELPERS + "(n) => { tuple(even(n), helper(n) * SCALE) }")
    # The program's later assignments do not reach the copy it already took.
    pipeline.execute("SCALE = 1000")
    loaded = pickle.loads(dumped)
    assert loaded(4) == (True, 15)
    assert loaded(3) == (False, 12)
    # A loaded function pickles again with the names it was loaded with.
    again = pickle.loads(pickle.dumps(loaded))
    assert again(4) == (True, 15)


def test_the_pickle_state_lists_the_module_names_and_functions_read():
    pipeline = _zolt.Pipeline()
    pipeline.set_global("reduce_of", lambda f: f.__reduce__())
    cls, (code, scope, context), state = pipeline.execute(
        HELPERS + "unused = 5\nreduce_of((n) => { even(n) + SCALE + len([n]) })")
    assert cls is _zolt.VMFunction and context is None
    # Builtins and names the code does not read stay out; odd comes with even, which calls it.
    assert state["module_names"] == {"SCALE": 3}
    assert sorted(state["module_functions"]) == ["even", "odd"]
    for function_code, function_scope in state["module_functions"].values():
        assert type(function_code) is _zolt.CodeObject and type(function_scope) is _zolt.ClosureScope


@pytest.mark.parametrize("source", [
    "(n) => { len(str(n)) + abs(n) }",
    "mk = (k) => { (x) => { x * k } }\nmk(5)",
    "fact = (n) => { if n <= 1 { 1 } else { n * fact(n - 1) } }\nfact",
], ids=["builtins only", "captured values only", "only its own name"])
def test_a_function_that_reads_no_module_names_keeps_its_pickle_form(source):
    pipeline = _zolt.Pipeline()
    pipeline.set_global("reduce_of", lambda f: f.__reduce__())
    lines = source.splitlines()
    state = pipeline.execute("\n".join(lines[:-1] + [f"reduce_of({lines[-1]})"]))[2]
    assert state is True


@pytest.mark.parametrize("state", [
    {"module_names": [("SCALE", 3)], "module_functions": {}},
    {"module_names": {}, "module_functions": {"even": "not a pair"}},
    {"module_names": {}, "module_functions": {"even": (1, None)}},
    {"module_names": {1: 2}, "module_functions": {}},
], ids=["names not a dict", "function not a pair", "function without code", "name not a text"])
def test_a_state_with_bad_module_names_is_refused(state):
    pipeline = _zolt.Pipeline()
    pipeline.set_global("reduce_of", lambda f: f.__reduce__())
    cls, arguments, _ = pipeline.execute(HELPERS + "reduce_of((n) => { even(n) })")
    rebuilt = cls(*arguments)
    with pytest.raises(TypeError):
        rebuilt.__setstate__(state)


def test_a_tampered_pickle_with_module_names_is_refused_or_loads_never_crashes():
    import io
    import random

    from test_code_object_fuzz import may_loop
    from test_vm_function_pickling import REFUSALS, EngineOnly, instructions, mutations

    _, data = dumped_in_a_run(HELPERS + "(n) => { tuple(even(n), twice(n) * SCALE) }")
    assert EngineOnly(io.BytesIO(data)).load()(5) == (False, 21)

    def codes(function):
        state = function.__reduce__()[2]
        members = state["module_functions"].values() if isinstance(state, dict) else ()
        return [function.vm_code] + [code for code, _ in members]

    original = codes(pickle.loads(data))
    rng = random.Random(15)
    refused = loaded_functions = 0
    for blob in mutations(data, rng, 300):
        try:
            loaded = EngineOnly(io.BytesIO(blob)).load()
        except REFUSALS:
            refused += 1
            continue
        if not isinstance(loaded, _zolt.VMFunction):
            continue
        loaded_functions += 1
        # Only code left as it was runs: changed code could loop or recurse for long.
        try:
            mine = codes(loaded)
        except REFUSALS:
            continue
        if len(mine) != len(original) or any(
                not isinstance(code, _zolt.CodeObject) or may_loop(code) or instructions(code) != instructions(kept)
                for code, kept in zip(mine, original)):
            continue
        try:
            loaded(5)
        except REFUSALS:
            pass
    assert refused > 0 and loaded_functions > 0
