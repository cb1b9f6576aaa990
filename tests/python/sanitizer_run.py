"""Whether this is the sanitized test run (scripts/test.sh preloads the sanitizer runtimes into
the interpreter, and the programs a test starts inherit them)."""

import pathlib

UNDER_SANITIZERS = "libasan" in pathlib.Path("/proc/self/maps").read_text()
