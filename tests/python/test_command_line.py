"""The `morvel` program's two ways of reading its command line: the plain form `FILE [args]`,
read directly, and everything else, read by the option parser. Both must give the same run."""

import contextlib
import io
import itertools
import pathlib
import subprocess
import sys

import pytest

from morvel.cli import build_parser, plain_run

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")

# Words a command line is made of: programs, plain arguments, options with their values, `--`,
# a lone dash, an empty word and a negative number.
WORDS = ["prog.mrv", "x", "-x", "ast", "--", "--version", "--modules", "-", "", "-1", "--exec=ast"]


def parsed(argv):
    args = build_parser().parse_args(argv)
    return args.program, args.arguments, args.executor, args.modules


def test_plain_form_reads_every_command_line_as_the_option_parser_does():
    taken = 0
    for length in range(1, 4):
        for argv in itertools.product(WORDS, repeat=length):
            argv = list(argv)
            plain = plain_run(argv)
            if plain is None:
                continue
            taken += 1
            assert (*plain, None, False) == parsed(argv), argv
    assert taken > 100, "the plain form should cover most command lines that start with a file"


@pytest.mark.parametrize("argv", [
    [], ["-x", "ast", "prog.mrv"], ["--", "prog.mrv"], ["prog.mrv", "--", "a"], ["prog.mrv", "a", "--"],
    ["--version"], ["-"], ["--modules"],
])
def test_options_and_double_dash_go_to_the_option_parser(argv):
    assert plain_run(argv) is None


def run_program(*args, cwd=None):
    return subprocess.run([str(MORVEL_PROGRAM), *args], capture_output=True, text=True, timeout=60, cwd=cwd)


@pytest.fixture
def show_argv(tmp_path):
    program = tmp_path / "show.mrv"
    program.write_text('print(argv[1:])\nexit(len(argv))\n', encoding="utf-8")
    return program


@pytest.mark.parametrize("before, after, expected", [
    ([], [], []),
    ([], ["a", "b c"], ["a", "b c"]),
    ([], ["-x", "ast", "--version"], ["-x", "ast", "--version"]),
    ([], ["--", "a"], ["a"]),
    ([], ["a", "--", "b"], ["a", "--", "b"]),
    (["--"], ["a", "-1"], ["a", "-1"]),
    (["-x", "ast"], ["q"], ["q"]),
    (["-x", "vm", "--"], ["--", "q"], ["--", "q"]),
])
def test_arguments_after_the_program_reach_it_through_both_roads(show_argv, before, after, expected):
    result = run_program(*before, str(show_argv), *after)
    assert (result.stdout, result.stderr) == (f"{expected!r}\n", "")
    assert result.returncode == 1 + len(expected), "exit(n) ends the process with status n"


def parser_failure(argv):
    err = io.StringIO()
    with contextlib.redirect_stderr(err), pytest.raises(SystemExit) as stop:
        build_parser().parse_args(argv)
    return stop.value.code, err.getvalue()


@pytest.mark.parametrize("argv", [
    ["--no-such-option"], ["--no-such-option", "prog.mrv"], ["-x", "jit", "prog.mrv"], ["-x"],
    ["-q", "prog.mrv", "a"],
])
def test_unknown_options_are_reported_as_the_option_parser_reports_them(argv):
    code, text = parser_failure(argv)
    result = run_program(*argv)
    assert (result.returncode, result.stderr, result.stdout) == (code, text, "")
    assert code == 2 and text.startswith("usage: morvel")


def test_a_plain_run_imports_no_option_parser_and_starts_no_threads(tmp_path):
    # Native threads (a task pool started early) show in /proc as tasks of the process. `re` is
    # what the option parser and a generated launcher script would bring.
    program = tmp_path / "probe.mrv"
    program.write_text(
        'sys = import("sys", protocol = "py")\nos = import("os", protocol = "py")\n'
        'loaded = sys.modules\n'
        'print("argparse" in loaded, "re" in loaded, "difflib" in loaded, len(os.listdir("/proc/self/task")))\n',
        encoding="utf-8")
    plain = run_program(str(program))
    assert (plain.returncode, plain.stderr) == (0, "")
    assert plain.stdout == "False False False 1\n"
    optioned = run_program("-x", "vm", str(program))
    assert optioned.stdout == "True True False 1\n", "the probe must see the parser when an option was read"
