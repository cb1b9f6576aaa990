"""Drives a DebugSession through a program for the debugger tests: the pauses it makes and the
event it ends with."""

from morvel._zolt import DebugSession
from morvel.interpreter import Morvel


def pauses_of(program, commands, breakpoint):
    """Runs `program` with a breakpoint, answering the pauses with `commands` ("c" once they run
    out); the final event and each pause as (line, call names, locals)."""
    session = DebugSession(program)
    session.add_breakpoint(breakpoint)
    session.start(Morvel())
    commands = list(commands)
    pauses = []
    while True:
        event = session.wait_for_event(20)
        assert event is not None, f"no event after {pauses}"
        kind, details = event
        if kind != "paused":
            return event, pauses
        line, _col, locals_repr, _snippet, call_stack, _start, _locals = details
        pauses.append((line, [name for name, _ in call_stack], dict(locals_repr)))
        session.send_command(commands.pop(0) if commands else "c")
