"""The debugger stepping into and out of frames started by different call roads (a keyword
call, a call that fills a default, a struct method found through the member cache, a plain
call), each ending by the same return: every pause shows the frame stack as it stands."""

import debug_pauses

ROADS = """struct Box {
    v
    get(self) => {
        w = self.v + 1
        w
    }
}
inner = (a, by = 1) => {
    b = Box(a + by).get()
    b * 2
}
outer = (x) => {
    r = inner(a = x)
    r + inner(x)
}

outer(5)
"""


def pauses_of(commands, breakpoint):
    return debug_pauses.pauses_of(ROADS, commands, breakpoint)


def test_stepping_into_a_method_and_out_through_every_road():
    event, pauses = pauses_of(["s"] * 12 + ["o"] * 4, 9)
    assert event == ("finished", 28)
    stacks = [(line, names) for line, names, _ in pauses]
    # Into the method, from the frame the keyword call started.
    assert stacks[0] == (9, ["outer", "inner"])
    assert (3, ["outer", "inner", "get"]) in stacks
    inside = [pause for pause in pauses if pause[1] == ["outer", "inner", "get"]]
    assert all(names["self"] == "Box(v=6)" for _, _, names in inside)
    # Out one call at a time: the method, the keyword-called function, then outer.
    assert stacks[-3:] == [(9, ["outer", "inner"]), (13, ["outer"]), (17, [])]
    assert pauses[-3][2] == {"a": "5", "b": "None", "by": "1"}


def test_a_breakpoint_inside_stops_in_both_calls_of_the_function():
    # inner(a = x) starts its frame by the keyword road, inner(x) fills `by` from its default.
    event, pauses = pauses_of([], 10)
    assert event == ("finished", 28)
    assert [(line, names, locals_["b"]) for line, names, locals_ in pauses] == [
        (10, ["outer", "inner"], "7"),
        (10, ["outer", "inner"], "7"),
    ]
