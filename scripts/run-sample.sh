#!/usr/bin/env bash
# Sets everything up, installs the package and runs the sample program examples/tour.mrv.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
"$root/.venv/bin/morvel" "$root/examples/tour.mrv"
