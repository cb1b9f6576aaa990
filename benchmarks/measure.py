"""What the benchmark scripts share: the commands of the three engines (the installed `morvel`
program, this CPython and Lua 5.4), one process run measured from outside (wall time, peak
resident memory from the rusage of `wait4`, exit status, last line of output) and a
description of the machine for the record. Only the standard library: the scripts run before
anything else is installed.

A child's ru_maxrss starts at the resident size of the process that forked it (Linux keeps the
high-water mark across exec, and a vfork child shares its parent's memory), so a child of this
script would never read below this script's own 16 MB. The program is therefore started by
GNU time (`/usr/bin/time`, a process of about 1.5 MB) which reads the rusage of its own
wait4; without it the figure is this script's wait4 and has that floor."""

from __future__ import annotations

import dataclasses
import datetime
import os
import pathlib
import platform
import shutil
import signal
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


GNU_TIME = pathlib.Path("/usr/bin/time")


def run_process(command: list[str], timeout: float | None = None, env: dict | None = None) -> Run:
    """Runs one process to its end; a process still running after `timeout` seconds is killed."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as peak:
        launcher = [str(GNU_TIME), "-o", peak.name, "-f", "%M"] if GNU_TIME.exists() else []
        start = time.perf_counter()
        process = subprocess.Popen([*launcher, *command], stdout=subprocess.PIPE, stderr=err, env=env,
                                   start_new_session=True)
        killed = threading.Event()

        def kill():
            killed.set()
            os.killpg(process.pid, signal.SIGKILL)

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
        # Linux gives ru_maxrss in kilobytes, and so does GNU time's %M (its last line).
        peak_kb = usage.ru_maxrss
        if launcher:
            measured = peak.read().split()
            if measured and measured[-1].isdigit():
                peak_kb = int(measured[-1])
    lines = out.decode("utf-8", "replace").strip().splitlines()
    return Run(seconds, peak_kb, process.returncode, lines[-1] if lines else "",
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


def best_time(run, repeat: int):
    """The least wall time of `repeat` calls of `run`, with the last call's value."""
    best, value = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        value = run()
        best = min(best, time.perf_counter() - start)
    return best, value
