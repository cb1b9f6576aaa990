"""The debugger stepping into and out of functions whose body is one expression (a parameter or a
constant handed back): every step inside pauses, and each pause shows the frame stack and the
locals as they stand."""

from morvel._zolt import DebugSession
from morvel.interpreter import Morvel

import debug_pauses

PROGRAM = """same = (x) => { x }
five = () => { 5 }
twice = (v) => {
    a = same(v)
    b = five()
    a + b + same(v)
}
r = twice(4)
print(r)
"""


def pauses_of(commands, breakpoint):
    return debug_pauses.pauses_of(PROGRAM, commands, breakpoint)


def runs_of(pauses):
    """Consecutive pauses with the same call names, as (names, pauses in the run)."""
    runs = []
    for pause in pauses:
        if runs and runs[-1][0] == pause[1]:
            runs[-1][1].append(pause)
        else:
            runs.append((pause[1], [pause]))
    return runs


def test_stepping_into_and_out_of_one_expression_bodies():
    event, pauses = pauses_of(["s"] * 60, 4)
    assert event[0] == "finished"
    runs = runs_of(pauses)
    assert [names for names, _ in runs] == [
        ["twice"], ["twice", "same"], ["twice"], ["twice", "five"], ["twice"], ["twice", "same"], ["twice"], []]
    # Every instruction of a callee's body pauses: its block, the result, the block's end, the
    # return.
    for names, inside in runs:
        if len(names) == 2:
            assert len(inside) == 4
            assert {line for line, _, _ in inside} == ({1} if names[1] == "same" else {2})
            assert all(locals_ == ({"x": "4"} if names[1] == "same" else {}) for _, _, locals_ in inside)
    # Back in the caller, each result is where it was stored.
    assert runs[2][1][-1][0] == 5 and runs[2][1][-1][2]["a"] == "4"
    assert runs[4][1][-1][0] == 6 and runs[4][1][-1][2]["b"] == "5"
    assert runs[7][1][0][2]["r"] == "None" and runs[7][1][-1][2]["r"] == "13"


def test_stepping_out_of_a_one_expression_body():
    session = DebugSession(PROGRAM)
    session.add_breakpoint(6)
    session.start(Morvel())
    seen = []
    while True:
        event = session.wait_for_event(20)
        assert event is not None, f"no event after {seen}"
        kind, details = event
        if kind != "paused":
            break
        line, _col, locals_repr, _snippet, call_stack, _start, _locals = details
        names = [name for name, _ in call_stack]
        seen.append((line, names))
        # Step until inside the last call, then out of it and on.
        if len(names) == 2:
            session.send_command("o")
        elif any(len(earlier) == 2 for _, earlier in seen):
            session.send_command("c")
        else:
            session.send_command("s")
    assert event[0] == "finished"
    inside = [index for index, (_, names) in enumerate(seen) if len(names) == 2]
    assert len(inside) == 1 and seen[inside[0]] == (1, ["twice", "same"])
    # Out of `same`, the next pause is in its caller on the calling line.
    assert seen[inside[0] + 1] == (6, ["twice"])
