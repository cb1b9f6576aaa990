#!/usr/bin/env bash
# Sets everything up and installs the package into .venv (no test build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) .venv/bin/python -m pip install --quiet \
  --disable-pip-version-check --no-build-isolation .
