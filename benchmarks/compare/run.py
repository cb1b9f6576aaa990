"""Runs each algorithm here as a morvel program and as a Python program under this interpreter,
checks that both give the same result, and prints the time of each and the ratio morvel/CPython.

    python benchmarks/compare/run.py [--repeat N] [name ...]
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

from morvel._zolt import Pipeline

HERE = pathlib.Path(__file__).resolve().parent


def best_time(run, repeat: int):
    best = float("inf")
    value = None
    for _ in range(repeat):
        start = time.perf_counter()
        value = run()
        best = min(best, time.perf_counter() - start)
    return best, value


def run_morvel(source: str):
    return Pipeline().execute(source)


def run_python(source: str, name: str):
    scope: dict = {"__name__": f"bench_{name}"}
    exec(compile(source, f"{name}.py", "exec"), scope)
    return scope["result"]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3, help="runs per program; the best time counts")
    parser.add_argument("names", nargs="*", help="algorithms to run (default: all)")
    args = parser.parse_args(argv)

    names = args.names or sorted(p.stem for p in HERE.glob("*.mrv"))
    print(f"{'algorithm':<16}{'morvel s':>12}{'CPython s':>12}{'ratio':>9}")
    failed = False
    for name in names:
        mrv = (HERE / f"{name}.mrv").read_text(encoding="utf-8")
        py = (HERE / f"{name}.py").read_text(encoding="utf-8")
        try:
            morvel_time, morvel_value = best_time(lambda: run_morvel(mrv), args.repeat)
        except RuntimeError as error:
            print(f"{name:<16}  morvel failed: {str(error).splitlines()[0]}")
            failed = True
            continue
        python_time, python_value = best_time(lambda: run_python(py, name), args.repeat)
        if morvel_value != python_value:
            print(f"{name:<16}  results differ: morvel {morvel_value!r}, CPython {python_value!r}")
            failed = True
            continue
        print(f"{name:<16}{morvel_time:>12.4f}{python_time:>12.4f}{morvel_time / python_time:>9.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
