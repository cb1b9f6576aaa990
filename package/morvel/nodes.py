"""Node classes the engine builds when it turns a program tree into Python objects, and the
signals the tree-walking executor's `return`, `break` and `continue` travel as.

`Op`, `Ref`, `TailCall` and the pattern classes are the engine's own classes. `Broadcast` is a
plain holder here; its constructor arguments are the ones the engine passes.
"""

from morvel._zolt import (
    Op,
    PatternEnum,
    PatternLiteral,
    PatternOr,
    PatternStruct,
    PatternTuple,
    PatternVar,
    PatternWildcard,
    Ref,
    TailCall,
)

__all__ = [
    "BreakLoop",
    "Broadcast",
    "ContinueLoop",
    "Op",
    "PatternEnum",
    "PatternLiteral",
    "PatternOr",
    "PatternStruct",
    "PatternTuple",
    "PatternVar",
    "PatternWildcard",
    "Ref",
    "ReturnValue",
    "TailCall",
]


class ReturnValue(Exception):
    """A `return` leaving a function body; the call loop reads `value`."""

    def __init__(self, value=None):
        super().__init__(value)
        self.value = value


class BreakLoop(Exception):
    """A `break` on its way to the nearest enclosing loop."""


class ContinueLoop(Exception):
    """A `continue` on its way to the nearest enclosing loop."""


class _Holder:
    """Equality, hashing and text by the class and its fields (in `__slots__` order)."""

    __slots__ = ()

    def _fields(self):
        return tuple(getattr(self, name) for name in self.__slots__)

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self):
        return hash((type(self).__name__, self._fields()))

    def __repr__(self):
        parts = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"{type(self).__name__}({parts})"


class Broadcast(_Holder):
    """An operator applied across a collection; `is_filter` marks a filtering broadcast.

    `broadcast_type` names the kind ("Binary", "Unary", "If", "Lambda", "NDMap" or
    "NDRecursion"); the engine sets it on the objects it makes, so that they convert back to
    the same broadcast. Left out, it follows `is_filter`.
    """

    __slots__ = ("target", "operator", "operand", "is_filter", "broadcast_type")

    def __init__(self, target, operator, operand, is_filter, broadcast_type=None):
        self.target = target
        self.operator = operator
        self.operand = operand
        self.is_filter = is_filter
        if broadcast_type is None:
            broadcast_type = "If" if is_filter is True else "Binary"
        self.broadcast_type = broadcast_type

    @property
    def is_if(self):
        """The filter flag under the name of the syntax it comes from (`xs.[if ...]`)."""
        return self.is_filter
