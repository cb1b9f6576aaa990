"""Runs the comparison programs fib and loop on both of morvel's executors, the bytecode VM
(`morvel -x vm`) and the tree-walking executor (`morvel -x ast`), as whole processes in
interleaved rounds, and prints the median time of each and the ratio ast/vm, so the cost of
walking the tree is known.

    python benchmarks/executors/run.py [--repeat N] [--size N] [name ...]
"""

from __future__ import annotations

import argparse
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import measure  # noqa: E402

PROGRAMS = pathlib.Path(__file__).resolve().parent.parent / "compare"
# The tree walker is slow enough that the comparison's own sizes would take minutes a round.
DEFAULT_SIZES = {"fib": 22, "loop": 200_000}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3, help="rounds per executor (median)")
    parser.add_argument("--size", type=int, default=None, help="the programs' size argument (default: per program)")
    parser.add_argument("names", nargs="*", default=list(DEFAULT_SIZES))
    args = parser.parse_args(argv)
    morvel = measure.engine_commands().get("morvel")
    if morvel is None:
        print("morvel is not installed", file=sys.stderr)
        return 1
    print(measure.describe(measure.machine()) + f"; median of {args.repeat} rounds")
    print(f"{'program':<12} {'size':>8} {'vm s':>8} {'ast s':>8} {'ast/vm':>7}")
    status = 0
    for name in args.names:
        source = PROGRAMS / f"{name}.mrv"
        size = args.size if args.size is not None else DEFAULT_SIZES.get(name)
        extra = [str(size)] if size is not None else []
        times = {"vm": [], "ast": []}
        results = {}
        for _ in range(args.repeat):
            for executor in times:
                run = measure.run_process([*morvel, "-x", executor, str(source), *extra])
                if run.exit_code != 0:
                    print(f"{name:<12} failed on {executor}: {run.error}")
                    status = 1
                    break
                times[executor].append(run.seconds)
                results[executor] = run.last_line
        if status or not times["ast"]:
            continue
        if results["vm"] != results["ast"]:
            print(f"{name:<12} results differ: vm {results['vm']!r}, ast {results['ast']!r}")
            status = 1
            continue
        vm, ast = statistics.median(times["vm"]), statistics.median(times["ast"])
        print(f"{name:<12} {size if size is not None else '-':>8} {vm:8.3f} {ast:8.3f} {ast / vm:7.1f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
