"""Cost that grows with the program: modules of 1,000, 10,000 and 100,000 one-line function
definitions, each function calling an earlier one (function i calls function i // 2, so the
last call goes a few levels deep whatever the size), compiled and run as a whole process by the
installed `morvel` program and, for reference, by this CPython. Prints per size the time and
peak memory of each process, the same per function (less what a one-line program costs, so
start-up does not count), and the failure of a run as its row instead of stopping.

    python benchmarks/scaling/run.py [--sizes 1000,10000,100000] [--timeout S] [--json FILE]
"""

from __future__ import annotations

import argparse
import json
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from measure import describe, engine_commands, machine, run_process  # noqa: E402

SUFFIX = {"morvel": ".mrv", "python": ".py"}


def callee(i: int) -> int:
    return i // 2


def module(engine: str, functions: int) -> str:
    """A module of `functions` definitions that prints what its last function returns."""
    lines = []
    if engine == "morvel":
        lines.append("f0 = (x) => { x + 1 }")
        lines.extend(f"f{i} = (x) => {{ f{callee(i)}(x) + 1 }}" for i in range(1, functions))
    else:
        lines.append("def f0(x): return x + 1")
        lines.extend(f"def f{i}(x): return f{callee(i)}(x) + 1" for i in range(1, functions))
    lines.append(f"print(f{functions - 1}(0))")
    return "\n".join(lines) + "\n"


def expected_result(functions: int) -> int:
    depth, i = 1, functions - 1
    while i:
        i, depth = callee(i), depth + 1
    return depth


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1000,10000,100000", help="numbers of functions, comma-separated")
    parser.add_argument("--timeout", type=float, default=600, help="seconds before a run counts as failed")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE as JSON")
    args = parser.parse_args(argv)
    sizes = [int(s) for s in args.sizes.split(",")]
    commands = engine_commands()
    if commands["morvel"] is None:
        print("the morvel program is not installed next to this interpreter", file=sys.stderr)
        return 2

    info = machine()
    print(f"{describe(info)}; one run per size")
    print(f"{'engine':<8}{'functions':>10}{'seconds':>10}{'peak MB':>9}{'us/function':>13}{'KB/function':>13}"
          "  result")
    rows = []
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        for engine in SUFFIX:
            empty = scratch / f"empty{SUFFIX[engine]}"
            empty.write_text("print(0)\n", encoding="utf-8")
            base = run_process([*commands[engine], str(empty)], timeout=args.timeout)
            for functions in sizes:
                source = scratch / f"functions_{functions}{SUFFIX[engine]}"
                source.write_text(module(engine, functions), encoding="utf-8")
                run = run_process([*commands[engine], str(source)], timeout=args.timeout)
                row = {"engine": engine, "functions": functions, "seconds": round(run.seconds, 4),
                       "peak_kb": run.peak_kb, "failed": None}
                if run.timed_out:
                    row["failed"] = f"killed after {args.timeout:g} s"
                elif run.exit_code != 0:
                    row["failed"] = f"exit {run.exit_code}: {run.error}"
                elif run.last_line != str(expected_result(functions)):
                    row["failed"] = f"printed {run.last_line!r}, expected {expected_result(functions)}"
                rows.append(row)
                per_us = (run.seconds - base.seconds) / functions * 1e6
                per_kb = (run.peak_kb - base.peak_kb) / functions
                outcome = f"failed: {row['failed']}" if row["failed"] else "ok"
                print(f"{engine:<8}{functions:>10}{run.seconds:>10.3f}{run.peak_kb / 1024:>9.1f}"
                      f"{per_us:>13.2f}{per_kb:>13.3f}  {outcome}", flush=True)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"machine": info, "rows": rows}, indent=2) + "\n",
                                           encoding="utf-8")
    return 1 if any(row["failed"] for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
