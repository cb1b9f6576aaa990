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
