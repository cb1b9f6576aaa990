"""The morvel scripting language.

The engine lives in the extension module ``morvel._zolt``; this package holds the Python side
that drives it: the command-line program, the exception classes and the glue the engine calls.
"""

from morvel._version import __version__

__all__ = ["__version__"]


def __getattr__(name):
    # `Morvel` loads the engine, so it is imported when first asked for, not with the package.
    if name == "Morvel":
        from morvel.interpreter import Morvel

        return Morvel
    raise AttributeError(f"module 'morvel' has no attribute '{name}'")
