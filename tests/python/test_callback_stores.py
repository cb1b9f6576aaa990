"""Stores into module names made by a function of the program are seen afterwards exactly as when
the function is called directly, whichever road called it: a Python callable calling it back, a
key of sorted computed on the VM or called back by Python, map and functools.reduce, a callback
inside a callback; from module level and from inside a function; for a name that held a function
when the block's functions were bound, an int, nothing, or a value set from Python."""

import functools

import pytest

from helper_threads import run_on_thread
from morvel._zolt import Pipeline

# How the program calls `setter`; every road ends in the same call of it.
ROADS = {
    "direct": "setter()",
    "python_callable": "call(setter)",
    "python_callable_keyword": "call_kw(f = setter)",
    "sorted_key_on_the_vm": "sorted([2, 1], key = (x) => { setter() })",
    "sorted_key_called_back": 'sorted([2, 1], key = (x) => { setter() }, reverse = "")',
    "min_key_on_the_vm": "min([2, 1], key = (x) => { setter() })",
    "map_consumed_by_python": "sorted(map((x) => { setter() }, [1, 2]))",
    "functools_reduce": "functools_reduce((a, b) => { setter() }, [1, 2, 3])",
    "callback_in_callback": "call(() => { call(setter) })",
    "key_in_callback": "call(() => { sorted([1], key = (x) => { setter() }) })",
    "callback_in_key": 'sorted([1], key = (x) => { call(setter) }, reverse = "")',
}

# (what the name holds first, the program's store, what reads it afterwards)
KINDS = {
    "function": ("op = inc\n", "op = dec", "op(10)"),
    "int": ("op = 7\n", "op = 8", "op"),
    "nothing": ("", "op = 8", "op"),
    "set_from_python": (None, "op = 8", "op"),
    "set_from_python_then_rebound": (None, "op = 9", "op"),
}
# What Python sets first, for the kinds that start from Python.
FROM_PYTHON = {"set_from_python": "", "set_from_python_then_rebound": "op = op + 1\n"}

PLACES = {
    "module_level": "{road}\n",
    "inside_a_function": "outer = () => {{ {road} }}\nouter()\n",
}

FUNCTIONS = "inc = (x) => { x + 1 }\ndec = (x) => { x - 1 }\n"


def on_another_thread(f):
    # Runs the callable on a thread of its own and waits for it, as a Python library may.
    return run_on_thread(f)


def outcome(road, kind, place):
    first, store, read = KINDS[kind]
    pipeline = Pipeline()
    pipeline.set_global("call", lambda f: f())
    pipeline.set_global("call_kw", lambda f: f())
    pipeline.set_global("functools_reduce", functools.reduce)
    pipeline.set_global("call_on_thread", on_another_thread)
    if first is None:
        pipeline.set_global("op", 7)
        first = FROM_PYTHON[kind]
    source = FUNCTIONS + first + f"setter = () => {{ {store}\n  0 }}\n" + PLACES[place].format(road=ROADS[road]) + read
    try:
        result = pipeline.execute(source)
    except RuntimeError as error:
        return ("error", str(error).splitlines()[0])
    seen_from_python = pipeline.get_global("op")
    if callable(seen_from_python):
        seen_from_python = seen_from_python(10)
    return (result, seen_from_python)


# What the direct call gives: the program and Python both see the stored value, and a name the
# program itself never binds outside the function is the function's own local there (also when
# Python set it).
DIRECT = {
    "function": (9, 9),
    "int": (8, 8),
    "nothing": ("error", "NameError: name 'op' is not defined"),
    "set_from_python": (7, 7),
    "set_from_python_then_rebound": (9, 9),
}


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", KINDS)
def test_the_direct_call_gives_the_sound_result(kind, place):
    assert outcome("direct", kind, place) == DIRECT[kind]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("road", [road for road in ROADS if road != "direct"])
def test_every_road_leaves_the_names_as_the_direct_call(road, kind, place):
    assert outcome(road, kind, place) == outcome("direct", kind, place)


def test_stores_of_many_callbacks_in_a_loop_are_each_seen():
    # Each round's callback rebinds the function and counts; the module frame reads both before
    # the next round, and Python sees the last ones.
    pipeline = Pipeline()
    pipeline.set_global("call", lambda f: f())
    result = pipeline.execute(FUNCTIONS + """
op = inc
count = 0
flip = () => {
  count = count + 1
  if count % 2 == 1 { op = dec } else { op = inc }
}
seen = []
for i in range(6) {
  call(flip)
  seen.append(op(10))
  sorted([1], key = (x) => { flip() }, reverse = "")
  seen.append(op(10))
}
seen
""")
    assert result == [9, 11] * 6
    assert pipeline.get_global("count") == 12
    assert pipeline.get_global("op")(10) == 11


def test_a_callback_does_not_overwrite_the_locals_of_the_function_it_runs():
    # The callback's own frame is the function's: a module name of the same name as its
    # parameter is not copied into it when a call inside it returns.
    pipeline = Pipeline()
    pipeline.set_global("call", lambda f, v: f(v))
    assert pipeline.execute("""
x = 100
g = () => { 0 }
k = (x) => { g()
  x }
[call(k, 1), sorted([2, 3], key = k, reverse = ""), x]
""") == [1, [2, 3], 100]


@pytest.mark.parametrize("kind", ["int", "nothing", "set_from_python", "set_from_python_then_rebound"])
def test_a_store_made_on_another_thread_is_seen_by_the_module_frame_that_waited(kind, monkeypatch):
    # The module frame refreshes its names after the Python call because the process's store
    # count moved; a count kept per thread would not move here and leave the old value.
    monkeypatch.setitem(ROADS, "on_another_thread", "call_on_thread(setter)")
    assert outcome("on_another_thread", kind, "module_level") == outcome("direct", kind, "module_level")
