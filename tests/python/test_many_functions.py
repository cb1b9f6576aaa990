"""Modules that define many functions compile and run, each function seeing the ones defined
after it: one-line functions, and chains in which every function calls the next one."""

import pathlib
import subprocess
import sys

import pytest

from morvel._zolt import Pipeline
from sanitizer_run import UNDER_SANITIZERS

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")
# Functions in the module of the morvel program's test. Under the sanitizers 70000 instead of
# 100000 (which made it the slowest test of that run by far): still more than a 16-bit index or
# count holds, and a recursion over the module's functions would still run out of native stack,
# the sanitized build's frames being larger.
PROGRAM_FUNCTIONS = 70_000 if UNDER_SANITIZERS else 100_000


def flat_module(count):
    # Every function adds its own number; the last line calls the first and the last.
    lines = [f"f{i} = (x) => {{ x + {i} }}" for i in range(count)]
    lines.append(f"f0(1) + f{count - 1}(1)")
    return "\n".join(lines) + "\n", 2 + count - 1


def chain_inside_a_function(count):
    # Inside a function body every name is local: f0 reaches f{count-1} only through the
    # functions bound after it in the same block.
    body = [f"  c{i} = () => {{ c{i + 1}() + 1 }}" for i in range(count - 1)]
    body.append(f"  c{count - 1} = () => {{ 0 }}")
    body.append("  c0()")
    return "outer = () => {\n" + "\n".join(body) + "\n}\nouter()\n", count - 1


@pytest.mark.parametrize(("shape", "count"), [(flat_module, 1_000), (flat_module, 10_000),
                                              (chain_inside_a_function, 1_000)],
                         ids=["module-1000", "module-10000", "function_body-1000"])
def test_a_module_of_many_functions_runs(shape, count):
    source, expected = shape(count)
    assert Pipeline().execute(source) == expected


def test_a_module_of_a_hundred_thousand_functions_runs_in_the_morvel_program(tmp_path):
    source, expected = flat_module(PROGRAM_FUNCTIONS)
    last_line = f"f0(1) + f{PROGRAM_FUNCTIONS - 1}(1)\n"
    assert source.endswith(last_line)
    program = tmp_path / "many.mrv"
    program.write_text(source[: -len(last_line)] + f"print({last_line.strip()})\n", encoding="utf-8")
    result = subprocess.run([str(MORVEL_PROGRAM), str(program)], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == f"{expected}\n"
