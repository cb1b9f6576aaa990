"""A program's pragmas: the top-level pragma statements of a program as the engine's `Pragma`
records, applied in order to a `PragmaContext` before the program runs, and the settings of
that context handed to the executor that runs it.

The analysis has already refused unknown directives and malformed values of the kinds it
checks; what it lets through (an unknown inline hint, say) is refused here by the context.
Only the settings a program chose are handed on, so an executor keeps its own defaults for
the rest (the VM's host memoizes ND recursions unless told otherwise).
"""

from __future__ import annotations

from morvel import _zolt
from morvel.exc import MorvelPragmaError


def _literal(value):
    """A pragma argument as the record holds it: literals as they are, anything else as None."""
    return value if isinstance(value, (bool, int, float, str)) else None


def _line_of(encoded: bytes, start_byte: int) -> int | None:
    if not encoded or start_byte < 0:
        return None
    return encoded[:start_byte].count(b"\n") + 1


def pragma_records(statements, text: str = "") -> list:
    """The `Pragma` records of the pragma statements among `statements` (operation nodes of a
    program's top level), in program order."""
    # Imported here: the operator codes are an enum, which a program without pragmas never needs.
    from morvel.semantic.opcode import OpCode

    kinds = dict(zip(_zolt.pragma_directives(), _zolt.PragmaType.all_variants()))
    encoded = text.encode("utf-8")
    records = []
    for statement in statements:
        if not isinstance(statement, _zolt.Op) or statement.ident != OpCode.PRAGMA:
            continue
        args = list(statement.args)
        if len(args) < 2 or not isinstance(args[0], str):
            continue
        directive = args[0]
        kind = kinds.get(directive.lower(), _zolt.PragmaType.Unknown)
        options = {name: _literal(value) for name, value in dict(statement.kwargs or {}).items()}
        records.append(_zolt.Pragma(kind, directive, _literal(args[1]), options,
                                    _line_of(encoded, statement.start_byte)))
    return records


class ProgramPragmas:
    """The pragma context of one program run and which kinds the program set."""

    def __init__(self, records=()):
        self.context = _zolt.PragmaContext()
        self._chosen: set[int] = set()
        self._records = list(records)
        for record in self._records:
            self.context.add(record)
            self._chosen.add(int(record.type))

    @classmethod
    def of_statements(cls, statements, text: str = "") -> "ProgramPragmas":
        return cls(pragma_records(statements, text))

    @classmethod
    def of_source(cls, pipeline, text: str) -> "ProgramPragmas":
        """The pragmas of a program text, read through `pipeline`'s front end. A text that does
        not get through the front end has none here: running it reports why."""
        if "pragma" not in text:
            return cls()
        try:
            pipeline.prepare(text)
        except (RuntimeError, SyntaxError):
            return cls()
        return cls.of_statements(pipeline.prepared_ir_to_op(), text)

    def chose(self, kind) -> bool:
        return int(kind) in self._chosen

    def runtime(self):
        """The `morvel` builtin of the program: it reports this context's settings, or the
        runtime's own defaults for a program without pragmas."""
        return _zolt.MorvelRuntime(self.context if self._records else None)

    def apply_to_pipeline(self, pipeline) -> None:
        """The settings the VM's host and the VM take from a program: ND mode and memoization,
        and the JIT switch."""
        kinds = _zolt.PragmaType
        if self.chose(kinds.NdMode):
            pipeline.set_nd_mode(self.context.nd_mode)
        if self.chose(kinds.NdMemoize):
            pipeline.set_nd_memoize(self.context.nd_memoize)
        if self.chose(kinds.Jit):
            pipeline.set_jit_enabled(self.context.jit_enabled)

    def apply_to_context(self, context) -> None:
        """The settings the tree-walking executor reads from its execution context."""
        kinds = _zolt.PragmaType
        fields = (
            (kinds.Tco, ("tco_enabled",)),
            (kinds.Jit, ("jit_enabled", "jit_all")),
            (kinds.NdMode, ("nd_mode",)),
            (kinds.NdWorkers, ("nd_workers",)),
            (kinds.NdMemoize, ("nd_memoize",)),
            (kinds.NdBatchSize, ("nd_batch_size",)),
        )
        for kind, names in fields:
            if self.chose(kind):
                for name in names:
                    setattr(context, name, getattr(self.context, name))


# What a pragma the context refuses raises: its own error, or the built-in kinds of a value of
# the wrong type and an unknown ND mode.
REFUSALS = (MorvelPragmaError, TypeError, ValueError)


def report(error: BaseException) -> str:
    """The line a refused pragma ends a program with."""
    return f"{type(error).__name__}: {error}"
