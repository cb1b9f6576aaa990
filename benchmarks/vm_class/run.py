"""Machine instructions per loop round of programs run by the VM class inside a Python context,
beside the same rounds on a Pipeline (the standalone host). Each case is a small Python program
run once with N rounds and once with 2N under valgrind's callgrind, so that starting CPython,
loading the engine and compiling cancel out of (Ir(2N) - Ir(N)) / N.

Cases: `benchmark_add` (the VM's built-in summation loop: no host call at all), a loop that calls
a Python function found in the context's globals (a read through the host's globals dict each
round, and two stores written through to it), and the same loop on a Pipeline.

    python benchmarks/vm_class/run.py [--rounds N]
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile

LOOP = "i = 0\nwhile i < n { f(i)\ni = i + 1 }\ni"

CASES = {
    "benchmark_add, per round": "from morvel._zolt import VM\nVM().benchmark_add({n})\n",
    "context global call, per round": (
        "import types\nfrom morvel._zolt import VM, Pipeline\n"
        "p = Pipeline()\np.prepare({loop!r})\nvm = VM()\n"
        "vm.set_context(types.SimpleNamespace(globals={{'f': abs, 'n': {n}}}))\n"
        "vm.compile_and_run(p.prepared_ir_to_op())\n"
    ),
    "same loop on a Pipeline, per round": (
        "from morvel._zolt import Pipeline\np = Pipeline()\np.set_global('n', {n})\np.set_global('f', abs)\n"
        "p.execute({loop!r})\n"
    ),
}


def instructions(program: str) -> int:
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "cg.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-c", program],
            check=True, capture_output=True)
        with open(out) as data:
            for line in data:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(re.findall(r"\d+", line)[0])
    raise RuntimeError("callgrind wrote no summary")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20_000)
    rounds = parser.parse_args().rounds
    for name, template in CASES.items():
        once = instructions(template.format(n=rounds, loop=LOOP))
        twice = instructions(template.format(n=2 * rounds, loop=LOOP))
        print(f"{name:40} {(twice - once) / rounds:10.0f}")


if __name__ == "__main__":
    main()
