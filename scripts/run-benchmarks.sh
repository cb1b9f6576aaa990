#!/usr/bin/env bash
# Sets everything up, installs the package and runs the benchmarks: the comparison of morvel,
# CPython 3.13 and Lua 5.4 on the same algorithms (time, peak memory and their ratios, from
# paired runs), the machine instructions per call, loop round, f-string and dict update, and
# the growth of compile-and-run cost with the number of functions in a module. Arguments go to
# the comparison (benchmarks/compare/run.py --help). Lua and valgrind are installed here when
# missing (and GNU time, which reads the peak memory of each run), never by the test or install
# scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

missing=()
command -v lua5.4 >/dev/null || missing+=(lua5.4)
command -v valgrind >/dev/null || missing+=(valgrind)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # Stale package lists are refreshed only when an install from them fails.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null ||
    { $sudo apt-get update -q >/dev/null && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null; }
fi

bash "$root/scripts/install.sh"
python="$root/.venv/bin/python"
status=0
echo "== morvel, CPython and Lua on the same algorithms"
"$python" "$root/benchmarks/compare/run.py" "$@" || status=1
echo
echo "== machine instructions per operation"
"$python" "$root/benchmarks/calls/run.py" || status=1
echo
echo "== modules of many functions"
"$python" "$root/benchmarks/scaling/run.py" || status=1
exit $status
