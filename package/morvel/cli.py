"""The command-line program ``morvel``."""

from __future__ import annotations

import argparse
import os
import sys

from morvel._version import __version__


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="morvel", description="Run programs of the morvel language.")
    parser.add_argument("--version", action="version", version=f"morvel {__version__}")
    parser.add_argument("--modules", action="store_true",
                        help="import the engine, shell and plugin modules and list what they contain")
    parser.add_argument("-x", "--executor", choices=("vm", "ast"), default=None,
                        help="run on the bytecode VM (vm, the default) or the tree-walking executor (ast); "
                             "MORVEL_EXECUTOR gives the default")
    parser.add_argument("program", nargs="?", help="the .mrv program to run")
    parser.add_argument("arguments", nargs=argparse.REMAINDER, help="arguments handed to the program as argv")
    return parser


def describe_modules(out=sys.stdout) -> None:
    import importlib

    for name in ("morvel._zolt", "_repl", "morvel.morvel_io", "morvel.morvel_sys"):
        module = importlib.import_module(name)
        names = list(getattr(module, "__all__", []))
        out.write(f"{name} ({module.__file__.rsplit('/', 1)[-1]}): {len(names)} names\n")
        for attr in names:
            out.write(f"  {attr}: {type(getattr(module, attr)).__name__}\n")


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    if args.modules:
        describe_modules()
        return 0
    if args.program is None:
        build_parser().print_usage(sys.stderr)
        sys.stderr.write("morvel: give a program to run, for example: morvel hello.mrv\n")
        return 2
    from morvel.runner import EXECUTORS, report_interrupt, run_file

    executor = args.executor or os.environ.get("MORVEL_EXECUTOR") or "vm"
    if executor not in EXECUTORS:
        sys.stderr.write(f"morvel: unknown executor '{executor}' in MORVEL_EXECUTOR (choose vm or ast)\n")
        return 2
    try:
        return run_file(args.program, args.arguments, executor)
    except KeyboardInterrupt:
        # Ctrl-C outside the program's run (while the engine starts or the file is read).
        return report_interrupt()
