"""Running a program file the way the `morvel` program does: its arguments as the global `argv`,
`exit(n)` ending it with status n, and an uncaught error printed with its snippet."""

from __future__ import annotations

import sys

from morvel.interpreter import Morvel


class _ExitRequest:
    """The status a program asked for through `exit`; the engine reports the exit itself as an
    error text, so the status is kept here on its way out."""

    def __init__(self):
        self.code: int | None = None

    def __call__(self, code=0):
        self.code = code if isinstance(code, int) and not isinstance(code, bool) else (0 if code is None else 1)
        raise SystemExit(code)


def run_source(text: str, path: str, arguments: list[str], stderr=None) -> int:
    """Runs the program text and returns the process status: 0, the status given to `exit`, or 1
    after an uncaught error (written to `stderr`)."""
    stderr = stderr if stderr is not None else sys.stderr
    interpreter = Morvel(source_path=path)
    exit_request = _ExitRequest()
    pipeline = interpreter.pipeline
    pipeline.set_global("argv", [path, *arguments])
    pipeline.set_global("_executable", sys.executable)
    pipeline.set_global("exit", exit_request)
    try:
        pipeline.execute(text)
    except RuntimeError as error:
        if exit_request.code is not None:
            return exit_request.code
        stderr.write(f"{error}\n")
        return 1
    finally:
        sys.stdout.flush()
    return 0


def run_file(path: str, arguments: list[str]) -> int:
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read()
    except OSError as error:
        sys.stderr.write(f"morvel: cannot read {path}: {error.strerror or error}\n")
        return 2
    except UnicodeDecodeError as error:
        sys.stderr.write(f"morvel: {path} is not UTF-8 text: {error.reason}\n")
        return 2
    return run_source(text, path, arguments)
