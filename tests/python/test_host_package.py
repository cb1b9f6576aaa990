"""The host package: version, exception classes and the command-line program."""

import pathlib
import subprocess
import sys

import pytest

import morvel
import morvel.exc
from morvel._version import __version__

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")


def run_program(*args):
    return subprocess.run([str(MORVEL_PROGRAM), *args], capture_output=True, text=True, timeout=60)


def test_version_is_one_text_everywhere():
    assert morvel.__version__ == __version__ == "0.1.1"
    result = run_program("--version")
    assert result.returncode == 0
    assert result.stdout.strip() == f"morvel {__version__}"


@pytest.mark.parametrize("name", ["MorvelPragmaError", "MorvelWeirdError"])
def test_exception_classes_take_one_message(name):
    cls = getattr(morvel.exc, name)
    assert issubclass(cls, morvel.exc.MorvelError) and issubclass(cls, Exception)
    error = cls("No state to pop")
    assert str(error) == "No state to pop"
    with pytest.raises(morvel.exc.MorvelError):
        raise error


def test_modules_listing_names_every_module():
    result = run_program("--modules")
    assert result.returncode == 0, result.stderr
    for name in ("morvel._zolt", "_repl", "morvel.morvel_io", "morvel.morvel_sys"):
        assert name in result.stdout
    assert "OPCODES: dict" in result.stdout


def test_unknown_option_fails():
    result = run_program("--no-such-option")
    assert result.returncode != 0
    assert "--no-such-option" in result.stderr


def test_running_without_a_program_or_with_a_missing_file_fails_with_usage_status(tmp_path):
    bare = run_program()
    assert bare.returncode == 2
    assert "give a program to run" in bare.stderr
    missing = run_program(str(tmp_path / "absent.mrv"))
    assert missing.returncode == 2
    assert "cannot read" in missing.stderr and "absent.mrv" in missing.stderr
    binary = tmp_path / "binary.mrv"
    binary.write_bytes(b"\xff\xfe\x00")
    assert run_program(str(binary)).returncode == 2


def test_the_interpreter_object_parses_then_executes():
    from morvel._zolt import process_input
    from morvel.interpreter import Morvel

    interpreter = Morvel()
    assert process_input(interpreter, "x = 6\nx * 7") == 42
    assert interpreter.run("x + 1") == 7, "globals persist on the interpreter's pipeline"
