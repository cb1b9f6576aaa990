"""Front half from Python, beside CPython's compile() on the same program.

Generates the program shapes of bench_frontend_throughput (functions with defaults, loops,
conditionals, collections with spreads, slices, f-strings, calls with keywords and lambdas,
try/except/finally), once in morvel and once in Python, and prints the lines per second of
`Pipeline().check()` (parse, syntax check, conversion and analysis: what `morvel FILE` does
before it compiles) and of `compile(text, name, "exec")`, best and median of several runs, and
the time ratio for the same program. Run with the installed package:

    .venv/bin/python benchmarks/frontend_compare.py [--runs 5] [--sizes 1000 10000 100000]
"""
from __future__ import annotations

import argparse
import statistics
import time

from morvel._zolt import Pipeline


def unit(n: int) -> tuple[str, str]:
    """One unit of the program in morvel and in Python, varied by `n`."""
    k = str(n)
    shape = n % 5
    if shape == 0:
        return (
            f"f{k} = (a, b = {k}) => {{\n"
            "  total = 0\n"
            "  for i in range(a) {\n"
            "    if i % 3 == 0 { total = total + i * b } elif i > 10 { continue } else { total = total - 1 }\n"
            "  }\n"
            "  return total\n"
            "}\n",
            f"def f{k}(a, b={k}):\n"
            "  total = 0\n"
            "  for i in range(a):\n"
            "    if i % 3 == 0: total = total + i * b\n"
            "    elif i > 10: continue\n"
            "    else: total = total - 1\n"
            "  return total\n",
        )
    if shape == 1:
        text = (
            f"xs{k} = [1, 2, 3, {k}, *base]\n"
            f'd{k} = {{"key": xs{k}[1:3], "n": {k}, **extra}}\n'
            f's{k} = f"{{d{k}}} has {{len(xs{k})}} items"\n'
        )
        return text, text
    if shape == 2:
        return (
            f"count = 0\nwhile count < {k} {{\n  count = count + 2\n  if count > 100 and not done {{ break }}\n}}\n",
            f"count = 0\nwhile count < {k}:\n  count = count + 2\n  if count > 100 and not done: break\n",
        )
    if shape == 3:
        tail = f"a{k}, b{k} = divmod(r{k}.total, 7)\nok{k} = 0 <= a{k} < 100 or b{k} in [1, 2]\n"
        return (
            f"r{k} = report(items, limit={k}, sort=True, key=(x) => {{ x.value * 2 }})\n" + tail,
            f"r{k} = report(items, limit={k}, sort=True, key=lambda x: x.value * 2)\n" + tail,
        )
    return (
        f'try {{\n  value = parse(text{k})\n}} except {{\n  e: ValueError => {{ value = None }}\n}} finally {{\n  log("done", {k})\n}}\n',
        f'try:\n  value = parse(text{k})\nexcept ValueError as e:\n  value = None\nfinally:\n  log("done", {k})\n',
    )


def generate(wanted_lines: int) -> tuple[str, str]:
    morvel_parts, python_parts = [], []
    lines = 0
    n = 0
    while lines < wanted_lines:
        morvel_text, python_text = unit(n)
        morvel_parts.append(morvel_text)
        python_parts.append(python_text)
        lines += morvel_text.count("\n")
        n += 1
    return "".join(morvel_parts), "".join(python_parts)


def timings(action, runs: int) -> list[float]:
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        seconds.append(time.perf_counter() - start)
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    args = parser.parse_args()

    print(f"{'lines':>8} {'morvel best l/s':>16} {'median l/s':>11} {'CPython best l/s':>17} {'median l/s':>11}"
          f" {'time ratio':>11}")
    for size in args.sizes:
        morvel_text, python_text = generate(size)
        morvel_lines = morvel_text.count("\n")
        python_lines = python_text.count("\n")
        pipeline = Pipeline()
        morvel = timings(lambda: pipeline.check(morvel_text), args.runs)
        cpython = timings(lambda: compile(python_text, "<generated>", "exec"), args.runs)
        ratio = statistics.median(morvel) / statistics.median(cpython)
        print(f"{morvel_lines:>8} {morvel_lines / min(morvel):>16.0f} {morvel_lines / statistics.median(morvel):>11.0f}"
              f" {python_lines / min(cpython):>17.0f} {python_lines / statistics.median(cpython):>11.0f}"
              f" {ratio:>11.2f}")


if __name__ == "__main__":
    main()
