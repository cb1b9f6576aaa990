#!/usr/bin/env bash
# Sets everything up, installs the package and runs the comparison benchmarks: each algorithm of
# benchmarks/compare as a morvel program and as a Python program under the same CPython 3.13,
# with the time ratio morvel/CPython.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) .venv/bin/python -m pip install --quiet \
  --disable-pip-version-check --no-build-isolation .
.venv/bin/python benchmarks/compare/run.py "$@"
