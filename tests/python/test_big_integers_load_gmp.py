"""GMP is loaded by the first integer that outgrows a word, from every road one can arrive by:
a run that never makes one maps no libgmp, and each road gives its right result with it loaded."""

import pathlib
import subprocess
import sys

import pytest

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")
PROBE = ('b = import("builtins", protocol = "py")\n'
         'print("libgmp" in b.open("/proc/self/maps").read())\n')

# (program, what it prints before the probe's line)
BIG_INTEGER_ROADS = [
    ("print(2 ** 70)\n", "1180591620717411303424"),
    ("print(9223372036854775807 + 1)\n", "9223372036854775808"),
    ("print(-9223372036854775807 - 2)\n", "-9223372036854775809"),
    ("print(4611686018427387904 * 4)\n", "18446744073709551616"),
    ("print(123456789012345678901234567890)\n", "123456789012345678901234567890"),
    ('b = import("builtins", protocol = "py")\nprint(b.int("1" * 30) + 1)\n', "111111111111111111111111111112"),
    ("print((1 << 80) | 1)\n", "1208925819614629174706177"),
    ("d = {2 ** 70: 1}\nprint(d[2 ** 70])\n", "1"),
    ("print(2 ** 70 > 2 ** 69, f\"{2 ** 65}\")\n", "True 36893488147419103232"),
    ("f = (n) => { if n == 0 { 1 } else { n * f(n - 1) } }\nprint(f(25))\n", "15511210043330985984000000"),
    # The first big integers made by ND items on threads, which may load the library from a worker.
    ('pragma("nd_mode", "thread")\nprint([[1, 2], [3, 4]].[~> (x) => { x * 2 ** 64 }])\n',
     "[[18446744073709551616, 36893488147419103232], [55340232221128654848, 73786976294838206464]]"),
]


def run(tmp_path, text, *options):
    program = tmp_path / "program.mrv"
    program.write_text(text + PROBE, encoding="utf-8")
    result = subprocess.run([str(MORVEL_PROGRAM), *options, str(program)], capture_output=True, text=True,
                            timeout=120)
    assert (result.returncode, result.stderr) == (0, "")
    *printed, loaded = result.stdout.splitlines()
    return printed, loaded == "True"


@pytest.mark.parametrize("executor", ["vm", "ast"])
def test_a_run_of_small_integers_maps_no_gmp(tmp_path, executor):
    assert run(tmp_path, "print(sum([1, 2, 3]) * 1000, 2 ** 40, -7 // 2)\n", "-x", executor) == \
        (["6000 1099511627776 -4"], False)


@pytest.mark.parametrize("text, printed", BIG_INTEGER_ROADS)
def test_the_first_big_integer_loads_gmp_and_computes_with_it(tmp_path, text, printed):
    assert run(tmp_path, text, "-x", "vm") == (printed.splitlines(), True)


@pytest.mark.parametrize("text, printed", BIG_INTEGER_ROADS)
def test_the_tree_walking_executor_computes_the_same(tmp_path, text, printed):
    # Its integers are Python's own, so it may never need GMP; its results are the same.
    assert run(tmp_path, text, "-x", "ast")[0] == printed.splitlines()


def test_the_python_interface_computes_big_integers_in_a_fresh_process():
    code = ("from morvel import Morvel\n"
            "m = Morvel()\n"
            "print(m.run('x = 3 ** 50\\nx + 1'))\n"
            "print('libgmp' in open('/proc/self/maps').read())\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == [str(3 ** 50 + 1), "True"]


def test_the_debugger_computes_big_integers_in_a_fresh_process(tmp_path):
    program = tmp_path / "program.mrv"
    program.write_text("x = 7 ** 30\nprint(x - 1, x > 2 ** 80)\n", encoding="utf-8")
    result = subprocess.run([str(MORVEL_PROGRAM), "--debug", str(program)], input="", capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stdout) == (0, f"{7 ** 30 - 1} True\n")
