"""Calls that leave parameters to their defaults or give them by keyword start their frame where
the arguments lie: the words they hand over are given back when the plain call of the same
arguments gives them back, in the same order, whether the loop runs the call's group or steps
through every instruction, and a Python object passed many times keeps its reference count."""

import sys

import pytest

from finalizer_log import logged_run

CALLEES = """
two = (x, k = 1) => {
  note("in callee")
  r = k
  x
}
three = (a, b = "b", c = None) => {
  note("in callee")
  a
}
"""

# (the call that fills defaults or names parameters, the plain call of the same arguments)
CALLS = {
    "a default filled after an object": ('two(make("x"))', 'two(make("x"), 1)'),
    "an object by keyword": ('two(1, k = make("k"))', 'two(1, make("k"))'),
    "objects by keyword in the other order": ('three(c = make("c"), a = make("a"))',
                                              'three(make("a"), "b", make("c"))'),
    "two defaults filled": ('three(make("a"))', 'three(make("a"), "b", None)'),
    "a keyword between defaults": ('three(make("a"), c = make("c"))', 'three(make("a"), "b", make("c"))'),
}

PROGRAM = CALLEES + """
note("before")
r = CALL
note("back")
r = None
note("after")
"""


@pytest.mark.parametrize("stepped", [False, True], ids=["grouped", "stepped"])
@pytest.mark.parametrize("name", CALLS)
def test_words_go_when_the_plain_call_gives_them_back(name, stepped):
    call, plain = CALLS[name]
    events, _ = logged_run(PROGRAM.replace("CALL", call), stepped)
    plain_events, _ = logged_run(PROGRAM.replace("CALL", plain))
    assert events == plain_events
    assert events[:2] == ["before", "in callee"]


# The same object passed in a loop by every shape of call: what the run leaves held of it does
# not grow with the rounds (a run keeps no more than a round's worth, whatever the road).
LOOP = CALLEES + """
i = 0
while i < ROUNDS {
  two(held)
  two(held, k = held)
  three(held, c = held)
  three(a = held)
  i = i + 1
}
three(1, c = 2) == 1 and two("s", k = held) == "s"
"""


def counts_kept(rounds, stepped):
    held = object()
    before = sys.getrefcount(held)
    _, result = logged_run(LOOP.replace("ROUNDS", str(rounds)), stepped, extra_globals=lambda vm: {"held": held})
    assert result is True
    return sys.getrefcount(held) - before


@pytest.mark.parametrize("stepped", [False, True], ids=["grouped", "stepped"])
def test_an_object_passed_many_times_keeps_its_count(stepped):
    assert counts_kept(500, stepped) == counts_kept(1, stepped)
