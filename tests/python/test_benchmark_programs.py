"""The benchmark programs compute what they claim, run small: each algorithm's morvel and Python
forms print the same result, the comparison script finds them equal and reports a failing run
as a failure, and the programs the instruction-count and module-size scripts generate run and
print what those scripts expect. No time or memory figure is checked anywhere here, and the Lua
forms are not run (the test command does not install Lua)."""

import importlib.util
import json
import pathlib
import subprocess
import sys

import pytest

BENCHMARKS = pathlib.Path(__file__).resolve().parents[2] / "benchmarks"
COMPARE = BENCHMARKS / "compare"
MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")
ALGORITHMS = sorted(p.stem for p in COMPARE.glob("*.mrv"))


def load_script(relative: str):
    """Imports a benchmark script by path; the scripts are all called run.py."""
    path = BENCHMARKS / relative
    name = "bench_" + relative.replace("/", "_").removesuffix(".py")
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def run(command):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=120)


def test_every_algorithm_is_written_in_all_three_languages():
    assert len(ALGORITHMS) >= 9
    python_forms = {p.stem for p in COMPARE.glob("*.py")} - {"run"}
    lua_forms = {p.stem for p in COMPARE.glob("*.lua")}
    assert python_forms == set(ALGORITHMS)
    assert lua_forms == set(ALGORITHMS)


# Size 1 reaches the edges (one round, fib(1), the recursion's base case at once); the others
# run every branch of each algorithm a few times.
@pytest.mark.parametrize("size", [1, 12, 17])
@pytest.mark.parametrize("name", ALGORITHMS)
def test_morvel_and_python_forms_print_the_same_result(name, size):
    morvel = run([MORVEL_PROGRAM, COMPARE / f"{name}.mrv", size])
    python = run([sys.executable, COMPARE / f"{name}.py", size])
    assert python.returncode == 0, python.stderr
    assert morvel.returncode == 0, morvel.stderr
    assert morvel.stdout.strip(), "the morvel form printed nothing"
    assert morvel.stdout.strip().splitlines()[-1] == python.stdout.strip().splitlines()[-1]


def test_comparison_script_checks_results_and_writes_its_figures(tmp_path):
    figures = tmp_path / "figures.json"
    done = run([sys.executable, COMPARE / "run.py", "--repeat", "2", "--size", "9", "--engines", "morvel,python",
                "--json", figures, "fib", "sorted_key"])
    assert done.returncode == 0, done.stdout + done.stderr
    rows = json.loads(figures.read_text())["rows"]
    assert [row["name"] for row in rows] == ["fib", "sorted_key"]
    assert rows[0]["morvel"]["result"] == rows[0]["python"]["result"] == "34"
    for row in rows:
        assert row["problem"] is None
        assert "lua" not in row
        assert len(row["morvel"]["seconds"]) == len(row["python"]["seconds"]) == 2
    assert [line.split()[0] for line in done.stdout.splitlines()[2:]] == ["fib", "sorted_key"]


def test_comparison_script_reports_a_failing_or_differing_run():
    compare = load_script("compare/run.py")
    measure = sys.modules["measure"]
    good = compare.measure("fib", {"morvel": [str(MORVEL_PROGRAM)], "python": [sys.executable], "lua": None},
                           1, "6")
    assert compare.problem(good) is None
    # A program whose argument is not a size fails in both forms; the report names the error.
    bad = compare.measure("fib", {"morvel": [str(MORVEL_PROGRAM)], "python": [sys.executable], "lua": None},
                          1, "six")
    assert bad["morvel"]["failed"].startswith("exit 1")
    assert "ValueError" in bad["python"]["failed"]
    assert compare.problem(bad).startswith("morvel failed")
    good["python"]["result"] = "9"
    assert compare.problem(good) == "results differ: morvel '8', python '9'"
    # A process that outlives its time is killed and says so.
    slow = measure.run_process([sys.executable, "-c", "import time; print(1); time.sleep(60)"], timeout=0.5)
    assert slow.timed_out and slow.exit_code != 0


@pytest.fixture(scope="module")
def calls():
    return load_script("calls/run.py")


def test_instruction_count_programs_run_their_rounds(calls, tmp_path):
    assert {op.name for op in calls.OPERATIONS} >= {"loop_round", "call", "fstring", "dict_update"}
    for operation in calls.OPERATIONS:
        # The CPython rows run the same round's Python program.
        command, suffix = ([sys.executable], ".py") if operation.engine == "python" else ([MORVEL_PROGRAM], ".mrv")
        for rounds in (0, 7):
            source = tmp_path / f"{operation.name}_{rounds}{suffix}"
            source.write_text(calls.program(operation, rounds))
            done = run([*command, source])
            assert done.returncode == 0, (operation.name, done.stderr)
            assert done.stdout.split() == [str(rounds)], operation.name


@pytest.fixture(scope="module")
def scaling():
    return load_script("scaling/run.py")


@pytest.mark.parametrize("functions", [1, 2, 37, 300])
def test_generated_modules_of_functions_print_their_call_depth(scaling, tmp_path, functions):
    expected = str(scaling.expected_result(functions))
    for engine, command in (("morvel", [MORVEL_PROGRAM]), ("python", [sys.executable])):
        source = tmp_path / f"m{scaling.SUFFIX[engine]}"
        text = scaling.module(engine, functions)
        assert text.count("\n") == functions + 1
        source.write_text(text)
        done = run([*command, source])
        assert done.returncode == 0, (engine, done.stderr)
        assert done.stdout.split() == [expected], engine
