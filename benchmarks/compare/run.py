"""Runs each algorithm here as three whole processes: the installed `morvel` program on
`name.mrv`, this CPython on `name.py` and Lua 5.4 on `name.lua`. The three run interleaved,
round after round, so a change in the machine's load touches all of them alike; each row gives
the median time of each, the ratios morvel/CPython and morvel/Lua (below 1 means morvel is
faster), the peak memory of each process (its maximum resident set, from the rusage of
`os.wait4`) and the ratio morvel/CPython of those. Every program prints its result as its last
line, and the three must print the same one.

    python benchmarks/compare/run.py [--repeat N] [--json FILE] [name ...]

Each program takes an optional size as its first argument (the default is the benchmark's own
size), so the same files run small in the tests.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import statistics
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from measure import Run, describe, engine_commands, machine, run_process  # noqa: E402

ENGINES = ("morvel", "python", "lua")
SUFFIX = {"morvel": ".mrv", "python": ".py", "lua": ".lua"}


def measure(name: str, commands: dict, repeat: int, size: str | None) -> dict:
    """Runs the engines of one algorithm interleaved, `repeat` rounds, and sums up each."""
    runs: dict[str, list[Run]] = {engine: [] for engine in ENGINES if commands[engine]}
    extra = [size] if size else []
    for _ in range(repeat):
        for engine in runs:
            path = HERE / f"{name}{SUFFIX[engine]}"
            runs[engine].append(run_process([*commands[engine], str(path), *extra]))
    row: dict = {"name": name}
    for engine, done in runs.items():
        failed = [r for r in done if r.exit_code != 0]
        row[engine] = {
            "seconds": [round(r.seconds, 4) for r in done],
            "median_seconds": statistics.median(r.seconds for r in done),
            "peak_kb": max(r.peak_kb for r in done),
            "result": done[-1].last_line,
            "failed": f"exit {failed[0].exit_code}: {failed[0].error}" if failed else None,
        }
    return row


def problem(row: dict) -> str | None:
    """What is wrong with a row's runs: a failed process or results that differ."""
    engines = [e for e in ENGINES if e in row]
    for engine in engines:
        if row[engine]["failed"]:
            return f"{engine} failed ({row[engine]['failed']})"
    results = {row[e]["result"] for e in engines}
    if len(results) > 1:
        return "results differ: " + ", ".join(f"{e} {row[e]['result']!r}" for e in engines)
    return None


def ratio(row: dict, top: str, bottom: str, key: str) -> float | None:
    if top not in row or bottom not in row:
        return None
    return row[top][key] / row[bottom][key]


def cell(value: float | None, width: int, digits: int) -> str:
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


HEADER = (f"{'algorithm':<14}{'morvel s':>10}{'CPython s':>10}{'Lua s':>8}{'m/Py':>7}{'m/Lua':>7}"
          f"{'morvel MB':>11}{'CPython MB':>11}{'Lua MB':>8}{'mem m/Py':>9}")


def format_row(row: dict) -> str:
    def seconds(engine):
        return row[engine]["median_seconds"] if engine in row else None

    def megabytes(engine):
        return row[engine]["peak_kb"] / 1024 if engine in row else None

    return (f"{row['name']:<14}{cell(seconds('morvel'), 10, 3)}{cell(seconds('python'), 10, 3)}"
            f"{cell(seconds('lua'), 8, 3)}{cell(ratio(row, 'morvel', 'python', 'median_seconds'), 7, 2)}"
            f"{cell(ratio(row, 'morvel', 'lua', 'median_seconds'), 7, 2)}"
            f"{cell(megabytes('morvel'), 11, 1)}{cell(megabytes('python'), 11, 1)}"
            f"{cell(megabytes('lua'), 8, 1)}{cell(ratio(row, 'morvel', 'python', 'peak_kb'), 9, 2)}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3, help="rounds of paired runs; the median time counts")
    parser.add_argument("--json", metavar="FILE", help="also write every figure to FILE as JSON")
    parser.add_argument("--size", help="run every program at this size instead of its own (a quick check)")
    parser.add_argument("--engines", default=",".join(ENGINES),
                        help="comma-separated subset of morvel,python,lua to run (default: all three)")
    parser.add_argument("names", nargs="*", help="algorithms to run (default: all)")
    args = parser.parse_args(argv)

    available = sorted(p.stem for p in HERE.glob("*.mrv"))
    unknown = [n for n in args.names if n not in available]
    if unknown:
        parser.error(f"no such algorithm: {', '.join(unknown)} (there are: {', '.join(available)})")
    names = args.names or available
    chosen = args.engines.split(",")
    if not set(chosen) <= set(ENGINES) or "morvel" not in chosen:
        parser.error(f"--engines takes morvel and any of python, lua, not {args.engines!r}")
    commands = {e: c if e in chosen else None for e, c in engine_commands().items()}
    if commands["morvel"] is None:
        print("the morvel program is not installed next to this interpreter", file=sys.stderr)
        return 2
    if commands["lua"] is None and "lua" in chosen:
        print("lua5.4 not found: the Lua columns stay empty (scripts/run-benchmarks.sh installs it)",
              file=sys.stderr)

    info = machine()
    print(f"{describe(info)}; median of {args.repeat} paired runs")
    print(HEADER)
    rows, failed = [], False
    for name in names:
        row = measure(name, commands, args.repeat, args.size)
        row["problem"] = problem(row)
        rows.append(row)
        if row["problem"]:
            failed = True
            print(f"{name:<14}  {row['problem']}")
        else:
            print(format_row(row), flush=True)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"machine": info, "repeat": args.repeat, "rows": rows},
                                                      indent=2) + "\n", encoding="utf-8")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
