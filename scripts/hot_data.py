"""Writes cmake/hot_data.txt: the input sections of the engine module's read-only data that short
runs read (an empty program and the comparison programs), which the link places together beside
the functions of cmake/hot_functions.txt past its mark. Run it after scripts/hot_functions.py
when the data start-up reads changes (a new table, a parser made again); a stale list only
costs memory.

    python scripts/hot_data.py [--build build/wheel] [--jobs 4]

Needs valgrind (lackey traces every load, a few minutes a program) and the link map the build
writes beside the module (cmake/HotCode.cmake).
"""

from __future__ import annotations

import argparse
import bisect
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import hot_functions

OUTPUT = hot_functions.ROOT / "cmake" / "hot_data.txt"
LINE = 64  # loads are kept by cache line
HEADER = """\
# Read-only data of the _zolt module that short runs read, by input section: the link places it
# first among that data, after the pools of merged constants (cmake/HotCode.cmake). Made by
# scripts/hot_data.py.
"""

# The program writes where the module is mapped once it has run (valgrind places it alike every
# run, but the run itself is what counts).
RUN = """\
import sys
# Taken off before the program's own arguments are read.
maps = sys.argv.pop(1)
from morvel.cli import main
try:
    status = main()
finally:
    with open(maps, "w") as out:
        out.writelines(line for line in open("/proc/self/maps") if "/_zolt." in line)
sys.exit(status)
"""


def read_only_sections(link_map: pathlib.Path) -> list[tuple[int, int, str]]:
    """(address, size, input section name) of every input section of `.rodata`, by address;
    the pools of merged constants are left out (the link puts them first anyway)."""
    sections = []
    pending = None
    inside = False
    for line in link_map.read_text().splitlines():
        if line.startswith(".rodata "):
            inside = True
            continue
        if not inside:
            continue
        if line and not line.startswith(" "):
            break
        named = re.match(r"^ (\.rodata\S*)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?", line)
        if named:
            pending = named.group(1)
            if named.group(2):
                sections.append((int(named.group(2), 16), int(named.group(3), 16), pending))
                pending = None
            continue
        placed = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S", line)
        if placed and pending:
            sections.append((int(placed.group(1), 16), int(placed.group(2), 16), pending))
        pending = None
    return sorted(section for section in sections if section[1])


def loads_in_module(stage: pathlib.Path, program: list[str], work: pathlib.Path) -> set[int]:
    """Offsets in the module of the 64-byte lines the program loads from."""
    maps = work / f"maps.{abs(hash(tuple(program)))}"
    python = hot_functions.ROOT / ".venv" / "bin" / "python"
    command = ["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-fd=1", str(python), "-c", RUN, str(maps),
               *program]
    trace = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             env={**os.environ, "PYTHONPATH": str(stage)})
    lines = set()
    for line in trace.stdout:
        if line[:2] == " L" or line[:2] == " M":
            lines.add(int(line[3:line.index(",")], 16) // LINE)
    if trace.wait() != 0:
        sys.exit(f"{' '.join(program)} failed under valgrind (exit {trace.returncode})")
    start = min(int(row.split("-")[0], 16) - int(row.split()[2], 16) for row in maps.read_text().splitlines())
    return {line * LINE - start for line in lines if line * LINE >= start}


def sections_read(sections: list[tuple[int, int, str]], runs: list[set[int]]) -> dict[str, None]:
    """The names of the sections that share a byte with a line some run loaded, in the order of
    the runs and then of the addresses."""
    starts = [address for address, _, _ in sections]
    names: dict[str, None] = {}
    for offsets in runs:
        for offset in sorted(offsets):
            # Sections that begin inside the line, then the one the line begins in.
            at = bisect.bisect_right(starts, offset + LINE - 1) - 1
            while at >= 0 and sections[at][0] + sections[at][1] > offset:
                names.setdefault(sections[at][2], None)
                at -= 1
    return names


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=hot_functions.ROOT / "build" / "wheel")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    module = next(iter(sorted((args.build.resolve() / "src").glob("_zolt.*.so"))))
    sections = read_only_sections(module.with_name(module.name + ".map"))
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        stage = hot_functions.staged_package(args.build.resolve(), work)
        empty = work / "empty.mrv"
        empty.write_text("print(1)\n")
        programs = [[str(empty)]]
        programs += [[str(p), hot_functions.SIZE]
                     for p in sorted((hot_functions.ROOT / "benchmarks" / "compare").glob("*.mrv"))]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            runs = list(pool.map(lambda program: loads_in_module(stage, program, work), programs))
    names = sections_read(sections, runs)
    # Plain `.rodata` is every object's unnamed data (libraries built without a section for each
    # datum): naming it would bring all of it, so it stays with the cold data.
    names.pop(".rodata", None)
    OUTPUT.write_text(HEADER + "".join(f"{name}\n" for name in names))
    print(f"{len(names)} sections written to {OUTPUT.relative_to(hot_functions.ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
