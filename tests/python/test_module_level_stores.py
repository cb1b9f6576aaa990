"""Stores of module-level names from the program's own loop reach the host at once, whatever
Python does to the globals between two stores: a value set in place (an int, an object with a
count of its own, None), new names that change the map's shape. Most of these stores are
finished from the instruction's remembered entries; each case checks what Python sees after
every store, what the program reads back through a function, that the other names are intact
and that the reference counts of the objects Python put there come back."""

import sys

import pytest

from morvel._zolt import Pipeline

PROGRAM = """total = -1
read = () => { total }
log = []
for r in range(8) {
  log.append(read())
  total = r
  poke(r)
}
while total < 10 { total = total + 1 }
log.append(read())
log
"""

MARKER = "marker-" + "x" * 40


def set_int(view, r):
    view["total"] = 100 + r


def set_object(view, r):
    view["total"] = MARKER


def set_none(view, r):
    view["total"] = None


def add_names(view, r):
    for j in range(20):
        view[f"filler_{r}_{j}"] = j


# What Python does after the program's store of rounds 2, 3 and 5.
CASES = {"set_int": set_int, "set_object": set_object, "set_none": set_none, "add_names": add_names}


@pytest.mark.parametrize("case", CASES)
def test_every_store_reaches_the_host_whatever_python_set_between_them(case):
    pipeline = Pipeline()
    view = pipeline.globals()
    seen = []

    def poke(r):
        seen.append(view["total"])
        if r in (2, 3, 5):
            CASES[case](view, r)

    pipeline.set_global("poke", poke)
    before = sys.getrefcount(MARKER)
    log = pipeline.execute(PROGRAM)
    assert seen == list(range(8))
    # The program reads its own last store (the name map it stores to comes first).
    assert log == [-1, 0, 1, 2, 3, 4, 5, 6, 10]
    assert view["total"] == 10
    assert sys.getrefcount(MARKER) == before
    if case == "add_names":
        assert all(view[f"filler_{r}_{j}"] == j for r in (2, 3, 5) for j in range(20))


def test_objects_stored_over_each_other_give_their_counts_back():
    # Counted words and ints by turns through one name: the full store and the short one alternate.
    pipeline = Pipeline()
    view = pipeline.globals()
    held = [object() for _ in range(3)]
    pipeline.set_global("held", held)
    before = [sys.getrefcount(item) for item in held]
    seen = []
    pipeline.set_global("look", lambda: seen.append(view["x"]))
    pipeline.execute("x = 0\nfor r in range(6) {\n  x = if r % 2 == 0 { held[r // 2] } else { r }\n  look()\n}\nx = 7\n")
    assert seen == [held[0], 1, held[1], 3, held[2], 5]
    assert view["x"] == 7
    seen.clear()
    assert [sys.getrefcount(item) for item in held] == before
