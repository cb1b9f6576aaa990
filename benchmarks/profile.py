"""Where a morvel program's time goes: runs it under `perf record -e cpu-clock -g` and prints
the functions with the most samples of their own. The installed modules are stripped, so the
program runs against a copy of the installed package whose extension modules are the
unstripped ones of the build tree (the same build: their build ids match), and the report
names the engine's functions.

    python benchmarks/profile.py [--build build/wheel] [--top N] PROGRAM.mrv [ARG ...]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]


def build_id(path: pathlib.Path) -> str:
    notes = subprocess.run(["readelf", "-n", str(path)], capture_output=True, text=True).stdout
    for line in notes.splitlines():
        if "Build ID" in line:
            return line.split(":", 1)[1].strip()
    return ""


def package_with_symbols(build: pathlib.Path, into: pathlib.Path) -> list[str]:
    """Copies the installed package into `into`, its extension modules swapped for the build
    tree's; returns the modules swapped."""
    import morvel
    installed = pathlib.Path(morvel.__file__).parent
    target = into / "morvel"
    shutil.copytree(installed, target, ignore=shutil.ignore_patterns("__pycache__"))
    swapped = []
    for module in target.glob("*.so"):
        unstripped = build / "src" / module.name
        if unstripped.exists() and build_id(unstripped) == build_id(module):
            module.unlink()
            module.symlink_to(unstripped.resolve())
            swapped.append(module.name)
    return swapped


def shorten(symbol: str) -> str:
    """Drops template arguments, which make a hash table's lookup a few hundred characters long."""
    out, depth = [], 0
    for ch in symbol:
        if ch == "<":
            depth += 1
            if depth == 1:
                out.append("<>")
        elif ch == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(ch)
    return "".join(out)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "wheel"), help="the build tree of the installed package")
    parser.add_argument("--top", type=int, default=15, help="how many functions to print")
    parser.add_argument("program")
    parser.add_argument("args", nargs="*")
    args = parser.parse_args(argv)
    morvel = pathlib.Path(sys.executable).with_name("morvel")

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        swapped = package_with_symbols(pathlib.Path(args.build), scratch)
        if not swapped:
            print("no module of the build tree matches the installed ones: reinstall from that build",
                  file=sys.stderr)
        env = {**os.environ, "PYTHONPATH": str(scratch)}
        data = scratch / "perf.data"
        recorded = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-o", str(data), "--",
                                   str(morvel), args.program, *args.args], env=env, stdout=subprocess.DEVNULL)
        if recorded.returncode != 0:
            print(f"perf record failed with status {recorded.returncode}", file=sys.stderr)
            return 1
        report = subprocess.run(["perf", "report", "-i", str(data), "--no-children", "--stdio", "-g", "none",
                                 "--fields", "overhead,dso,symbol", "--percent-limit", "0.5"],
                                capture_output=True, text=True)
        rows = [" ".join(shorten(line).split()) for line in report.stdout.splitlines()
                if line.strip() and not line.startswith("#")]
        print("\n".join(rows[:args.top]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
