"""Node classes the engine builds when it turns a program tree into Python objects.

`Op` and `Ref` are the engine's own classes. The pattern classes and `Broadcast` are plain
holders here; their constructor arguments are the ones the engine passes.
"""

from morvel._zolt import Op, Ref

__all__ = [
    "Broadcast",
    "Op",
    "PatternEnum",
    "PatternLiteral",
    "PatternOr",
    "PatternStruct",
    "PatternTuple",
    "PatternVar",
    "PatternWildcard",
    "Ref",
]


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


class PatternWildcard(_Holder):
    """Matches anything without capturing."""

    __slots__ = ()


class PatternLiteral(_Holder):
    """Matches a value equal to `value`."""

    __slots__ = ("value",)

    def __init__(self, value=None):
        self.value = value


class PatternVar(_Holder):
    """Captures the subject into the variable `name`."""

    __slots__ = ("name",)

    def __init__(self, name=""):
        self.name = name


class PatternOr(_Holder):
    """Matches when one of `patterns` matches, tried in order."""

    __slots__ = ("patterns",)

    def __init__(self, patterns=None):
        self.patterns = patterns


class PatternTuple(_Holder):
    """Matches a sequence element by element."""

    __slots__ = ("patterns",)

    def __init__(self, patterns=None):
        self.patterns = patterns


class PatternStruct(_Holder):
    """Matches a struct (or the union variant `variant`) and binds its `fields`."""

    __slots__ = ("name", "fields", "variant")

    def __init__(self, name="", fields=None, variant=None):
        self.name = name
        self.fields = fields
        self.variant = variant


class PatternEnum(_Holder):
    """Matches one variant of an enum."""

    __slots__ = ("enum_name", "variant_name")

    def __init__(self, enum_name="", variant_name=""):
        self.enum_name = enum_name
        self.variant_name = variant_name


class Broadcast(_Holder):
    """An operator applied across a collection; `is_if` marks a filtering broadcast."""

    __slots__ = ("target", "operator", "operand", "is_if")

    def __init__(self, target, operator, operand, is_if):
        self.target = target
        self.operator = operator
        self.operand = operand
        self.is_if = is_if
