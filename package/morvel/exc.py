"""Exception classes of the morvel host package.

The engine raises these by name (it imports this module at the time of the error), so the
class names are part of the interface.
"""


class MorvelError(Exception):
    """Base class of every error the host package raises."""


class MorvelPragmaError(MorvelError):
    """An invalid pragma value."""


class MorvelWeirdError(MorvelError):
    """An internal inconsistency of the engine or the host package."""


class MorvelTypeError(MorvelError, TypeError):
    """A value of the wrong kind for an operation, such as a function with the wrong number of
    parameters for an ND operator."""


__all__ = ["MorvelError", "MorvelPragmaError", "MorvelWeirdError", "MorvelTypeError"]
