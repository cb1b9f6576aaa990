"""DebugSession and the VM's pause protocol under it: breakpoints by line, the stepping modes,
errors and `finally` while stepping, the events and the session's states."""


import pytest

from helper_threads import error_on_thread
from morvel import _zolt
from morvel._zolt import DebugSession
from morvel.interpreter import Morvel
from morvel.vm.executor import VMExecutor

FACT = """fact = (n) => {
    if n <= 1 {
        return 1
    }
    return n * fact(n - 1)
}
y = fact(3)
y + 1
"""

NESTED = """inner = (a) => {
    b = a + 1
    b * 2
}
outer = (x) => {
    r = inner(x)
    r + 1
}

outer(5)
"""

FINALLY = """f = () => {
    try {
        1 / 0
    } finally {
        cleanup = 1
    }
}
f()
"""


def run_session(source, lines, commands, morvel=None):
    """Starts a session at `lines`, answers each pause with the next command ("c" once they run
    out) and returns the final event and the pauses as (line, depth, locals)."""
    session = DebugSession(source)
    for line in lines:
        session.add_breakpoint(line)
    session.start(morvel or Morvel())
    pauses = []
    commands = list(commands)
    while True:
        event = session.wait_for_event(20)
        assert event is not None, f"no event after {pauses}"
        kind, details = event
        if kind != "paused":
            return event, pauses, session
        line, col, locals_repr, snippet, call_stack, start_byte, locals_py = details
        pauses.append((line, len(call_stack), dict(locals_repr)))
        session.send_command(commands.pop(0) if commands else "c")


def test_before_start_nothing_happens():
    session = DebugSession("x = 1")
    assert session.state == "idle"
    assert session.wait_for_event(-1) is None, "no time-out conversion before a start"
    assert session.send_command("s") is None
    assert session.add_runtime_breakpoint(1) is None and session.remove_runtime_breakpoint(1) is None
    for getter in (session.get_vm, session.get_sourcemap, session.get_morvel_globals,
                   session.get_last_pause_locals_py):
        assert getter() is None
    for name in ("last_pause_line", "last_pause_col", "last_pause_snippet", "last_pause_locals_repr",
                 "last_pause_call_stack", "last_pause_start_byte"):
        assert getattr(session, name) is None
    assert DebugSession.__text_signature__ == "(source_text)"
    assert DebugSession.start.__doc__.endswith("Spawns a background thread for VM execution.")


def test_a_breakpoint_stops_at_its_line_with_the_frame_as_it_stands():
    session = DebugSession(FACT)
    session.add_breakpoint(5)
    session.start(Morvel())
    kind, (line, col, locals_repr, snippet, call_stack, start_byte, locals_py) = session.wait_for_event(20)
    assert (kind, line, col) == ("paused", 5, 12), "the first instruction of the line, inside the function"
    assert locals_repr == [("n", "3")] and locals_py == {"n": 3}
    assert call_stack == [("fact", FACT.index("fact(3)"))]
    assert start_byte == FACT.index("n * fact")
    assert "  5 |     return n * fact(n - 1)\n    |            ^\n" in snippet
    assert session.state == "paused"
    assert (session.last_pause_line, session.last_pause_col, session.last_pause_start_byte) == (5, 12, start_byte)
    assert session.last_pause_call_stack == call_stack and session.last_pause_locals_repr == locals_repr
    assert session.get_last_pause_locals_py() == {"n": 3}
    assert session.get_morvel_globals() is not None and session.get_vm() is not None
    session.send_command("c")
    # Every recursive call reaches the line again.
    depths = []
    while (event := session.wait_for_event(20))[0] == "paused":
        depths.append(len(event[1][4]))
        session.send_command("c")
    assert depths == [2]
    assert event == ("finished", 7) and session.state == "finished"
    # The callback keeps the event channel open: a later wait times out.
    assert session.wait_for_event(0.1) is None and session.state == "finished"


def test_step_over_stays_in_the_frame_across_recursion():
    event, pauses, _ = run_session(FACT, [5], ["n"] * 20)
    assert event == ("finished", 7)
    # Each instruction of line 5 in fact(3), never inside fact(2) or fact(1); then the caller.
    in_call = [pause for pause in pauses if pause[1] > 0]
    assert len(in_call) > 3 and pauses[:len(in_call)] == in_call
    assert all((line, depth, names) == (5, 1, {"n": "3"}) for line, depth, names in in_call)
    assert pauses[len(in_call)][:2] == (7, 0)


def test_step_out_leaves_one_call_at_a_time():
    event, pauses, _ = run_session(NESTED, [2], ["o", "o", "o"])
    assert event == ("finished", 13)
    assert [(line, depth) for line, depth, _ in pauses] == [(2, 2), (6, 1), (10, 0)]


def test_step_into_enters_the_called_function():
    event, pauses, _ = run_session(NESTED, [6], ["s"] * 6)
    lines = [(line, depth) for line, depth, _ in pauses]
    assert lines[0] == (6, 1)
    entered = [entry for entry in lines if entry[1] == 2]
    assert entered and entered[0][0] in (1, 2), lines
    assert event == ("finished", 13)


def test_breakpoints_on_lines_without_code_never_stop():
    # Line 9 is empty, 0 and 99 are not lines of the program.
    event, pauses, _ = run_session(NESTED, [0, 9, 99], [])
    assert (event, pauses) == (("finished", 13), [])


def test_stepping_through_finally_while_an_error_unwinds():
    event, pauses, session = run_session(FINALLY, [3], ["s"] * 40)
    lines = [line for line, _, _ in pauses]
    assert lines[0] == 3 and 5 in lines, "the finally block runs, and the debugger stops in it"
    assert lines.index(5) > lines.index(3)
    assert event == ("error", "ZeroDivisionError: division by zero")
    assert session.state == "error"


def test_a_breakpoint_in_finally_stops_before_the_error_goes_on():
    event, pauses, _ = run_session(FINALLY, [5], [])
    assert [(line, depth) for line, depth, _ in pauses] == [(5, 1)]
    assert event == ("error", "ZeroDivisionError: division by zero")


@pytest.mark.parametrize("action, stops_again", [
    ("s", True), ("step", True), ("step_into", True), ("n", True), ("next", True), ("step_over", True),
    # Stepping out of the top level finds no shallower instruction; the rest continue.
    ("o", False), ("out", False), ("step_out", False),
    ("c", False), ("continue", False), ("Continue", False), ("C", False), (" s", False), ("", False), ("x", False),
])
def test_command_texts_become_actions(action, stops_again):
    session = DebugSession("x = 1\ny = 2\nz = 3\nx + y + z")
    session.add_breakpoint(1)
    session.start(Morvel())
    assert session.wait_for_event(20)[0] == "paused"
    session.send_command(action)
    event = session.wait_for_event(20)
    if stops_again:
        assert event[0] == "paused" and event[1][0] == 1, "the next instruction, still on line 1"
        session.send_command("c")
        event = session.wait_for_event(20)
    assert event == ("finished", 6)


def test_a_breakpoint_added_while_paused_is_taken():
    session = DebugSession(NESTED)
    session.add_breakpoint(10)
    session.start(Morvel())
    assert session.wait_for_event(20)[1][0] == 10
    session.add_runtime_breakpoint(3)
    session.add_breakpoint(7)  # read only by the next start: line 7 never stops below
    session.send_command("c")
    kind, details = session.wait_for_event(20)
    assert (kind, details[0], len(details[4])) == ("paused", 3, 2)
    session.remove_runtime_breakpoint(3)
    session.send_command("c")
    # Back on line 10 the call's own instruction starts at the line's first byte, a breakpoint
    # offset, and the last pause was elsewhere: it stops there once more. Line 3 never again.
    kind, details = session.wait_for_event(20)
    assert (kind, details[0], len(details[4])) == ("paused", 10, 0)
    session.send_command("c")
    assert session.wait_for_event(20) == ("finished", 13)


def test_an_error_of_the_program_and_of_its_parse():
    event, pauses, session = run_session("x = 1\nundefined_name + x", [], [])
    assert event[0] == "error" and event[1].startswith("NameError: ") and pauses == []
    with pytest.raises(RuntimeError):
        DebugSession("x = (").start(Morvel())


def test_finished_result_is_the_object_itself():
    event, _, _ = run_session("[1, [2, 3]]", [], [])
    assert event == ("finished", [1, [2, 3]])


def test_wait_time_out_errors():
    session = DebugSession("x = 1")
    session.start(Morvel())
    assert session.wait_for_event(20) == ("finished", 1)
    with pytest.raises(BaseException, match="cannot convert float seconds to Duration: value is negative"):
        session.wait_for_event(-1)
    with pytest.raises(BaseException, match="value is either too big or NaN"):
        session.wait_for_event(float("nan"))
    with pytest.raises(TypeError):
        session.wait_for_event("soon")


def test_releasing_a_paused_session_runs_the_program_to_its_end():
    morvel = Morvel()
    session = DebugSession("seen = []\nfor i in range(3) {\n    seen.append(i)\n}\nseen")
    session.add_breakpoint(3)
    session.start(morvel)
    assert session.wait_for_event(20)[0] == "paused"
    globals_ = session.get_morvel_globals()
    del session
    assert globals_["seen"] == [0, 1, 2], "every later pause continued at once, and the release waited"


def test_a_session_belongs_to_its_thread():
    session = DebugSession("x = 1")
    error = error_on_thread(lambda: session.state)
    assert str(error) == "_zolt::debug::session::DebugSession is unsendable, but sent to another thread"


def test_commands_fail_once_the_callback_is_gone():
    session = DebugSession("1")
    session.start(Morvel())
    assert session.wait_for_event(20) == ("finished", 1)
    session.send_command("c")  # queued for a pause that never comes
    session.get_vm().set_debug_callback(None)
    with pytest.raises(RuntimeError, match="^Debug session channel closed$"):
        session.send_command("c")


def test_the_callback_class_has_no_constructor():
    with pytest.raises(TypeError):
        _zolt.DebugCallback()


def vm_program(source):
    morvel = Morvel()
    morvel.parse(source)
    return VMExecutor(morvel.registry, morvel.context), morvel.code


def test_a_callback_installed_while_the_program_runs_takes_effect_at_once():
    executor, code = vm_program("install()\nx = 1\nx + 1")
    vm = executor.vm._vm
    positions = []

    def callback(position, names, stack):
        positions.append(position)
        return 2

    def install():
        vm.set_debug_callback(callback)
        vm.add_debug_breakpoint(len("install()\n"))

    executor.context.globals["install"] = install
    assert executor.execute(code) == 2
    # The breakpoint on line 2, then every instruction after it (the answer is step into).
    assert positions[0] == len("install()\n") and len(positions) > 3
    assert positions == sorted(positions)


def test_breakpoints_change_while_the_program_runs():
    executor, code = vm_program("change()\nx = 1\ny = 2\nx + y")
    vm = executor.vm._vm
    stops = []
    vm.set_debug_callback(lambda position, names, stack: stops.append(position) or 1)
    source = "change()\nx = 1\ny = 2\nx + y"
    executor.context.globals["change"] = lambda: vm.add_debug_breakpoint(source.index("y = 2"))
    assert executor.execute(code) == 3
    assert stops == [source.index("y = 2")]


def test_a_raising_callback_ends_the_run_with_its_error():
    executor, code = vm_program("x = 1\ny = x + 1\ny")
    vm = executor.vm._vm

    def callback(position, names, stack):
        raise ValueError("stop here")

    vm.set_debug_callback(callback)
    vm.add_debug_breakpoint(len("x = 1\ny = "))
    with pytest.raises(ValueError, match="stop here"):
        executor.execute(code)


def installed_callback(session):
    """The DebugCallback a started session put into its VM (the VM shows it to the collector)."""
    import gc

    found = [item for item in gc.get_referents(session.get_vm()) if type(item) is _zolt.DebugCallback]
    assert len(found) == 1
    return found[0]


def finished_session():
    session = DebugSession("1")
    session.start(Morvel())
    assert session.wait_for_event(20) == ("finished", 1)
    return session


def test_the_callback_turns_a_pause_into_an_event():
    session = finished_session()
    callback = installed_callback(session)
    session.send_command("o")  # sent before the pause: taken without a wait
    assert callback(0, {"b": 1, "a": "x", "B": 2, "ab": [3]}, [("f", 3), ("g", 0)]) == 4
    kind, (line, col, locals_repr, snippet, call_stack, start_byte, locals_py) = session.wait_for_event(1)
    assert (kind, line, col, start_byte) == ("paused", 1, 1, 0)
    assert locals_repr == [("B", "2"), ("a", "'x'"), ("ab", "[3]"), ("b", "1")], "sorted by the keys' bytes"
    assert call_stack == [("f", 3), ("g", 0)]
    assert locals_py == {"b": 1, "a": "x", "B": 2, "ab": [3]}
    session.send_command("s")
    assert callback(start_byte=0, locals_dict={}, call_stack=[]) == 2
    assert session.wait_for_event(1)[1][2:5:2] == ([], [])


@pytest.mark.parametrize("arguments, error, text", [
    ((0, {1: "one"}, []), TypeError, ""),
    ((0, {}, [["f", 1]]), TypeError, ""),
    ((0, {}, [(1, 1)]), TypeError, ""),
    ((0, {}, [("f", -1)]), OverflowError, ""),
    ((0, [], []), TypeError, "locals_dict"),
    ((0, {}, ()), TypeError, "call_stack"),
    ((-1, {}, []), OverflowError, ""),
    ((2**32, {}, []), OverflowError, ""),
])
def test_bad_pause_data_raises_and_sends_nothing(arguments, error, text):
    session = finished_session()
    callback = installed_callback(session)
    with pytest.raises(error) as raised:
        callback(*arguments)
    assert text in str(raised.value) + "".join(getattr(raised.value, "__notes__", []))
    assert session.wait_for_event(0.05) is None


def test_a_repr_that_raises_sends_nothing():
    class Bad:
        def __repr__(self):
            raise ValueError("no repr")

    session = finished_session()
    with pytest.raises(ValueError, match="no repr"):
        installed_callback(session)(0, {"x": Bad()}, [])
    assert session.wait_for_event(0.05) is None


def test_without_a_controlling_side_the_callback_continues_at_once():
    session = finished_session()
    callback = installed_callback(session)
    del session
    assert callback(0, {"x": 1}, []) == 1
