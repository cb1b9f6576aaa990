#!/usr/bin/env bash
# Sets everything up, installs the package and runs the comparison benchmarks: each algorithm of
# benchmarks/compare as a morvel program and as a Python program under the same CPython 3.13,
# with the time ratio morvel/CPython.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
"$root/.venv/bin/python" "$root/benchmarks/compare/run.py" "$@"
