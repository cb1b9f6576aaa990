"""Times numeric broadcasts over a list of 10**6 floats against the CPython comprehension that
computes the same list, and checks that both give equal results. The list is built once, outside
the timing; the broadcasts run as functions of the language called from Python.

    python benchmarks/broadcast/run.py [--repeat N] [--size N]
"""

from __future__ import annotations

import argparse
import pathlib
import sys

from morvel._zolt import Pipeline

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from measure import best_time  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=7, help="runs per case; the best time counts")
    parser.add_argument("--size", type=int, default=10**6, help="length of the list of floats")
    args = parser.parse_args(argv)

    xs = [i * 0.5 for i in range(args.size)]
    doubled, kept, doubled_by_lambda = Pipeline().execute((HERE / "broadcast.mrv").read_text(encoding="utf-8"))
    python: dict = {}
    exec(compile((HERE / "broadcast.py").read_text(encoding="utf-8"), "broadcast.py", "exec"), python)
    # The lambda path calls back into the VM per element; a tenth of the list keeps it short.
    head = xs[: max(1, args.size // 10)]
    cases = [
        ("xs.[* 2]", lambda: doubled(xs), lambda: python["doubled"](xs)),
        ("xs.[if > c]", lambda: kept(xs), lambda: python["kept"](xs)),
        ("lambda, n/10", lambda: doubled_by_lambda(head), lambda: python["doubled"](head)),
    ]
    print(f"{'broadcast':<16}{'morvel ms':>12}{'CPython ms':>12}{'speed-up':>10}")
    failed = False
    for name, morvel_run, python_run in cases:
        morvel_time, morvel_value = best_time(morvel_run, args.repeat)
        python_time, python_value = best_time(python_run, args.repeat)
        if morvel_value != python_value:
            print(f"{name:<16}  results differ")
            failed = True
            continue
        print(f"{name:<16}{morvel_time * 1e3:>12.2f}{python_time * 1e3:>12.2f}{python_time / morvel_time:>9.1f}x")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
