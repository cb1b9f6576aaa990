"""Times ND map batches in each batch mode on one Pipeline per mode: many cheap items (what a
round trip to a worker process costs) and a few heavy ones (what the worker processes gain),
and checks that every mode gives the sequential results. The first process-mode batch starts
the worker pool; its time is printed apart.

    python benchmarks/nd_process/run.py [--repeat N] [--items N] [--work N]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys

from morvel._zolt import Pipeline

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from measure import best_time  # noqa: E402

HEAVY = "(n) => { total = 0\n for i in range(n) { total = total + i }\n total }"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5, help="runs per case; the best time counts")
    parser.add_argument("--items", type=int, default=20000, help="items of the cheap batch")
    parser.add_argument("--work", type=int, default=300000, help="loop rounds of each heavy item")
    args = parser.parse_args(argv)

    heavy_items = [args.work] * len(os.sched_getaffinity(0))
    cases = {
        f"{args.items} cheap items": f"range({args.items}).[~> (x) => {{ x * 2 }}]",
        f"{len(heavy_items)} heavy items": f"{heavy_items}.[~> {HEAVY}]",
    }
    expected = {}
    print(f"{'mode':<11} {'case':<18} {'best s':>8}")
    for mode in ("sequential", "thread", "process"):
        pipeline = Pipeline()
        pipeline.execute("1")
        pipeline.set_nd_mode(mode)
        started, _ = best_time(lambda: pipeline.execute("[0].[~> (x) => { x }]"), 1)
        for name, source in cases.items():
            seconds, value = best_time(lambda: pipeline.execute(source), args.repeat)
            if expected.setdefault(name, value) != value:
                raise SystemExit(f"{mode} gives another result for {name}")
            print(f"{mode:<11} {name:<18} {seconds:>8.4f}")
        if mode == "process":
            print(f"(the first process-mode batch, which starts the pool: {started:.3f} s)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
