"""The console debugger as a user meets it: `morvel --debug FILE -b LINE` in a subprocess, its
commands typed on standard input and its texts read from standard error."""

import pathlib
import subprocess
import sys

import pytest

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")

SCALE = """scale = (v, k) => {
    w = v * k
    w + 1
}
x = 3
print("before")
y = scale(x, 2)
print("after", y)
y
"""

HEADER = "Morvel Debugger\nType 'h' for help.\n"

STOP_7 = """
Stopped at line 7, col 5
    5 | x = 3
    6 | print("before")
    7 | y = scale(x, 2)
      |     ^
    8 | print("after", y)
    9 | y
"""

STOP_2 = """
Stopped at line 2, col 9
    1 | scale = (v, k) => {
    2 |     w = v * k
      |         ^
    3 |     w + 1
    4 | }
"""


def debug(tmp_path, source, typed, *options, name="program.mrv"):
    program = tmp_path / name
    program.write_text(source)
    return subprocess.run([str(MORVEL_PROGRAM), "--debug", *options, str(program)], input=typed,
                          capture_output=True, text=True, timeout=120)


def test_a_program_that_never_pauses_prints_its_result(tmp_path):
    result = debug(tmp_path, SCALE, "")
    assert (result.returncode, result.stdout) == (0, "before\nafter 7\n")
    assert result.stderr == HEADER + "\nExecution finished. Result: 7\n"


def test_a_program_that_raises_ends_with_status_1(tmp_path):
    result = debug(tmp_path, "x = 1\nx / 0\n", "")
    assert result.returncode == 1
    assert result.stderr == HEADER + "\nExecution error: ZeroDivisionError: division by zero\n"


def test_stop_show_variables_and_calls_then_continue(tmp_path):
    result = debug(tmp_path, SCALE, "v\nbt\nc\nv\nbt\nc\n", "-b", "7", "-b", "2")
    assert result.returncode == 0 and result.stdout == "before\nafter 7\n"
    assert result.stderr == (
        HEADER + STOP_7 + "(morvel-dbg:L7) >   scale = <VMFunction scale>\n  x = 3\n  y = None\n"
        "(morvel-dbg:L7) >   (at top level)\n"
        "(morvel-dbg:L7) > " + STOP_2 + "(morvel-dbg:L2) >   k = 2\n  v = 3\n  w = None\n"
        "(morvel-dbg:L2) >   #0 scale at line 7\n"
        "(morvel-dbg:L2) > \nExecution finished. Result: 7\n")


def test_breakpoints_may_follow_the_program_name(tmp_path):
    program = tmp_path / "late.mrv"
    program.write_text(SCALE)
    result = subprocess.run([str(MORVEL_PROGRAM), "--debug", str(program), "-b", "2"], input="v\n",
                            capture_output=True, text=True, timeout=120)
    assert "Stopped at line 2, col 9" in result.stderr and "  k = 2\n  v = 3\n" in result.stderr


def stops_of(result):
    return [int(line.split(",")[0].split()[-1]) for line in result.stderr.splitlines()
            if line.startswith("Stopped at line")]


def test_step_into_enters_the_function_and_step_out_leaves_it(tmp_path):
    # s steps into scale, the empty lines repeat it, o leaves scale, c runs on.
    result = debug(tmp_path, SCALE, "s\n\n\n\n\n\no\nc\n", "-b", "7")
    stops = stops_of(result)
    assert result.returncode == 0 and result.stderr.endswith("\nExecution finished. Result: 7\n")
    first_inside = next(index for index, line in enumerate(stops) if line < 5)
    assert stops[:first_inside] == [7] * first_inside and stops[-1] == 7, stops
    assert "  #0 scale" not in result.stderr


def test_step_over_never_enters_the_function(tmp_path):
    result = debug(tmp_path, SCALE, "n\n" * 12 + "c\n", "-b", "7")
    stops = stops_of(result)
    assert result.returncode == 0 and result.stderr.endswith("\nExecution finished. Result: 7\n")
    assert stops[0] == 7 and 8 in stops and all(line >= 7 for line in stops), stops
    assert stops == sorted(stops)


def test_print_evaluates_in_the_paused_frame(tmp_path):
    result = debug(tmp_path, SCALE, "p v * k + 100\np x\np nowhere\np\nc\n", "-b", "2")
    assert "(morvel-dbg:L2) >   = 106\n" in result.stderr
    assert "(morvel-dbg:L2) >   = 3\n" in result.stderr, "a global of the program"
    assert "(morvel-dbg:L2) >   Error: NameError: " in result.stderr
    assert "(morvel-dbg:L2) > Unknown command: p. Type 'h' for help.\n" in result.stderr
    assert result.stdout == "before\nafter 7\n", "evaluation does not change the program"


def test_breakpoints_set_and_removed_while_paused(tmp_path):
    result = debug(tmp_path, SCALE, "b 3\nb 99\nb 0\nrb 7\nc\nv\nc\n", "-b", "7")
    assert "(morvel-dbg:L7) > Breakpoint set at line 3\n" in result.stderr
    assert "(morvel-dbg:L7) > No breakpoint set at line 99\n" in result.stderr
    assert "(morvel-dbg:L7) > No breakpoint set at line 0\n" in result.stderr
    assert "(morvel-dbg:L7) > Breakpoint removed at line 7\n" in result.stderr
    assert "\nStopped at line 3, col 5\n" in result.stderr
    assert "(morvel-dbg:L3) >   k = 2\n  v = 3\n  w = 6\n" in result.stderr
    assert result.stderr.count("Stopped at line 7") == 1


METHODS = """trait Named {
    label(self) => {
        f"<{self.name}>"
    }
}
struct Tag implements(Named) {
    name
    @static make(n) => {
        Tag(n)
    }
}
inner = () => {
    struct Local {
        q
        twice(self) => {
            self.q * 2
        }
    }
    Local(21).twice()
}
print(Tag.make("a").label(), inner())
"""


# Code of methods sits in the type's descriptor among the constants, not as code of its own.
@pytest.mark.parametrize("line, local", [(3, "self = Tag("), (9, "n = 'a'"), (16, "self = Local(")],
                         ids=["trait default method", "static method", "method of a struct made in a function"])
def test_breakpoints_inside_method_bodies(tmp_path, line, local):
    # Given on the command line, then again while paused at the program's last line.
    given = debug(tmp_path, METHODS, "v\nc\n", "-b", str(line))
    assert f"\nStopped at line {line}, col " in given.stderr, given.stderr
    assert f"(morvel-dbg:L{line}) >   {local}" in given.stderr
    assert (given.returncode, given.stdout) == (0, "<a> 42\n")
    typed = debug(tmp_path, METHODS, f"b {line}\nc\nc\n", "-b", "21")
    assert f"(morvel-dbg:L21) > Breakpoint set at line {line}\n" in typed.stderr
    assert stops_of(typed) == [21, line], typed.stderr


def test_end_of_input_lets_the_program_run_on(tmp_path):
    result = debug(tmp_path, SCALE, "", "-b", "7", "-b", "2")
    assert result.stderr == (HEADER + STOP_7 + "(morvel-dbg:L7) > \n" + STOP_2 + "(morvel-dbg:L2) > \n"
                             "\nExecution finished. Result: 7\n")


def test_quit_aborts_the_program(tmp_path):
    result = debug(tmp_path, SCALE, "q\n", "-b", "7")
    assert result.returncode == 0
    assert result.stderr == HEADER + STOP_7 + "(morvel-dbg:L7) > Aborting.\n"
    assert result.stdout == "before\n", "the program stopped where it was paused"


def test_help_list_and_unknown_commands(tmp_path):
    result = debug(tmp_path, SCALE, "h\nl\nwhat now\nc\n", "-b", "2")
    assert "(morvel-dbg:L2) > Commands:\n  c, continue   - Continue execution\n" in result.stderr
    assert "Unknown input is evaluated as a Morvel expression.\n(morvel-dbg:L2) > " in result.stderr
    listing = "\n".join(f"  {line}" for line in [
        "  1 | scale = (v, k) => {", "  2 |     w = v * k", "    |         ^", "  3 |     w + 1",
        "  4 | }", "  5 | x = 3", "  6 | print(\"before\")", "  7 | y = scale(x, 2)"])
    assert listing + "\n(morvel-dbg:L2) > " in result.stderr
    assert "(morvel-dbg:L2) > Unknown command: what. Type 'h' for help.\n" in result.stderr


def test_repl_mode(tmp_path):
    typed = "repl\nz = v + 10\nz * 2\n[1,\n2]\nrepl\np z\nnone_at_all\n/exit\np z\nrepl\nc\n"
    result = debug(tmp_path, SCALE, typed, "-b", "2")
    err = result.stderr
    assert "(morvel-dbg:L2) > Entering REPL (type /exit or empty line to return to debugger)\n" in err
    assert "(repl:L2) =>   13\n(repl:L2) =>   26\n" in err, "names bound by one input are seen by the next"
    assert "(repl:L2) => ...   [1, 2]\n" in err
    assert "(repl:L2) => Already in REPL mode.\n" in err
    assert "(repl:L2) =>   = 13\n" in err
    assert "(repl:L2) =>   Error: NameError: " in err
    assert "(repl:L2) => Leaving REPL, back to debugger.\n(morvel-dbg:L2) >   Error: NameError: " in err, \
        "REPL names never reach the program's frame"
    # c inside REPL mode resumes without the leaving text.
    assert err.endswith("(repl:L2) => \nExecution finished. Result: 7\n")
    assert err.count("Leaving REPL") == 1


def test_the_file_name_is_the_program_meta_file(tmp_path):
    result = debug(tmp_path, "print(META.file)\n1\n", "", name="named.mrv")
    assert result.stdout.strip().endswith("named.mrv")
    assert result.stderr.endswith("Execution finished. Result: 1\n")


def test_a_program_that_does_not_parse(tmp_path):
    result = debug(tmp_path, "x = (\n", "")
    assert result.returncode == 1 and "Morvel Debugger" not in result.stderr


def test_quit_inside_try_runs_finally_and_no_handler(tmp_path):
    source = """f = () => {
    try {
        x = 1
        print("body")
    } except { e: RuntimeError => { print("caught", e) } } finally {
        print("cleanup")
    }
}
f()
print("after")
"""
    result = debug(tmp_path, source, "q\n", "-b", "4")
    assert result.stderr.endswith("(morvel-dbg:L4) > Aborting.\n")
    assert result.stdout == "cleanup\n"


def test_run_debugger_from_python_makes_its_own_host_instance():
    script = "from morvel import _zolt\nprint(_zolt.run_debugger('6 * 7', []))\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.stdout == "0\n"
    assert result.stderr == HEADER + "\nExecution finished. Result: 42\n"


@pytest.mark.parametrize("arguments, name", [
    (dict(source="1", breakpoints=[], verbose=1), "verbose"),
    (dict(source="1", breakpoints=[], no_color="no"), "no_color"),
    (dict(source="1", breakpoints="12"), "breakpoints"),
    (dict(source="1", breakpoints=[-1]), "breakpoints"),
    (dict(source=b"1", breakpoints=[]), "source"),
    (dict(source="1", breakpoints=[], filename=3), "filename"),
])
def test_run_debugger_refuses_bad_arguments_before_anything_runs(arguments, name):
    from morvel import _zolt

    with pytest.raises((TypeError, OverflowError)) as raised:
        _zolt.run_debugger(**arguments)
    assert name in str(raised.value) + "".join(getattr(raised.value, "__notes__", []))


def test_garbage_on_standard_input_lets_the_program_finish(tmp_path):
    import random

    rng = random.Random(7)
    words = [b"b 2", b"rb 2", b"p v", b"s", b"n", b"o", b"\xff\xfe", b"repl", b"[", b"(", b"/exit", b"l", b"bt",
             b"v", b"p", b"b 99999999999", b"\x00", b"\xe3\x80\x80", b"x = ", b"c"]
    for _ in range(8):
        lines = b"\n".join(b" ".join(rng.choice(words) for _ in range(rng.randint(1, 3))) for _ in range(30))
        program = tmp_path / "garbage.mrv"
        program.write_text(SCALE)
        result = subprocess.run([str(MORVEL_PROGRAM), "--debug", "-b", "2", "-b", "7", str(program)], input=lines,
                                capture_output=True, timeout=120)
        assert result.returncode == 0, result.stderr.decode(errors="replace")[-500:]
        stderr = result.stderr.decode(errors="replace")
        assert stderr.endswith("\nExecution finished. Result: 7\n") or stderr.endswith("Aborting.\n")


def test_a_breakpoint_call_in_the_program_stops_without_b(tmp_path):
    result = debug(tmp_path, "x = 41\nbreakpoint()\nx + 1\n", "p x\nc\n")
    assert "\nStopped at line 2, col 1\n" in result.stderr
    assert "(morvel-dbg:L2) >   = 41\n" in result.stderr
    assert result.stderr.endswith("\nExecution finished. Result: 42\n")


def read_until(stream, marker, limit=60.0):
    """What the console wrote up to `marker` (it writes without buffering)."""
    import os
    import select
    import time

    seen = b""
    deadline = time.monotonic() + limit
    while marker not in seen:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        assert ready, f"no {marker!r} in {seen!r}"
        chunk = os.read(stream.fileno(), 4096)
        assert chunk, f"ended before {marker!r}: {seen!r}"
        seen += chunk
    return seen


@pytest.mark.parametrize("source, options, marker", [
    # A program that runs on and on, and a program paused at its prompt.
    ("n = 0\nwhile True {\n    n = n + 1\n}\n", [], b"Type 'h' for help.\n"),
    (SCALE, ["-b", "2"], b"(morvel-dbg:L2) > "),
])
def test_ctrl_c_stops_the_program_and_the_console(tmp_path, source, options, marker):
    import signal

    program = tmp_path / "interrupted.mrv"
    program.write_text(source)
    # A SIGINT ignored by whoever started the tests would be ignored by the console too, and
    # Python installs no handler for a signal it starts with ignored.
    console = subprocess.Popen([str(MORVEL_PROGRAM), "--debug", *options, str(program)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        read_until(console.stderr, marker)
        console.send_signal(signal.SIGINT)
        rest = read_until(console.stderr, b"\nKeyboardInterrupt\n")
        assert console.wait(timeout=60) == 130
        assert b"Execution" not in rest
        assert b"after" not in console.stdout.read()
    finally:
        if console.poll() is None:
            console.kill()
        console.stdin.close()
        console.stdout.close()
        console.stderr.close()


HELPER = 'double = (x) => { x * 2 }\nname = "helper"\n'


@pytest.mark.parametrize("source, typed, printed, shown", [
    # A Python module by protocol, whole and by name: the loader runs on the program's thread.
    ('b = import("builtins", protocol = "py")\nimport("math", "sqrt", protocol = "py")\n'
     'x = b.len([1, 2])\nprint(x, sqrt(16))\n',
     "p x\nc\n", "2 4.0\n", "  = 2\n"),
    # A broadcast and an ND map reach the context's tree-walking registry.
    ("xs = [1, 2, 3]\nf = (v) => { v + 1 }\nys = xs.[* 2]\nprint(ys, xs.[~> f])\n",
     "c\n", "[2, 4, 6] [2, 3, 4]\n", ""),
    # A source module beside the program, by name and whole: the program's names keep it, and the
    # main thread lets go of them at exit.
    ('import("helper", "double")\nh = import("helper")\nx = double(4)\nprint(x, h.name)\n',
     "p x\nc\n", "8 helper\n", "  = 8\n"),
])
def test_imports_and_broadcasts_run_on_the_programs_thread(tmp_path, source, typed, printed, shown):
    (tmp_path / "helper.mrv").write_text(HELPER)
    result = debug(tmp_path, source, typed, "-b", "4")
    assert "unsendable" not in result.stderr
    assert (result.returncode, result.stdout) == (0, printed), result.stderr
    assert "(morvel-dbg:L4) > " + shown in result.stderr
    assert "\nExecution finished. Result: None\n" in result.stderr


MODULE = """import("helper", "double")
_offset = 100
shifted = (x) => { double(x) + _offset }
scaled = (xs) => { xs.[* 3] }
adder = (n) => { (x) => { x + n } }
twice = (f, x) => { f(f(x)) }
fail = () => { 1 / 0 }
"""

PROGRAM = """import("module", "shifted")
m = import("module")
inc = (v) => { v + 1 }
add_two = m.adder(2)
print(shifted(1), m.scaled([1, 2]), add_two(1), m.twice(inc, 1))
after = (v) => { v * 10 }
print(after(2))
after
"""


def test_the_console_calls_functions_of_a_source_module(tmp_path):
    # The module is run on the program's thread; its functions are called from the console's,
    # and what the program and the module made is let go of at exit with no complaint.
    (tmp_path / "helper.mrv").write_text(HELPER)
    (tmp_path / "module.mrv").write_text(MODULE)
    typed = ("p shifted(4)\np m.shifted(5)\np m.scaled([2])\np add_two(5)\np m.twice(inc, 5)\n"
             "p m.fail()\np after(3)\nc\n")
    result = debug(tmp_path, PROGRAM, typed, "-b", "8")
    assert "unsendable" not in result.stderr and "thread" not in result.stderr, result.stderr
    assert (result.returncode, result.stdout) == (0, "102 [3, 6] 3 3\n20\n"), result.stderr
    answers = [line.split("> ", 1)[1] for line in result.stderr.splitlines() if line.startswith("(morvel-dbg:L8) > ")]
    assert answers == ["  = 108", "  = 110", "  = [6]", "  = 7", "  = 7",
                       "  Error: ZeroDivisionError: division by zero", "  = 30", ""], result.stderr
    # A function the program made after its imports is still itself when the run ends.
    assert result.stderr.endswith("\nExecution finished. Result: <VMFunction after>\n")


def test_the_console_imports_while_the_program_is_paused(tmp_path):
    # The console's expressions run on its own thread, with the program's import builtin.
    result = debug(tmp_path, 'b = import("builtins", protocol = "py")\nx = 1\nprint(x)\n',
                   'p import("math", protocol = "py").sqrt(9)\np b.abs(-5)\nc\n', "-b", "2")
    assert (result.returncode, result.stdout) == (0, "1\n"), result.stderr
    assert "(morvel-dbg:L2) >   = 3.0\n(morvel-dbg:L2) >   = 5\n" in result.stderr
