"""The tools that make the start-up lists (scripts/hot_functions.py, scripts/hot_data.py)."""

import pathlib
import subprocess
import sys

import pytest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(SCRIPTS))

import hot_data  # noqa: E402
import hot_functions  # noqa: E402

KB = 1024
BLOCK = hot_functions.BLOCK
NEAR = hot_functions.NEAR_DATA_MARK
COLD_END = hot_functions.COLD_END_MARK
BESIDE_DATA = BLOCK // 2 - BLOCK // 32  # what the near-data place holds


def names_in_parts(lines):
    """The listed functions (their `.cold` lines left out) of each of the list's three parts."""
    parts = [[], [], []]
    part = 0
    for line in lines:
        if line == NEAR:
            part = 1
        elif line == COLD_END:
            part = 2
        elif not line.endswith(".cold"):
            parts[part].append(line)
    return parts


@pytest.mark.parametrize(
    "sizes, room, expected",
    [
        # Everything fits the first block: no mark.
        ([100 * KB, 200 * KB], 400 * KB, [["f0", "f1"], [], []]),
        # The second goes beside the data.
        ([300 * KB, 200 * KB], 400 * KB, [["f0"], ["f1"], []]),
        # More than both places hold: the rest last in the cold code, none dropped.
        ([300 * KB, 200 * KB, BESIDE_DATA - 100 * KB, 64 * KB, 16], 400 * KB,
         [["f0"], ["f1", "f2"], ["f3", "f4"]]),
        # A first function past both: the marks still come in their order.
        ([400 * KB + BESIDE_DATA + 16], 400 * KB, [[], [], ["f0"]]),
    ],
)
def test_functions_go_to_the_first_place_with_room(sizes, room, expected):
    ordered = {f"f{i}": None for i in range(len(sizes))}
    lines = hot_functions.listed_lines(ordered, {f"f{i}": size for i, size in enumerate(sizes)}, room)
    assert names_in_parts(lines) == expected
    assert lines.count(NEAR) == (1 if expected[1] or expected[2] else 0)
    assert lines.count(COLD_END) == (1 if expected[2] else 0)


def test_a_function_keeps_its_unlikely_part_listed_unless_split():
    sizes = {"split": 64, "split.cold": 16, "whole": 64}
    lines = hot_functions.listed_lines({"split": None, "split.cold": None, "whole": None}, sizes, BLOCK)
    assert lines == ["split", "split.cold", "whole", "whole.cold"]


def test_the_traced_run_gets_the_program_and_writes_the_mappings(tmp_path):
    # The mappings file is the tool's, not the program's first argument.
    program = tmp_path / "one.mrv"
    program.write_text("print(6 * 7)\n")
    maps = tmp_path / "maps"
    run = subprocess.run([sys.executable, "-c", hot_data.RUN, str(maps), str(program)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().splitlines()[-1] == "42"
    assert "/_zolt." in maps.read_text()
