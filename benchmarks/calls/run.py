"""Machine instructions per operation of the VM: one call and return of a function word (with and
without a local of its own), of a closure and of a struct's method, one loop round, one f-string,
one dict update, a round of the `sorted_key` comparison program. Each operation is the body of a
`while` loop inside a function; the program runs once with N rounds and once with 2N, so that
everything else the process does (starting CPython, loading the engine, compiling) cancels out of
(count(2N) - count(N)) / N. The same difference for the loop with an empty body is the cost of the
round itself, which is taken off the operations that sit in such a loop.

Instructions are counted by the hardware counters (`perf stat -e instructions:u`) where the
machine has them, and otherwise by valgrind's callgrind (its Ir, instructions executed).

    python benchmarks/calls/run.py [--rounds N] [--counter auto|perf|callgrind] [--json FILE]
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from measure import describe, engine_commands, machine  # noqa: E402


@dataclasses.dataclass(frozen=True)
class Operation:
    name: str
    what: str
    setup: str          # statements before the loop, inside the function
    body: str           # one round's work, before the counter's increment
    module_level: bool = False
    # A whole program of its own (its rounds as `{rounds}`), printing its rounds at the end.
    source: str = ""
    engine: str = "morvel"  # or "python": the same measure of CPython running `source`


# A program prints its rounds, so a program that stopped early cannot pass for a cheap one.
OPERATIONS = [
    Operation("loop_round", "loop round in a function (`while i < n`, `i = i + 1`)", "", ""),
    Operation("call", "call + return of a function word (`tiny(i)`, net of the loop round)", "", "tiny(i)"),
    Operation("call_none", "call + return of a function word without arguments (`none()`, net of the loop round)",
              "", "none()"),
    Operation("tail_call", "call + return of a function ending in a call (`via(i)`, net of the loop round)",
              "", "via(i)"),
    Operation("tail_recursion", "a round of a tail recursion (`count(n - 1, acc + 1)`, one frame throughout)",
              "", "", module_level=True, source=(
                  "count = (n, acc) => {{ if n == 0 {{ acc }} else {{ count(n - 1, acc + 1) }} }}\n"
                  "print(count({rounds}, 0))\n")),
    Operation("call_local",
              "call + return of a function word whose body binds a local (`tiny_local(i)`, net of the loop round)",
              "", "tiny_local(i)"),
    Operation("call_default",
              "call + return of a function word filling a default, its body binding a local "
              "(`tiny_default(i)`, net of the loop round)", "", "tiny_default(i)"),
    Operation("call_keyword",
              "call + return of the same function given its default by keyword "
              "(`tiny_default(i, k = 2)`, net of the loop round)", "", "tiny_default(i, k = 2)"),
    # A `while` body's locals are the function's; a block expression's are its own.
    Operation("block_local",
              "a block binding a local of its own (`{ u = i + 1` / `u }`, net of the loop round)",
              "", "{\n      u = i + 1\n      u\n    }"),
    Operation("block_local_kept",
              "the same block, a local bound after it (`t = { u = i + 1` / `u }`, net of the loop round)",
              "", "t = {\n      u = i + 1\n      u\n    }"),
    Operation("closure_call",
              "call + return of a closure reading a captured value (`add(i)`, net of the loop round)",
              "add = make_adder(3)", "add(i)"),
    Operation("method_call", "call + return of a struct's method (`line.at(i)`, net of the loop round)",
              "line = Line(3, 7)", "line.at(i)"),
    Operation("method_call_computed",
              "call + return of a struct's method given a computed argument (`line.at(i + 1)`, net of the loop round)",
              "line = Line(3, 7)", "line.at(i + 1)"),
    Operation("call_defaults_only",
              "call + return of a function word given no argument, its one parameter filled by its default "
              "(`all_default()`, net of the loop round)", "", "all_default()"),
    Operation("fstring", "f-string of two ints (`s = f\"{i}:{i};\"`, net of the loop round)",
              's = ""', 's = f"{i}:{i};"'),
    Operation("dict_update", "dict update (`d[5] = d.get(5, 0) + 1`, net of the loop round)",
              "d = dict()", "d[5] = d.get(5, 0) + 1"),
    Operation("module_round", "module-level loop round (`total = total + i % 7`, `i = i + 1`)",
              "", "total = total + i % 7", module_level=True),
    Operation("sorted_key", "a round of compare/sorted_key.mrv (a key made per round, five keyed calls)",
              "", "", module_level=True, source=(
                  'words = ["banana", "fig", "apricot", "kiwi", "melon"]\n'
                  "total = 0\ns = None\n"
                  "for i in range({rounds}) {{\n"
                  "  s = sorted(words, key = (w) => {{ len(w) + i }})\n"
                  "  total = total + len(s[0])\n"
                  "}}\n"
                  # The first word is "fig" in every round.
                  "print(total // 3)\n")),
    Operation("sorted_key_cpython", "the same round in CPython (compare/sorted_key.py)", "", "",
              module_level=True, engine="python", source=(
                  'words = ["banana", "fig", "apricot", "kiwi", "melon"]\n'
                  "total = 0\ns = None\n"
                  "for i in range({rounds}):\n"
                  "    s = sorted(words, key=lambda w: len(w) + i)\n"
                  "    total = total + len(s[0])\n"
                  "print(total // 3)\n")),
]


PRELUDE = """tiny = (x) => { x }
none = () => { 0 }
via = (x) => { tiny(x) }
tiny_local = (x) => {
  r = x + 1
  r * 2
}
tiny_default = (x, k = 1) => {
  r = x + k
  r
}
all_default = (k = 1) => { k }
make_adder = (k) => { (x) => { x + k } }
struct Line {
  slope
  offset
  at(self, x) => { self.slope * x + self.offset }
}
"""


def program(operation: Operation, rounds: int) -> str:
    if operation.source:
        return operation.source.format(rounds=rounds)
    if operation.module_level:
        return (f"total = 0\ni = 0\nwhile i < {rounds} {{\n  {operation.body}\n  i = i + 1\n}}\n"
                f"print(i)\n")
    setup = f"  {operation.setup}\n" if operation.setup else ""
    body = f"    {operation.body}\n" if operation.body else ""
    return (PRELUDE +
            "run = (n) => {\n"
            f"{setup}"
            "  i = 0\n"
            "  while i < n {\n"
            f"{body}"
            "    i = i + 1\n"
            "  }\n"
            "  i\n"
            "}\n"
            f"print(run({rounds}))\n")


def perf_works() -> bool:
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "true"],
                           capture_output=True, text=True)
    return probe.returncode == 0 and re.search(r"^\d+,", probe.stderr, re.M) is not None


def count_with_perf(command: list[str], env: dict) -> tuple[int, str]:
    done = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "--", *command],
                          capture_output=True, text=True, env=env)
    match = re.search(r"^(\d+),[^,]*,instructions", done.stderr, re.M)
    if done.returncode != 0 or not match:
        raise RuntimeError(f"perf stat failed: {done.stderr.strip().splitlines()[-1:]}")
    return int(match.group(1)), done.stdout


def count_with_callgrind(command: list[str], env: dict, scratch: pathlib.Path) -> tuple[int, str]:
    out_file = scratch / "callgrind.out"
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", *command],
                          capture_output=True, text=True, env=env)
    text = out_file.read_text() if out_file.exists() else ""
    match = re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M)
    if done.returncode != 0 or not match:
        raise RuntimeError(f"callgrind failed: {done.stderr.strip().splitlines()[-1:]}")
    out_file.unlink()
    return int(match.group(1)), done.stdout


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=50000, help="N, the smaller of the two loop sizes")
    parser.add_argument("--counter", choices=["auto", "perf", "callgrind"], default="auto")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE as JSON")
    parser.add_argument("names", nargs="*", help="operations to measure (default: all)")
    args = parser.parse_args(argv)

    engines = engine_commands()
    morvel = engines["morvel"]
    if morvel is None:
        print("the morvel program is not installed next to this interpreter", file=sys.stderr)
        return 2
    counter = args.counter
    if counter == "auto":
        counter = "perf" if perf_works() else "callgrind"
    if counter == "callgrind" and not shutil.which("valgrind"):
        print("valgrind not found (scripts/run-benchmarks.sh installs it)", file=sys.stderr)
        return 2
    # Same hash seed in every run: dict and set layouts, and so their costs, stay the same.
    env = {**os.environ, "PYTHONHASHSEED": "0"}
    operations = [op for op in OPERATIONS if not args.names or op.name in args.names]

    info = machine()
    counter_name = "instructions:u (perf stat)" if counter == "perf" else "Ir (valgrind callgrind)"
    print(f"{describe(info)}; {counter_name}, N = {args.rounds} and 2N rounds")
    print(f"{'instructions':>13}  operation")
    figures: dict[str, float] = {}
    failed = False
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)

        def per_round(operation: Operation) -> float:
            counts = []
            for rounds in (args.rounds, 2 * args.rounds):
                suffix = ".py" if operation.engine == "python" else ".mrv"
                source = scratch / f"{operation.name}_{rounds}{suffix}"
                source.write_text(program(operation, rounds), encoding="utf-8")
                command = [*engines[operation.engine], str(source)]
                count, out = (count_with_perf(command, env) if counter == "perf"
                              else count_with_callgrind(command, env, scratch))
                if out.strip().splitlines()[-1:] != [str(rounds)]:
                    raise RuntimeError(f"the program printed {out.strip()!r}, not {rounds}")
                counts.append(count)
            return (counts[1] - counts[0]) / args.rounds

        loop_round = None
        for operation in operations:
            try:
                figure = per_round(operation)
                if operation.name == "loop_round":
                    loop_round = figure
                elif not operation.module_level:
                    if loop_round is None:
                        loop_round = per_round(OPERATIONS[0])
                    figure -= loop_round
            except RuntimeError as error:
                print(f"{'failed':>13}  {operation.what}: {error}")
                failed = True
                continue
            figures[operation.name] = round(figure, 1)
            print(f"{figure:>13.1f}  {operation.what}", flush=True)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"machine": info, "counter": counter, "rounds": args.rounds,
                                                       "instructions": figures}, indent=2) + "\n",
                                           encoding="utf-8")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
