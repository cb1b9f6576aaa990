"""Calls of a VMFunction from Python on every road Python has (the vectorcall with positional
arguments, with keyword names, the call with an argument tuple and a dict), from inside a run of
the program and outside any run: each gives what the same call written in the language gives,
with the same errors."""

import gc
import weakref

import pytest

from helper_threads import HelperThread
from morvel._zolt import Pipeline, VMFunction

FUNCTIONS = """
base = 10
add = (a, b) => { a + b + base }
scaled = (a, b = 3) => { a * b }
spread = (first, *rest) => { [first, len(rest)] }
many = (a, b, c, d, e, f, g, h) => { a + b + c + d + e + f + g + h }
fails = (x) => { x / 0 }
maker = (n) => { (y) => { y + n } }
"""

# (the call as the language writes it, the function, positional, keywords)
CALLS = {
    "positional": ("add(1, 2)", "add", (1, 2), {}),
    "keyword": ("add(1, b = 5)", "add", (1,), {"b": 5}),
    "keywords_only": ("add(b = 1, a = 4)", "add", (), {"a": 4, "b": 1}),
    "default_left_out": ("scaled(4)", "scaled", (4,), {}),
    "default_given": ("scaled(4, 5)", "scaled", (4, 5), {}),
    "default_given_by_keyword": ("scaled(4, b = 6)", "scaled", (4,), {"b": 6}),
    "first_by_keyword_default_left_out": ("scaled(a = 4)", "scaled", (), {"a": 4}),
    "star_args": ("spread(1, 2, 3)", "spread", (1, 2, 3), {}),
    "more_than_six": ("many(1, 2, 3, 4, 5, 6, 7, 8)", "many", (1, 2, 3, 4, 5, 6, 7, 8), {}),
    "too_few": ("add(1)", "add", (1,), {}),
    "too_many": ("add(1, 2, 3)", "add", (1, 2, 3), {}),
    "error_in_body": ("fails(1)", "fails", (1,), {}),
    "big_integer": ("add(2 ** 70, 1)", "add", (2**70, 1), {}),
    "float_and_int": ("add(0.5, 2)", "add", (0.5, 2), {}),
    "returns_a_closure": ("maker(5)(1)", "maker", (5,), {}),
}

# How Python reaches the function.
ROADS = {
    "vectorcall": lambda f, args, kwargs: f(*args, **kwargs),
    "tuple_and_dict": lambda f, args, kwargs: type(f).__call__(f, *args, **kwargs),
    "as_a_sort_key": lambda f, args, kwargs: sorted([args], key=lambda a: f(*a, **kwargs)) and f(*args, **kwargs),
}


def outcome(thunk):
    try:
        value = thunk()
    except RuntimeError as error:
        return ("error", str(error).splitlines()[0])
    if isinstance(value, VMFunction):
        value = value(1)
    return value


def direct(pipeline, written):
    return outcome(lambda: pipeline.execute(written))


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", CALLS)
def test_a_call_from_python_outside_a_run_gives_what_the_language_gives(road, case):
    written, name, args, kwargs = CALLS[case]
    pipeline = Pipeline()
    pipeline.execute(FUNCTIONS)
    expected = direct(pipeline, written)
    function = pipeline.get_global(name)
    assert outcome(lambda: ROADS[road](function, args, kwargs)) == expected


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", CALLS)
def test_a_call_from_python_inside_a_run_gives_what_the_language_gives(road, case):
    written, name, args, kwargs = CALLS[case]
    pipeline = Pipeline()
    pipeline.execute(FUNCTIONS)
    expected = direct(pipeline, written)
    seen = []
    pipeline.set_global("from_python", lambda f: seen.append(outcome(lambda: ROADS[road](f, args, kwargs))) or 0)
    pipeline.execute(f"from_python({name})")
    assert seen == [expected]


def test_callbacks_nest_through_python_deeper_than_the_runs_kept_per_thread():
    # Each level is a callback from Python that calls Python again: past the nesting the engine
    # serves itself, calls go on the general road with the same result.
    pipeline = Pipeline()
    pipeline.set_global("via_python", lambda f, n: f(n))
    source = "down = (n) => { if n == 0 { 0 } else { 1 + via_python(down, n - 1) } }\ndown(60)"
    assert pipeline.execute(source) == 60


def test_an_error_in_a_callback_reaches_the_program_as_its_own_kind():
    pipeline = Pipeline()
    pipeline.set_global("call", lambda f, x: f(x))
    source = """
bad = (x) => { x / 0 }
caught = []
try { call(bad, 1) } except { e: ZeroDivisionError => { caught.append(str(e)) } }
[caught, call((x) => { x * 2 }, 21)]
"""
    assert pipeline.execute(source) == [["division by zero"], 42]
    with pytest.raises(RuntimeError, match="ZeroDivisionError: division by zero"):
        pipeline.execute("call(bad, 1)")


def test_callbacks_from_another_thread_run_against_their_own_program():
    # Earlier tests' pipelines are bound to this thread: collect them here, not on a worker.
    gc.collect()
    pipeline = Pipeline()
    square = pipeline.execute("sq = (x) => { x * x + base }\nbase = 1\nsq")
    results = {}

    def work(k):
        results[k] = [square(i) for i in range(50)]

    threads = [HelperThread(work, k).start() for k in range(4)]
    for thread in threads:
        thread.join()
    assert results == {k: [i * i + 1 for i in range(50)] for k in range(4)}


def test_closures_made_and_dropped_by_callbacks_each_keep_their_own_capture():
    # Every call from Python makes a closure and drops it; the freed slots are taken again.
    pipeline = Pipeline()
    maker = pipeline.execute("maker = (n) => { (y) => { y + n } }\nmaker")
    pipeline.set_global("run", lambda: sum(maker(i)(1) for i in range(3000)))
    assert pipeline.execute("run()") == sum(i + 1 for i in range(3000))
    assert sum(maker(i)(1) for i in range(3000)) == sum(i + 1 for i in range(3000))


def test_python_reaches_the_function_without_an_argument_tuple():
    # The type announces its own call function, so CPython hands the argument vector over as it is.
    have_vectorcall = 1 << 11
    add = Pipeline().execute("(a, b) => { a + b }")
    assert type(add).__flags__ & have_vectorcall
    assert add(2, 3) == 5 and type(add).__call__(add, 2, 3) == 5


class _Held:
    """A Python object a program's closure captures; its weak reference shows when it goes."""


def test_a_finished_program_keeps_nothing_alive_through_the_machines_of_its_callbacks():
    # The callbacks of a run leave their machine bound to the program's tables until the run ends:
    # once the program is gone, what its functions captured goes with it.
    held = _Held()
    gone = weakref.ref(held)
    pipeline = Pipeline()
    pipeline.set_global("held", held)
    pipeline.set_global("call", lambda f, x: f(x))
    source = """
make = () => {
  box = held
  (v) => { if box == None { 0 } else { v + 1 } }
}
keep = make()
[call(keep, 1), sorted([3, 1, 2], key = keep, reverse = ""), call(keep, 5)]
"""
    assert pipeline.execute(source) == [2, [1, 2, 3], 6]
    pipeline.set_global("held", None)
    del held, pipeline
    gc.collect()
    assert gone() is None


def test_callbacks_of_two_programs_in_turn_each_see_their_own_tables():
    # A machine bound to one program's tables between its callbacks is handed the other's when
    # that one calls back, and back again. A function of the first program called back during the
    # second's run runs on its own table against the running program's names, as it always did.
    first, second = Pipeline(), Pipeline()
    for pipeline, base in ((first, 100), (second, 200)):
        pipeline.set_global("call", lambda f, x: f(x))
        pipeline.execute(f"base = {base}\nadd = (x) => {{ x + base }}\nnext = (x) => {{ add(x) * 10 }}")
    second.set_global("other", first.get_global("next"))
    assert second.execute("[call(add, 1), call(other, 1), call(add, 2), call(other, 2)]") == [201, 2010, 202, 2020]
    assert first.execute("[call(add, 1), call(next, 3)]") == [101, 1030]
    assert second.execute("[call(next, 1), call(add, 3)]") == [2010, 203]
    assert [first.get_global("next")(7), second.get_global("next")(7)] == [1070, 2070]
