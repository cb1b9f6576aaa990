"""Ctrl-C. A real SIGINT sent to a running program stops it whatever it is doing (a loop without
calls, a loop inside a function the program handed to Python, a sleep inside Python): its
finally blocks run, its except clauses let the interrupt pass, and the `morvel` program ends
with "KeyboardInterrupt" on stderr and status 130, while a Python caller of Pipeline.execute
gets KeyboardInterrupt. Also, without a signal, a KeyboardInterrupt raised by Python code the
program reaches (a callback, an iterator, a getter, an item, membership, truth, operator or
format method)."""

import os
import pathlib
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from morvel._zolt import Pipeline

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")
# The failure bound for a child to start or to stop after the signal; it stops far sooner.
FAILURE_BOUND_SECONDS = 10

# Each program prints "running" inside its try block, then blocks or loops for ever; what it
# prints after the signal is the expected output. "caught" or "not reached" would be a fault.
PROGRAMS = {
    "endless_while_loop": (
        """
        try {
          print("running")
          while True { }
        } except { _ => { print("caught") } } finally { print("finally ran") }
        print("not reached")
        """,
        "finally ran\n",
    ),
    "range_loop_in_a_function_with_finally_in_callee_and_caller": (
        """
        spin = () => {
          try { for i in range(10 ** 15) { } } finally { print("inner finally") }
        }
        try {
          print("running")
          spin()
        } except { _ => { print("caught") } } finally { print("outer finally") }
        print("not reached")
        """,
        "inner finally\nouter finally\n",
    ),
    "loop_in_a_function_called_back_by_python": (
        """
        try {
          print("running")
          sorted([3, 1, 2], key = (x) => { while True { } })
        } except { _ => { print("caught") } } finally { print("finally ran") }
        print("not reached")
        """,
        "finally ran\n",
    ),
    "blocked_in_a_python_sleep": (
        """
        time = import("time")
        try {
          print("running")
          time.sleep(1000)
        } except { _ => { print("caught") } } finally { print("finally ran") }
        print("not reached")
        """,
        "finally ran\n",
    ),
}

# Runs a program file through Pipeline.execute and reports what reached the caller; the
# pipeline must still run code afterwards.
PIPELINE_CHILD = textwrap.dedent(
    """
    import sys
    from morvel._zolt import Pipeline

    pipeline = Pipeline()
    with open(sys.argv[1], encoding="utf-8") as source:
        text = source.read()
    try:
        pipeline.execute(text)
    except KeyboardInterrupt as interrupt:
        sys.stdout.flush()
        sys.stderr.write(f"caller got {type(interrupt).__name__}{interrupt.args}\\n")
        sys.stderr.write(f"runs again: {pipeline.execute('6 * 7')}\\n")
        sys.exit(3)
    """
)


def interrupted_run(command, cwd):
    """Starts the child, waits for its "running" line, sends SIGINT and collects the rest."""
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    # A SIGINT ignored by whoever started the tests would be ignored by the child too, and Python
    # then installs no handler of its own.
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd, env=env,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        ready, _, _ = select.select([child.stdout], [], [], FAILURE_BOUND_SECONDS)
        assert ready, "the program never started"
        assert child.stdout.readline() == "running\n", child.stderr.read()
        # Lets the child get from its print into the loop or the sleep; a sleep that began after
        # the signal arrived would not see it.
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=FAILURE_BOUND_SECONDS)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    return child.returncode, out, err


@pytest.mark.parametrize("name", PROGRAMS)
def test_sigint_ends_the_morvel_program_with_status_130_after_its_finally_blocks(name, tmp_path):
    source, after_signal = PROGRAMS[name]
    program = tmp_path / "spin.mrv"
    program.write_text(textwrap.dedent(source), encoding="utf-8")
    status, out, err = interrupted_run([str(MORVEL_PROGRAM), str(program)], tmp_path)
    assert (status, out, err) == (130, after_signal, "KeyboardInterrupt\n")


@pytest.mark.parametrize("name", PROGRAMS)
def test_sigint_reaches_a_python_caller_of_pipeline_execute_as_keyboard_interrupt(name, tmp_path):
    source, after_signal = PROGRAMS[name]
    program = tmp_path / "spin.mrv"
    program.write_text(textwrap.dedent(source), encoding="utf-8")
    status, out, err = interrupted_run([sys.executable, "-c", PIPELINE_CHILD, str(program)], tmp_path)
    assert (status, out, err) == (3, after_signal, "caller got KeyboardInterrupt()\nruns again: 42\n")


def raise_keyboard_interrupt(*_):
    raise KeyboardInterrupt("from Python")


class Interrupting:
    """Every operation the program may apply to it is interrupted inside Python."""

    __iter__ = __getitem__ = __setitem__ = __contains__ = raise_keyboard_interrupt
    __bool__ = __add__ = __format__ = raise_keyboard_interrupt
    attribute = property(raise_keyboard_interrupt)


class InterruptedIteration:
    def __iter__(self):
        return self

    __next__ = raise_keyboard_interrupt


# Python code the program reaches (a call, iteration, attribute and item access, membership,
# a truth test, an operator, formatting), each interrupted while it runs.
INTERRUPTED_OPERATIONS = {
    "call": "callback()",
    "iteration_start": "for x in interrupting { }",
    "iteration_step": "for x in iteration { }",
    "attribute_read": "interrupting.attribute",
    "method_lookup": "interrupting.attribute()",
    "item_read": "interrupting[0]",
    "item_store": "interrupting[0] = 1",
    "membership": "1 in interrupting",
    "truth_test": "if interrupting { }",
    "operator": "interrupting + 1",
    "f_string": 'f"{interrupting}"',
}


@pytest.mark.parametrize("operation", INTERRUPTED_OPERATIONS)
def test_a_keyboard_interrupt_inside_python_interrupts_the_run(operation):
    pipeline = Pipeline()
    pipeline.set_global("callback", raise_keyboard_interrupt)
    pipeline.set_global("interrupting", Interrupting())
    pipeline.set_global("iteration", InterruptedIteration())
    program = ("try {\n  " + INTERRUPTED_OPERATIONS[operation] +
               "\n} except {\n  _ => { caught = True }\n} finally {\n  cleaned = True\n}\nafter = True")
    with pytest.raises(KeyboardInterrupt):
        pipeline.execute(program)
    assert pipeline.execute("cleaned") is True
    for never_set in ("caught", "after"):
        with pytest.raises(RuntimeError, match=f"name '{never_set}' is not defined"):
            pipeline.execute(never_set)


def test_a_program_function_called_from_python_passes_an_interrupt_on():
    pipeline = Pipeline()
    pipeline.set_global("callback", raise_keyboard_interrupt)
    function = pipeline.execute("(x) => { try { callback() } except { _ => { 0 } } }")
    with pytest.raises(KeyboardInterrupt):
        function(1)
    # Through Python and back into the program: the caller's run is interrupted too.
    pipeline.set_global("through_python", function)
    with pytest.raises(KeyboardInterrupt):
        pipeline.execute("try { list(*map(through_python, [1])) } except { _ => { 0 } }")
