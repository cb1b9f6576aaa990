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


class MorvelNameError(MorvelError, NameError):
    """A name that is bound nowhere; `suggestions` are close names, best first. Its message is
    the name, as a program that catches a NameError sees it; `sentence` is the report's text."""

    def __init__(self, name, suggestions=None):
        super().__init__(name)
        self.name = name
        self.suggestions = list(suggestions or [])

    @property
    def sentence(self):
        text = f"name '{self.name}' is not defined"
        if self.suggestions:
            text += f". Did you mean '{self.suggestions[0]}'?"
        return text


class MorvelRuntimeError(MorvelError, RuntimeError):
    """A failure of the program at run time (an unmatched `match`, `raise`)."""


class MorvelTypeError(MorvelError, TypeError):
    """A value of the wrong kind for an operation of the language."""


__all__ = [
    "MorvelError",
    "MorvelNameError",
    "MorvelPragmaError",
    "MorvelRuntimeError",
    "MorvelTypeError",
    "MorvelWeirdError",
]
