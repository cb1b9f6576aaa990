"""The morvel scripting language.

The engine lives in the extension module ``morvel._zolt``; this package holds the Python side
that drives it: the command-line program, the exception classes and the glue the engine calls.
"""

from morvel._version import __version__

__all__ = ["__version__"]
