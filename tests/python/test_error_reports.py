"""Where an uncaught error's report points: at the raise (not into a handler that declined it),
at an imported module's own file and line before the caller's, and at the line of a construct
that does not compile; each kind is named once. Also the crossing of a script's error through a
Python exception, whose carried form is read defensively."""

import random
import subprocess
import sys
import pathlib

import pytest

from morvel import _zolt

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")


def run_program(directory, name):
    result = subprocess.run([str(MORVEL_PROGRAM), name], capture_output=True, text=True, timeout=120, cwd=directory)
    return result.returncode, result.stdout, result.stderr.replace(f"{directory}/", "")


def write(directory, files):
    for name, text in files.items():
        (directory / name).write_text(text, encoding="utf-8")


def test_error_of_an_imported_function_names_the_module_line_then_the_callers(tmp_path):
    write(tmp_path, {"helper.mrv": "f = () => {\n  1 / 0\n}\n", "main.mrv": 'h = import("helper")\nh.f()\n'})
    code, out, err = run_program(tmp_path, "main.mrv")
    assert code == 1
    assert err == (
        "ZeroDivisionError: division by zero\n"
        "  --> helper.mrv:2:3\n"
        "  2 |   1 / 0\n"
        "    |   ^\n"
        "  --> main.mrv:2:1\n"
        "  2 | h.f()\n"
        "    | ^\n"
    )


def test_text_run_keeping_the_source_places_only_errors_of_the_earlier_runs_functions():
    pipeline = _zolt.Pipeline()
    pipeline.execute("x = 0\nf = () => {\n  1 / 0\n}\n")
    with pytest.raises(RuntimeError) as inside:
        pipeline.execute_keeping_source("f()")
    assert str(inside.value).splitlines() == ["ZeroDivisionError: division by zero", "  3 |   1 / 0", "    |   ^"]
    # An error of the text's own code has no line of the earlier run to point at.
    with pytest.raises(RuntimeError) as own:
        pipeline.execute_keeping_source("y = 1\ny / 0")
    assert str(own.value) == "ZeroDivisionError: division by zero"


def test_an_error_from_a_module_is_one_the_importer_can_catch_and_raise_again(tmp_path):
    write(tmp_path, {
        "helper.mrv": "lookup = (d) => {\n  d[\"gone\"]\n}\n",
        "main.mrv": 'h = import("helper")\n'
                    'try { h.lookup(dict()) } except { e: KeyError => { print("caught", e) } }\n'
                    'try {\n  h.lookup(dict())\n} except {\n  ValueError => { 0 }\n}\n',
    })
    code, out, err = run_program(tmp_path, "main.mrv")
    assert (code, out) == (1, "caught 'gone'\n")
    lines = err.splitlines()
    assert lines[:4] == ["KeyError: 'gone'", "  --> helper.mrv:2:3", "  2 |   d[\"gone\"]", "    |   ^"]
    assert lines[4].startswith("  --> main.mrv:4:")
    assert lines[5] == "  4 |   h.lookup(dict())"
    assert len(lines) == 7


@pytest.mark.parametrize("jump", ["break", "continue"])
def test_a_loop_jump_outside_a_loop_is_reported_once_per_kind_at_its_line(tmp_path, jump):
    write(tmp_path, {"main.mrv": f"x = 1\nif x > 0 {{\n  {jump}\n}}\n"})
    code, _, err = run_program(tmp_path, "main.mrv")
    assert code == 1
    assert err == f"Compilation error: SyntaxError: '{jump}' outside loop\n  3 |   {jump}\n    |   ^\n"


def test_a_pipeline_places_a_declined_error_at_its_raise():
    pipeline = _zolt.Pipeline()
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute('d = dict()\ntry {\n  d["k"]\n} except {\n  e: TypeError => {\n    print("no")\n  }\n}\n')
    assert str(raised.value).splitlines() == ["KeyError: 'k'", '  3 |   d["k"]', "    |   ^"]


def test_a_pipeline_error_carries_the_script_error_for_a_calling_program():
    inner = _zolt.Pipeline()
    with pytest.raises(RuntimeError) as raised:
        inner.execute("[1][4]")
    outer = _zolt.Pipeline()

    def failing():
        raise raised.value

    outer.set_global("failing", failing)
    assert outer.execute('r = 0\ntry { failing() } except { e: IndexError => { r = e } }\nr') == (
        "list index out of range")


def carried(value):
    error = RuntimeError("plain text")
    error._morvel_error = value
    return error


PLACE = ("m.mrv", 1, 1, "  1 | x")
GOOD = ("KeyError", "KeyError", "'k'", ("KeyError", "LookupError", "Exception"), (PLACE,))


@pytest.mark.parametrize("value, caught_as, message", [
    (GOOD, "KeyError", "'k'"),
    (("UserException", "Oops", "m", ("Oops", "Exception"), ()), "Oops", "m"),
    (("MemoryLimitExceeded", "MemoryError", "big", ("MemoryError", "Exception"), ()), "MemoryError", "big"),
    # Malformed: the exception is an ordinary RuntimeError.
    (None, "RuntimeError", "RuntimeError: plain text"),
    (GOOD[:4], "RuntimeError", "RuntimeError: plain text"),
    (("NoSuchVariant",) + GOOD[1:], "RuntimeError", "RuntimeError: plain text"),
    (("Interrupted",) + GOOD[1:], "RuntimeError", "RuntimeError: plain text"),
    (("Exit",) + GOOD[1:], "RuntimeError", "RuntimeError: plain text"),
    (GOOD[:4] + ((("m.mrv", -1, 1, "x"),),), "RuntimeError", "RuntimeError: plain text"),
    (GOOD[:4] + ((PLACE,) * 1000,), "RuntimeError", "RuntimeError: plain text"),
    (GOOD[:3] + (["KeyError"],) + GOOD[4:], "RuntimeError", "RuntimeError: plain text"),
    (("KeyError", "KeyError", b"'k'") + GOOD[3:], "RuntimeError", "RuntimeError: plain text"),
    (("KeyError", "KeyError", "\ud800") + GOOD[3:], "RuntimeError", "RuntimeError: plain text"),
])
def test_the_carried_form_of_a_script_error_is_read_only_when_well_formed(value, caught_as, message):
    pipeline = _zolt.Pipeline()

    def failing():
        raise carried(value)

    pipeline.set_global("failing", failing)
    assert pipeline.execute(f'r = 0\ntry {{ failing() }} except {{ e: {caught_as} => {{ r = e }} }}\nr') == message


def random_shape(rng, depth=0):
    choice = rng.randrange(8 if depth < 3 else 5)
    if choice == 0:
        return rng.choice(["KeyError", "UserException", "TypeError", "", "Exit", "\x00"])
    if choice == 1:
        return rng.randrange(-2**70, 2**70)
    if choice == 2:
        return None
    if choice == 3:
        return rng.random()
    if choice == 4:
        return b"bytes"
    return tuple(random_shape(rng, depth + 1) for _ in range(rng.randrange(6)))


def test_random_carried_forms_never_break_the_conversion():
    rng = random.Random(12)
    pipeline = _zolt.Pipeline()
    holder = {}

    def failing():
        raise carried(holder["value"])

    pipeline.set_global("failing", failing)
    for _ in range(400):
        value = random_shape(rng)
        if rng.randrange(3) == 0:
            # Mostly well formed, with one part replaced.
            parts = list(GOOD)
            parts[rng.randrange(5)] = value
            value = tuple(parts)
        holder["value"] = value
        outcome = pipeline.execute('r = "none"\ntry { failing() } except { _ => { r = "caught" } }\nr')
        assert outcome == "caught"
