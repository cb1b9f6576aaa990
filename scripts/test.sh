#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: the C++ unit tests (a normal build and a
# second one under AddressSanitizer and UndefinedBehaviorSanitizer), the Python tests against
# the installed package, which include the .mrv program fixtures, and the Python tests again
# against the sanitized modules.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# Each step says what it cost: wall time, and the processor time of everything it ran (which is
# what a machine with fewer cores pays), so a CI run shows where its time went.
TIMEFORMAT="   took %0R s wall, %0U s user + %0S s system"

echo "== build and install the package (with the C++ tests)"
time {
  .venv/bin/python -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    -C cmake.define.MORVEL_BUILD_TESTS=ON .
}

echo "== C++ unit tests"
time {
  ctest --test-dir build/wheel --output-on-failure -j "$jobs"
}

echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# -O1 with line tables: fast to compile, still readable reports.
sanitize_flags="-O1 -g1"
time {
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$sanitize_flags" -DCMAKE_CXX_FLAGS_RELEASE="$sanitize_flags" \
    -DMORVEL_SANITIZE=ON -DMORVEL_BUILD_TESTS=ON -DMORVEL_BUILD_MODULES=ON \
    -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
  cmake --build build/sanitize
}
time {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$root/tests/sanitizer/lsan.supp" \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
}

echo "== Python tests"
# Work stealing: a worker that runs out of tests takes some of another's, so a few long tests
# handed out last do not leave the other cores idle at the end.
export MORVEL_TEST_MODULE_DIR="$root/build/wheel/test_modules"
time {
  .venv/bin/python -m pytest -q -n "$jobs" --dist worksteal
}

echo "== Python tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The sanitized modules (built above, in build/sanitize/python) come first on the path. The
# interpreter itself is not instrumented, so the runtimes are preloaded into it, and leak
# checking is off since CPython keeps memory until exit; a failed allocation returns null as
# CPython expects, so MemoryError paths still run. Output is captured at the sys level only: a
# sanitizer's report goes to the process's own stderr as it ends the run, and must stay visible.
sanitizer_runtimes="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
time {
  PYTHONPATH="$root/build/sanitize/python" \
    MORVEL_TEST_MODULE_DIR="$root/build/sanitize/test_modules" LD_PRELOAD="$sanitizer_runtimes" \
    ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    .venv/bin/python -m pytest -q --capture=sys -n "$jobs" --dist worksteal
}

