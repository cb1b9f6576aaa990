"""Running a program on the tree-walking executor (`morvel -x ast`): the engine's front end
parses and converts it, and a Registry walks the resulting node objects in a Context whose
globals hold the same builtins the VM's programs see."""

from __future__ import annotations

from morvel import _zolt
from morvel.context import Context
from morvel.semantic.opcode import OpCode
from morvel.tree_import import TreeImport

# The host package's error classes stand for the language's builtin kinds in reports.
_KIND_OF = {
    "MorvelRuntimeError": "RuntimeError",
    "MorvelPatternError": "RuntimeError",
    "MorvelArityError": "RuntimeError",
    "MorvelTypeError": "TypeError",
    "MorvelNameError": "NameError",
}


def builtin_globals(path: str | None = None) -> dict:
    """The names a program starts with, as the VM's standalone host gives them (META knows the
    program's file)."""
    names: dict = {}
    pipeline = _zolt.Pipeline()
    if path is not None:
        pipeline.set_source_path(path)
    pipeline.execute("None")  # the host and its builtins are made by the first run
    pipeline.export_globals(names)
    return names


class TreeProgram:
    """A program parsed once, with its own context and executor."""

    def __init__(self, text: str, path: str | None = None):
        self.text = text
        pipeline = _zolt.Pipeline()
        if path is not None:
            pipeline.set_source_path(path)
        pipeline.prepare(text)
        self.statements = pipeline.prepared_ir_to_op()
        self.context = Context()
        self.context.globals.update(builtin_globals(path))
        # Modules load on this executor too, into this program's globals.
        self.context.globals["import"] = TreeImport(self.context, path)
        # ND recursions memoize by default, as the VM's host does.
        self.context.nd_memoize = True
        self.registry = _zolt.Registry(self.context)
        self.registry.internals[OpCode.OP_LAMBDA] = self.registry._lambda
        self.registry.internals[OpCode.PRAGMA] = self._pragma
        _zolt.set_global_registry(self.registry)

    def _pragma(self, name, value=None, *rest):
        """A pragma statement: `tco` switches tail calls; the others steer the bytecode compiler
        and mean nothing to this executor."""
        if name == "tco":
            self.context.tco_enabled = bool(value)
        return None

    def run(self):
        """Runs every statement in order; the value of the last one is the result."""
        result = None
        for statement in self.statements:
            self.current = statement
            result = self.registry.exec_stmt(statement)
        return result

    def report(self, error: BaseException) -> str:
        """The uncaught error as the VM reports one: kind and message, then the failing line."""
        kind = _KIND_OF.get(type(error).__name__, type(error).__name__)
        message = getattr(error, "sentence", None) or str(error)
        if isinstance(error, KeyError) and error.args:
            message = repr(error.args[0])
        first = f"{kind}: {message}" if message else kind
        position = self.registry.take_error_byte()
        if position < 0:
            # No node inside the statement knew its place: the statement's own start, as the VM
            # reports a failure of a node without a position.
            statement = getattr(self, "current", None)
            if getattr(statement, "end_byte", 0) > 0:
                position = statement.start_byte
        if position < 0:
            return first
        data = self.text.encode()
        start = data.rfind(b"\n", 0, position) + 1
        end = data.find(b"\n", position)
        line_text = data[start:end if end >= 0 else len(data)].decode(errors="replace")
        line = data.count(b"\n", 0, position) + 1
        column = len(data[start:position].decode(errors="replace"))
        gutter = " " * len(str(line))
        return f"{first}\n  {line} | {line_text}\n  {gutter} | {' ' * column}^"
