"""Writes cmake/hot_functions.txt: the functions of the engine module that short runs execute,
in the order the link places them (an empty program's first, then those of the benchmark
programs). Run it after changes that move much code on or off the start-up road; a stale list
only costs memory, never correctness (the linker ignores names it does not find).

    python scripts/hot_functions.py [--build build/wheel]

Needs valgrind and an installed package in .venv; runs each program under callgrind against the
build tree's module, which keeps its symbols (the installed one is stripped).
"""

from __future__ import annotations

import argparse
import bisect
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "cmake" / "hot_functions.txt"
SIZE = "20"  # every comparison program takes its size as its first argument
PERIODIC_CHECKS = """\
counts = dict()
i = 0
while i < 60000 {
  k = i % 7
  counts[k] = counts.get(k, 0) + 1
  i = i + 1
}
spin = (n) => {
  j = 0
  while j < n { j = j + 1 }
  j
}
print(len(counts), spin(60000))
"""
BLOCK = 1 << 20  # the page cache's folio for a file written in 1 MB writes, as pip writes it
NEAR_DATA_MARK = "--- beside the read-only data ---"  # as cmake/HotCode.cmake reads it
COLD_END_MARK = "--- at the end of the cold code ---"  # the same

HEADER = """\
# Functions of the _zolt module that short runs execute, start-up first: the link places them
# together (cmake/HotCode.cmake). Made by scripts/hot_functions.py; one mangled symbol a line,
# `name.cold` for the function's unlikely part. The functions after the first mark line go last in
# the code, beside the read-only data start-up reads (cmake/hot_data.txt); those after the second,
# for which neither place has room, last in the cold code before them.
"""

# "  1,234 (0.5%)  file:symbol [object]" in callgrind_annotate's function table.
ROW = re.compile(r"^\s*[\d,]+\s+\([^)]*\)\s+\S*?:(\S+)\s+\[(.+)\]\s*$")


def staged_package(build: pathlib.Path, work: pathlib.Path) -> pathlib.Path:
    """A copy of the installed package whose engine module is the build tree's."""
    python = ROOT / ".venv" / "bin" / "python"
    found = subprocess.run([str(python), "-c", "import morvel, os; print(os.path.dirname(morvel.__file__))"],
                           check=True, capture_output=True, text=True).stdout.strip()
    package = work / "morvel"
    shutil.copytree(found, package)
    modules = sorted((build / "src").glob("_zolt.*.so"))
    if not modules:
        sys.exit(f"no _zolt module in {build / 'src'}: build the package first")
    for installed in package.glob("_zolt.*.so"):
        installed.unlink()
    shutil.copy2(modules[0], package / modules[0].name)
    return work


def executed_symbols(stage: pathlib.Path, program: list[str], work: pathlib.Path,
                     cold_parts: list[tuple[int, int, str]]) -> list[str]:
    """The module's functions the program runs, most costly first, then the unlikely parts
    (`name.cold`) it ran: callgrind counts those with their function, so they are found by
    address among `cold_parts` (start, size, name; sorted)."""
    out = work / "callgrind.out"
    python = ROOT / ".venv" / "bin" / "python"
    run = [str(python), "-c", "import sys; from morvel.cli import main; sys.exit(main())", *program]
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=yes", "--compress-pos=no",
                    "--compress-strings=no", f"--callgrind-out-file={out}", *run],
                   check=True, capture_output=True, env={**os.environ, "PYTHONPATH": str(stage)})
    table = subprocess.run(["callgrind_annotate", "--threshold=100", str(out)],
                           check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in table.splitlines():
        row = ROW.match(line)
        if row and "/_zolt." in row.group(2):
            symbol = re.sub(r"'\d+$", "", row.group(1))
            if not symbol.startswith("0x"):
                symbols.append(symbol)
    starts = [start for start, _, _ in cold_parts]
    in_module = False
    for line in out.read_text().splitlines():
        if line.startswith("ob="):
            in_module = "/_zolt." in line
        elif in_module and line.startswith("0x"):
            address = int(line.split()[0], 16)
            at = bisect.bisect_right(starts, address) - 1
            if at >= 0 and address < cold_parts[at][0] + cold_parts[at][1]:
                symbols.append(cold_parts[at][2])
    return list(dict.fromkeys(symbols))


def function_table(module: pathlib.Path) -> tuple[dict[str, list[str]], dict[str, int], list[tuple[int, int, str]]]:
    """Every function symbol of the module with the names defined at its address, its size, and
    the address ranges of the unlikely parts (`name.cold`).
    callgrind reports one name for a function; the section the link orders may be named after
    another one (a constructor's complete-object and base-object forms, template constructors
    among them)."""
    table = subprocess.run(["nm", "-S", "--defined-only", str(module)], check=True, capture_output=True,
                           text=True).stdout
    at: dict[str, list[str]] = {}
    sizes: dict[str, int] = {}
    cold_parts = []
    for line in table.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            at.setdefault(fields[0], []).append(fields[3])
            sizes[fields[3]] = int(fields[1], 16)
            if fields[3].endswith(".cold"):
                cold_parts.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return {name: names for names in at.values() for name in names}, sizes, sorted(cold_parts)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "wheel")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        stage = staged_package(args.build.resolve(), work)
        empty = work / "empty.mrv"
        empty.write_text("print(1)\n")
        programs = [[str(empty)]]
        programs += [[str(p), SIZE] for p in sorted((ROOT / "benchmarks" / "compare").glob("*.mrv"))]
        # The comparison programs at their small size finish before the loop's periodic check
        # comes (every 65,536 instructions), which their full runs reach many times: loops at
        # module level and in a function that pass it a few times.
        checked = work / "periodic_checks.mrv"
        checked.write_text(PERIODIC_CHECKS)
        programs.append([str(checked)])
        module = next(iter(sorted((args.build.resolve() / "src").glob("_zolt.*.so"))))
        aliases, sizes, cold_parts = function_table(module)
        runs = [[name for symbol in executed_symbols(stage, program, work, cold_parts)
                 for name in aliases.get(symbol, [symbol])]
                for program in programs]
    # The empty program's functions first, in its order; then those of the benchmark programs: the
    # ones several programs share, most shared first, then each program's own, the programs that
    # need the least of their own first. What spills past the first 1 MB of the file is then
    # what the fewest programs run.
    ordered: dict[str, None] = dict.fromkeys(runs[0])
    users: dict[str, set[int]] = {}
    for index, run in enumerate(runs[1:]):
        for name in run:
            if name not in ordered:
                users.setdefault(name, set()).add(index)
    own = [0] * len(runs)
    for name, programs_using in users.items():
        if len(programs_using) == 1:
            own[next(iter(programs_using))] += sizes.get(name, 0)

    def place(name: str) -> tuple[int, int]:
        programs_using = users[name]
        return -len(programs_using), own[next(iter(programs_using))] if len(programs_using) == 1 else 0

    ordered.update(dict.fromkeys(sorted(users, key=place)))
    return write_list(ordered, sizes, first_block_room(module, set(ordered)))


def first_block_room(module: pathlib.Path, listed: set[str]) -> int:
    """Bytes of listed code the first 1 MB block of the file holds: what the loader's tables and
    the unnamed code before the first listed function leave of it, less a margin for the
    alignment between functions and for code that grows before the list is made again."""
    table = subprocess.run(["nm", "--defined-only", str(module)], check=True, capture_output=True,
                           text=True).stdout
    starts = [int(fields[0], 16) for fields in map(str.split, table.splitlines())
              if len(fields) == 3 and fields[2] in listed]
    return BLOCK - min(starts) - BLOCK // 32 if starts else 0


def write_list(ordered: dict[str, None], sizes: dict[str, int], room: int) -> int:
    lines = listed_lines(ordered, sizes, room)
    OUTPUT.write_text(HEADER + "".join(f"{line}\n" for line in lines))
    print(f"{len(ordered)} functions written to {OUTPUT.relative_to(ROOT)}")
    return 0


def listed_lines(ordered: dict[str, None], sizes: dict[str, int], room: int) -> list[str]:
    """The list's lines for the functions in `ordered` (sizes in bytes), `room` bytes of them in
    the first block."""
    # A function GCC split keeps its unlikely part (the `name.cold` symbol) in a section of its
    # own, which stays with the cold code unless a run executed it. A function with no such part
    # may be unlikely as a whole, so its unlikely section is listed with it. What does not fit in
    # the first block goes after the mark, beside the read-only data (cmake/HotCode.cmake).
    # The code after the mark shares the read-only data's block: no more of it than half a block
    # (less the margin), so the data stays in the block's first half. What is left over goes
    # after the second mark, last in the cold code: the block before the data's.
    lines = []
    placed = 0
    for name in ordered:
        placed += -(-sizes.get(name, 0) // 16) * 16
        if placed > room and NEAR_DATA_MARK not in lines:
            lines.append(NEAR_DATA_MARK)
        if placed > room + BLOCK // 2 - BLOCK // 32 and COLD_END_MARK not in lines:
            lines.append(COLD_END_MARK)
        lines.append(name)
        if not name.endswith(".cold") and f"{name}.cold" not in sizes:
            lines.append(f"{name}.cold")
    return list(dict.fromkeys(lines))


if __name__ == "__main__":
    sys.exit(main())
