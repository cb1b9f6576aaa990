"""The command-line program ``morvel``.

`morvel FILE [args]` is by far its most common use, so that form is recognised directly and
argparse, with the modules it pulls in (re, enum, gettext, shutil and the compression modules),
is imported only when an option, `--` or a missing program has to be understood.
"""

from __future__ import annotations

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
    parser.add_argument("-o", "--optimize", action="append", default=None, metavar="ITEM",
                        help="an optimisation item: tco[:on|off], jit[:on|off], level:<0-3|none|low|medium|high>, "
                             "memory:<MB>; repeat the option for several (MORVEL_OPTIMIZE takes them "
                             "comma-separated)")
    parser.add_argument("--theme", choices=("auto", "dark", "light"), default=None, help="colour theme of the output")
    parser.add_argument("--no-color", action="store_true", help="no colour in the output")
    parser.add_argument("--no-cache", action="store_true", help="switch caching off")
    parser.add_argument("--indent-size", type=int, default=None, help="formatter: spaces per indentation level")
    parser.add_argument("--line-length", type=int, default=None, help="formatter: target line width")
    parser.add_argument("--align", action=argparse.BooleanOptionalAction, default=None,
                        help="formatter: align columns")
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
    from morvel.run_config import CommandLineOptions

    plain = plain_run(argv)
    if plain is not None:
        program, arguments = plain
        options = CommandLineOptions()
    else:
        args = build_parser().parse_args(argv)
        if args.modules:
            describe_modules()
            return 0
        if args.program is None:
            build_parser().print_usage(sys.stderr)
            sys.stderr.write("morvel: give a program to run, for example: morvel hello.mrv\n")
            return 2
        program, arguments = args.program, args.arguments
        if args.debug:
            from morvel.debug_runner import debug_file

            # `-b LINE` may also follow the program's name.
            breakpoints = list(args.breakpoints)
            while len(arguments) >= 2 and arguments[0] in ("-b", "--break") and arguments[1].isdigit():
                breakpoints.append(int(arguments[1]))
                arguments = arguments[2:]
            return debug_file(program, arguments, breakpoints)
        options = CommandLineOptions.from_arguments(args)
    from morvel.run_config import ConfigError, load_config, run_settings
    from morvel.runner import report_interrupt, run_file

    try:
        settings = run_settings(load_config(options))
    except ConfigError as error:
        sys.stderr.write(f"morvel: {error}\n")
        return 2
    try:
        return run_file(program, arguments, settings=settings)
    except KeyboardInterrupt:
        # Ctrl-C outside the program's run (while the engine starts or the file is read).
        return report_interrupt()
