"""The command-line program ``morvel``."""

from __future__ import annotations

import argparse
import sys

from morvel._version import __version__


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="morvel", description="Run programs of the morvel language.")
    parser.add_argument("--version", action="version", version=f"morvel {__version__}")
    parser.add_argument("--modules", action="store_true",
                        help="import the engine, shell and plugin modules and list what they contain")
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
    build_parser().print_usage(sys.stderr)
    sys.stderr.write("morvel: running programs is not available yet; try --modules\n")
    return 2
