#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: the C++ unit tests (a normal build and a
# second one under AddressSanitizer and UndefinedBehaviorSanitizer), and the Python tests
# against the installed package, which include the .mrv program fixtures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

echo "== build and install the package (with the C++ tests)"
.venv/bin/python -m pip install --quiet --disable-pip-version-check --no-build-isolation \
  -C cmake.define.MORVEL_BUILD_TESTS=ON .

echo "== C++ unit tests"
ctest --test-dir build/wheel --output-on-failure -j "$jobs"

echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# -O1 with line tables: fast to compile, still readable reports.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" \
  -DMORVEL_SANITIZE=ON -DMORVEL_BUILD_TESTS=ON -DMORVEL_BUILD_MODULES=OFF \
  -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/tests/sanitizer/lsan.supp" \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== Python tests"
export MORVEL_TEST_MODULE_DIR="$root/build/wheel/test_modules"
.venv/bin/python -m pytest -q
