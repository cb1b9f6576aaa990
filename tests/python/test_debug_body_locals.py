"""The debugger stepping into a function whose body binds locals of its own: every instruction of
the body pauses, its block's start and end among them, and each pause shows the locals bound so
far; back in the caller the result is stored as after any call."""

import debug_pauses

PROGRAM = """grow = (x) => {
    r = x + 1
    r * 2
}
first = grow(3)
second = grow(first)
print(second)
"""


def test_stepping_through_a_body_with_locals():
    event, pauses = debug_pauses.pauses_of(PROGRAM, ["s"] * 80, 5)
    assert event[0] == "finished"
    bodies = [[p for p in pauses if p[1] == ["grow"] and p[2]["x"] == x] for x in ("3", "8")]
    # Both calls pause at the same instructions: the block's start on the first line, then every
    # instruction of the body, the block's end and the return.
    assert [line for line, _, _ in bodies[0]] == [line for line, _, _ in bodies[1]]
    assert bodies[0][0][0] == 1 and len(bodies[0]) > 6
    for body, x in zip(bodies, (3, 8)):
        # r is unbound up to its store, holds x + 1 from there, and is unbound again at the
        # return, past the block's end.
        shown = [locals_["r"] for _, _, locals_ in body]
        stored = shown.index(str(x + 1))
        assert set(shown[:stored]) == {"None"} and set(shown[stored:-1]) == {str(x + 1)} and shown[-1] == "None"
    after = [locals_ for line, names, locals_ in pauses if names == [] and line == 7]
    assert after and after[0]["first"] == "8" and after[0]["second"] == "18"


GENERAL_PROGRAM = """grow = (x, by = 1) => {
    r = x + by
    r * 2
}
first = grow(3)
second = grow(3, by = 1)
third = grow(3, 1)
print(first + second + third)
"""


def test_stepping_through_a_body_with_locals_on_the_general_roads():
    """A default filled and a keyword (the general binding) pause at the same instructions as the
    plain call, the body block's start and end among them."""
    event, pauses = debug_pauses.pauses_of(GENERAL_PROGRAM, ["s"] * 120, 5)
    assert event[0] == "finished"
    calls = []
    for pause, before in zip(pauses, [None] + pauses):
        if pause[1] == ["grow"]:
            if before is None or before[1] != ["grow"]:
                calls.append([])
            calls[-1].append(pause)
    assert len(calls) == 3
    assert [line for line, _, _ in calls[0]] == [line for line, _, _ in calls[1]] == [line for line, _, _ in calls[2]]
    assert calls[0][0][0] == 1 and len(calls[0]) > 6
    for body in calls:
        shown = [locals_["r"] for _, _, locals_ in body]
        stored = shown.index("4")
        assert set(shown[:stored]) == {"None"} and set(shown[stored:-1]) == {"4"} and shown[-1] == "None"
        assert {locals_["by"] for _, _, locals_ in body} == {"1"}
