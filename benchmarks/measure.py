"""What the benchmark scripts share: the commands of the three engines (the installed `morvel`
program, this CPython and Lua 5.4), one process run measured from outside (wall time, peak
resident memory from the rusage `os.wait4` returns, exit status, last line of output) and a
description of the machine for the record. Only the standard library: the scripts run before
anything else is installed."""

from __future__ import annotations

import dataclasses
import datetime
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import threading
import time


@dataclasses.dataclass
class Run:
    seconds: float
    peak_kb: int
    exit_code: int
    last_line: str
    error: str
    timed_out: bool = False


def engine_commands() -> dict[str, list[str] | None]:
    """The command that runs a file for each engine, or None where the engine is missing."""
    morvel = pathlib.Path(sys.executable).with_name("morvel")
    # A venv's interpreter is a link to the real one: run that, as a user's python3.13 would.
    python = getattr(sys, "_base_executable", None) or sys.executable
    lua = shutil.which("lua5.4")
    return {
        "morvel": [str(morvel)] if morvel.exists() else None,
        "python": [python],
        "lua": [lua] if lua else None,
    }


def run_process(command: list[str], timeout: float | None = None, env: dict | None = None) -> Run:
    """Runs one process to its end; a process still running after `timeout` seconds is killed."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, env=env)
        killed = threading.Event()

        def kill():
            killed.set()
            process.kill()

        timer = threading.Timer(timeout, kill) if timeout else None
        if timer:
            timer.start()
        out = process.stdout.read()
        process.stdout.close()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        if timer:
            timer.cancel()
        # wait4 reaped the child: tell Popen, so that it does not wait for it again.
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        error_lines = err.read().decode("utf-8", "replace").strip().splitlines()
    lines = out.decode("utf-8", "replace").strip().splitlines()
    # Linux gives ru_maxrss in kilobytes.
    return Run(seconds, usage.ru_maxrss, process.returncode, lines[-1] if lines else "",
               first_error_line(error_lines), killed.is_set())


def first_error_line(lines: list[str]) -> str:
    """The line of an error report that names the error: the last line of a Python traceback,
    the first line of any other report."""
    if not lines:
        return ""
    if lines[0].startswith("Traceback"):
        return lines[-1]
    return lines[0]


def machine() -> dict:
    model = platform.machine()
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpu": model,
        "cores": os.cpu_count(),
        "load_average": [round(x, 1) for x in os.getloadavg()],
        "python": platform.python_version(),
    }


def describe(info: dict) -> str:
    return (f"{info['date']}, {info['cpu']}, {info['cores']} cores, load average "
            f"{' '.join(map(str, info['load_average']))}")
