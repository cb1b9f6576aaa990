"""Links a module so that its mark `morvel_near_data` starts a 1 MB block of the file.

    python link_near_data.py LINKER ARGS...   (the link command, as the build's launcher gets it)

The functions the first block has no room for follow the mark, and the read-only data start-up
reads follows them (cmake/HotCode.cmake): a freshly written file sits in the page cache in 1 MB
blocks and a fault maps its whole block, so the two share one block only when the mark is on a
boundary. An alignment of 1 MB on the mark would align the whole code section with it (and leave
the first block to the loader's tables), so the space before the mark is a section of plain
filler instead, sized from a first link: nothing before it moves when its size changes. A module
without the mark links once, as the command says.
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile

BLOCK = 1 << 20
MARK = "morvel_near_data"
FILLER = "morvel_near_data_filler"
FILLER_SECTION = f".text.{FILLER}"  # named before the mark in the link's order


def output_of(command: list[str]) -> str:
    return command[command.index("-o") + 1]


def mark_address(module: str) -> int | None:
    symbols = subprocess.run(["nm", "--defined-only", module], check=True, capture_output=True, text=True).stdout
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == MARK:
            return int(fields[0], 16)
    return None


def filler_object(compiler: str, size: int, directory: str) -> str:
    source = os.path.join(directory, "filler.s")
    with open(source, "w") as out:
        out.write(f'.section {FILLER_SECTION},"ax",@progbits\n.globl {FILLER}\n.hidden {FILLER}\n{FILLER}:\n')
        if size:
            out.write(f".skip {size}, 0xcc\n")
        # Without the note the link would ask for an executable stack.
        out.write('.section .note.GNU-stack,"",@progbits\n')
    target = os.path.join(directory, "filler.o")
    subprocess.run([compiler, "-c", source, "-o", target], check=True)
    return target


def main(command: list[str]) -> int:
    if "-o" not in command:
        return subprocess.run(command).returncode
    command = command + [f"-Wl,--undefined={FILLER}"]  # kept by the unused-section sweep
    with tempfile.TemporaryDirectory() as scratch:
        first = subprocess.run(command + [filler_object(command[0], 0, scratch)])
        if first.returncode != 0:
            return first.returncode
        at = mark_address(output_of(command))
        if at is None or at % BLOCK == 0:
            return 0
        return subprocess.run(command + [filler_object(command[0], -at % BLOCK, scratch)]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
