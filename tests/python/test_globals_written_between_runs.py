"""Globals Python writes between two runs of a pipeline reach the next run, whichever road the
write takes: the globals view's item set and update, set_global, inject_globals and the import
builtin. A name the program stored is kept by the VM in a name map of its own, which its loads
read first; every road must reach it, also where it is read through a function of an earlier
run, a function the block's other functions call by name, a closure and a warm loop's caches,
and the values the name held before must be given back."""

import math
import sys

import pytest

from morvel._zolt import Pipeline


def by_item(pipeline, name, value):
    pipeline.globals()[name] = value


def by_update(pipeline, name, value):
    pipeline.globals().update({name: value})


def by_set_global(pipeline, name, value):
    pipeline.set_global(name, value)


def by_inject(pipeline, name, value):
    pipeline.inject_globals({name: value})


ROADS = {"item": by_item, "update": by_update, "set_global": by_set_global, "inject": by_inject}

WARM_LOOP = "t = 0\nfor i in range(300) {{ t = t + {read} }}\nt"

# (first run, the writes between the runs, second run, what it gives)
CASES = {
    "set": ("x = 1", [("x", 5)], "x", 5),
    "overwritten_twice": ("x = 1", [("x", 5), ("x", 6)], "x", 6),
    "set_to_none": ("x = 1", [("x", None)], "x", None),
    "set_to_a_big_integer": ("x = 1", [("x", 2**80)], "x + 1", 2**80 + 1),
    "a_name_the_program_never_stored": ("x = 1", [("late", 3)], "late + x", 4),
    "read_by_a_function_of_the_first_run": ("x = 1\nf = () => { x }", [("x", 5)], "f()", 5),
    "read_by_a_closure_made_inside_a_function": (
        "x = 1\nmake = () => { k = 10\n  () => { x + k } }\nr = make()",
        [("x", 5)],
        "r()",
        15,
    ),
    # g, defined after h, is bound in the block's group of functions, which answers h's call of
    # g ahead of the VM's name map: the write must hide that binding.
    "a_function_the_block_calls_by_name_replaced": (
        'h = () => { g() }\ng = () => { "program" }\nh()',
        [("g", lambda: "python")],
        "[g(), h()]",
        ["python", "python"],
    ),
    "a_function_replaced_by_a_value": ("h = () => { g }\ng = () => { 1 }\nh()", [("g", 7)], "[g, h()]", [7, 7]),
    "read_in_a_warm_loop": (
        "x = 1\nf = () => { x }\n" + WARM_LOOP.format(read="f() + x"),
        [("x", 3)],
        WARM_LOOP.format(read="f() + x"),
        1800,
    ),
    "read_in_a_warm_loop_of_a_function": (
        "x = 1\nsum_x = () => { " + WARM_LOOP.format(read="x").replace("\n", "\n  ") + " }\nsum_x()",
        [("x", 2)],
        "sum_x()",
        600,
    ),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", CASES)
def test_the_next_run_reads_what_python_wrote(road, case):
    first, writes, second, expected = CASES[case]
    pipeline = Pipeline()
    pipeline.execute(first)
    for name, value in writes:
        ROADS[road](pipeline, name, value)
    assert pipeline.execute(second) == expected
    # And the run after it, with nothing written between.
    assert pipeline.execute(second) == expected


@pytest.mark.parametrize("road", ROADS)
def test_the_replaced_values_are_given_back(road):
    old, new = object(), object()
    baseline = sys.getrefcount(old), sys.getrefcount(new)
    pipeline = Pipeline()
    pipeline.set_global("old", old)
    pipeline.execute("x = old\nold = None\nf = () => { x }\nf()")
    for _ in range(3):
        ROADS[road](pipeline, "x", new)
        assert pipeline.execute("[x, f()]") == [new, new]
    ROADS[road](pipeline, "x", 0)
    assert pipeline.execute("[x, f()]") == [0, 0]
    assert (sys.getrefcount(old), sys.getrefcount(new)) == baseline


def test_a_write_in_the_run_is_read_by_the_next_run():
    # Inside the run the program keeps reading its own binding until it stores the name again.
    pipeline = Pipeline()
    view = pipeline.globals()
    pipeline.set_global("poke", lambda v: view.update({"x": v}))
    assert pipeline.execute("x = 1\nf = () => { x }\npoke(8)\n[x, f()]") == [1, 1]
    assert pipeline.execute("[x, f()]") == [8, 8]
    # Written, then stored by the program: the program's store is the last word.
    pipeline.execute("poke(9)\nx = 2")
    assert pipeline.execute("[x, f()]") == [2, 2]


def test_a_name_the_import_builtin_binds_is_read_by_the_next_run():
    pipeline = Pipeline()
    pipeline.execute("x = 1\nf = () => { x }")
    pipeline.globals()["import"]("math", "pi:x")
    assert pipeline.execute("[x, f()]") == [math.pi, math.pi]


def test_deleting_through_the_view_is_refused_and_changes_nothing():
    pipeline = Pipeline()
    pipeline.execute("x = 1\nf = () => { x }")
    view = pipeline.globals()
    with pytest.raises(NotImplementedError, match="can't delete item"):
        del view["x"]
    assert pipeline.execute("[x, f()]") == [1, 1]


def test_writes_to_a_view_kept_after_reset_reach_no_run():
    pipeline = Pipeline()
    pipeline.execute("x = 1")
    view = pipeline.globals()
    pipeline.reset()
    view["x"] = 5
    with pytest.raises(RuntimeError, match="name 'x' is not defined"):
        pipeline.execute("x")
    assert view["x"] == 5
