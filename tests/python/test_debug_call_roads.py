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


LOOP = """struct Line {
    slope
    offset
    at(self, x) => {
        y = self.slope * x
        y + self.offset
    }
}
run = (n) => {
    line = Line(3, 7)
    t = 0
    i = 0
    while i < n {
        t = t + line.at(i)
        i = i + 1
    }
    t
}
print(run(3))
"""


def test_stepping_into_a_method_of_a_local_called_in_a_loop():
    # The call and the field reads run in one step each where no debugger is on.
    event, pauses = debug_pauses.pauses_of(LOOP, ["s"] * 6, 14)
    assert event[0] == "finished"
    stacks = [(line, names) for line, names, _ in pauses]
    assert stacks[:6] == [(14, ["run"])] * 4 + [(4, ["run", "at"]), (5, ["run", "at"])]
    assert all(locals_["self"] == "Line(slope=3, offset=7)" and locals_["x"] == "0"
               for _, names, locals_ in pauses if names == ["run", "at"])
    # Each later round pauses at the breakpoint with the sum of the calls before it.
    assert [locals_["t"] for line, names, locals_ in pauses if names == ["run"]][-2:] == ["7", "17"]
