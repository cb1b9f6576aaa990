"""Running a program on the tree-walking executor (`morvel -x ast`): the engine's front end
parses and converts it, and a Registry walks the resulting node objects in a Context whose
globals hold the same builtins the VM's programs see."""

from __future__ import annotations

from morvel import _zolt
from morvel.context import Context
from morvel.pragmas import ProgramPragmas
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

    def __init__(self, text: str, path: str | None = None, settings=None):
        self.text = text
        self.path = path
        # A tco setting from the environment or the command line outranks the program's pragmas.
        self.tco_override = settings.tco_override if settings is not None else None
        pipeline = _zolt.Pipeline()
        if path is not None:
            pipeline.set_source_path(path)
        if settings is not None:
            settings.apply_to_pipeline(pipeline)
        pipeline.prepare(text)
        self.statements = pipeline.prepared_ir_to_op()
        self.context = Context()
        # An error's trail names contexts; this is how its report finds their programs.
        self.context._program_source = (text, path)
        self.context.globals.update(builtin_globals(path))
        # Modules load on this executor too, into this program's globals.
        self.context.globals["import"] = TreeImport(self.context, path)
        # ND recursions memoize by default, as the VM's host does.
        self.context.nd_memoize = True
        if settings is not None:
            self.context.tco_enabled = settings.tco_default
        # The program's own pragmas, read before it runs as the VM's analysis reads them; a tco
        # setting from the environment or the command line still outranks them.
        self.pragmas = ProgramPragmas.of_statements(self.statements, text)
        self.pragmas.apply_to_context(self.context)
        if self.tco_override is not None:
            self.context.tco_enabled = self.tco_override
        runtime = self.pragmas.runtime()
        runtime._set_context(self.context)
        self.context.globals["morvel"] = runtime
        self.registry = _zolt.Registry(self.context)
        self.registry.internals[OpCode.OP_LAMBDA] = self.registry._lambda
        self.registry.internals[OpCode.PRAGMA] = self._pragma
        _zolt.set_global_registry(self.registry)

    def _pragma(self, name, value=None, *rest):
        """A pragma statement: `tco` switches tail calls; the others steer the bytecode compiler
        and mean nothing to this executor."""
        if name == "tco" and self.tco_override is None:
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
        """The uncaught error as the VM reports one: kind and message, then the failing line; an
        error that came out of imported modules shows each program's line, innermost first,
        each headed by its file, line and column."""
        kind = _KIND_OF.get(type(error).__name__, type(error).__name__)
        message = getattr(error, "sentence", None) or str(error)
        if isinstance(error, KeyError) and error.args:
            message = repr(error.args[0])
        first = f"{kind}: {message}" if message else kind
        places = [place for place in _trail_places(error, self.context) if place]
        position = self.registry.take_error_byte()
        if position < 0:
            # No node inside the statement knew its place: the statement's own start, as the VM
            # reports a failure of a node without a position.
            statement = getattr(self, "current", None)
            if getattr(statement, "end_byte", 0) > 0:
                position = statement.start_byte
        if position >= 0:
            places.append(_place(self.text, self.path, position))
        if len(places) == 1:
            return f"{first}\n{places[0][1]}"
        return first + "".join(f"\n  --> {header}\n{snippet}" for header, snippet in places)


def _place(text: str, path: str | None, position: int) -> tuple[str, str]:
    """("file:line:column", the numbered line with a caret under the byte at `position`)."""
    data = text.encode()
    position = min(position, len(data))
    start = data.rfind(b"\n", 0, position) + 1
    end = data.find(b"\n", position)
    line_text = data[start:end if end >= 0 else len(data)].decode(errors="replace")
    line = data.count(b"\n", 0, position) + 1
    column = len(data[start:position].decode(errors="replace"))
    gutter = " " * len(str(line))
    snippet = f"  {line} | {line_text}\n  {gutter} | {' ' * column}^"
    return f"{path or '<input>'}:{line}:{column + 1}", snippet


def _trail_places(error: BaseException, main_context) -> list:
    """The places in other programs that the error passed through, innermost first: the
    executors leave (context, start byte) pairs on the error as it unwinds through them."""
    places = []
    for entry in getattr(error, "__morvel_trail__", None) or ():
        if not (isinstance(entry, tuple) and len(entry) == 2) or entry[0] is main_context:
            continue
        source = getattr(entry[0], "_program_source", None)
        if isinstance(source, tuple) and len(source) == 2 and isinstance(entry[1], int):
            places.append(_place(source[0], source[1], entry[1]))
    return places
