"""The command-line program ``morvel``.

`morvel FILE [args]` is by far its most common use, so that form is recognised directly and
argparse, with the modules it pulls in (re, enum, gettext, shutil and the compression modules),
is imported only when an option, `--` or a missing program has to be understood.
"""

from __future__ import annotations

import os
import sys

from morvel._version import __version__


def plain_run(argv: list[str]) -> tuple[str, list[str]] | None:
    """The program and its arguments when `argv` is the plain form `FILE [args]` and argparse
    would read it the same way: the first word is no option and no later word is `--` (which
    argparse drops from the arguments). None when the parser has to decide."""
    if not argv or argv[0].startswith("-") or "--" in argv:
        return None
    return argv[0], list(argv[1:])


def build_parser() -> argparse.ArgumentParser:
    import argparse

    parser = argparse.ArgumentParser(prog="morvel", description="Run programs of the morvel language.")
    parser.add_argument("--version", action="version", version=f"morvel {__version__}")
    parser.add_argument("--modules", action="store_true",
                        help="import the engine, shell and plugin modules and list what they contain")
    parser.add_argument("-x", "--executor", choices=("vm", "ast"), default=None,
                        help="run on the bytecode VM (vm, the default) or the tree-walking executor (ast); "
                             "MORVEL_EXECUTOR gives the default")
    parser.add_argument("--debug", action="store_true",
                        help="run the program under the console debugger (commands on standard input)")
    parser.add_argument("-b", "--break", dest="breakpoints", metavar="LINE", type=int, action="append", default=[],
                        help="with --debug: stop at this line (repeatable)")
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
    if argv is None:
        argv = sys.argv[1:]
    if argv == ["worker"]:
        # A process of the engine's native worker pool: it speaks the pool's protocol on its
        # standard input and output until the host shuts it down.
        from morvel import _zolt

        try:
            return _zolt.run_worker()
        except KeyboardInterrupt:
            return 130
    plain = plain_run(argv)
    if plain is not None:
        program, arguments = plain
        executor_option = None
    else:
        args = build_parser().parse_args(argv)
        if args.modules:
            describe_modules()
            return 0
        if args.program is None:
            build_parser().print_usage(sys.stderr)
            sys.stderr.write("morvel: give a program to run, for example: morvel hello.mrv\n")
            return 2
        program, arguments, executor_option = args.program, args.arguments, args.executor
        if args.debug:
            from morvel.debug_runner import debug_file

            # `-b LINE` may also follow the program's name.
            breakpoints = list(args.breakpoints)
            while len(arguments) >= 2 and arguments[0] in ("-b", "--break") and arguments[1].isdigit():
                breakpoints.append(int(arguments[1]))
                arguments = arguments[2:]
            return debug_file(program, arguments, breakpoints)
    from morvel.runner import EXECUTORS, report_interrupt, run_file

    executor = executor_option or os.environ.get("MORVEL_EXECUTOR") or "vm"
    if executor not in EXECUTORS:
        sys.stderr.write(f"morvel: unknown executor '{executor}' in MORVEL_EXECUTOR (choose vm or ast)\n")
        return 2
    try:
        return run_file(program, arguments, executor)
    except KeyboardInterrupt:
        # Ctrl-C outside the program's run (while the engine starts or the file is read).
        return report_interrupt()
