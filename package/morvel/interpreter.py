"""The interpreter object: a program of the language parsed once and run on a pipeline."""

from __future__ import annotations

from morvel import _zolt
from morvel.pragmas import ProgramPragmas


class Morvel:
    """Parses with `parse(text)` and runs the parsed program with `execute()`.

    The globals live in one engine pipeline for the object's whole life, so a second program
    sees what the first one defined. With `vm_mode` "on", or once its `context` has been used,
    `execute()` runs the parsed program (`code`) on a VM whose names are the context's
    `globals` instead: the road of the debugger and of the expressions it evaluates. Each
    program's own pragmas take effect when it runs, and its builtin `morvel` reports them.
    """

    def __init__(self, source_path: str | None = None):
        self.pipeline = _zolt.Pipeline()
        self.source_path = source_path
        if source_path is not None:
            self.pipeline.set_source_path(source_path)
        self.vm_mode = "auto"
        self.code = None
        self._context = None
        self._registry = None
        self._parsed_pragmas = ProgramPragmas()

    @property
    def context(self):
        if self._context is None:
            from morvel.context import Context
            from morvel.tree_import import ContextImport
            from morvel.tree_runner import builtin_globals

            context = Context()
            context.globals.update(builtin_globals(self.source_path))
            # The standalone host's import binds into that host's globals, gone with the pipeline
            # that made them; on a context, names are bound into the context's.
            context.globals["import"] = ContextImport(context, self.source_path)
            self._context = context
        return self._context

    @property
    def registry(self):
        if self._registry is None:
            self._registry = _zolt.Registry(self.context)
            self.context._registry = self._registry
        return self._registry

    def parse(self, text: str) -> None:
        self.pipeline.prepare(text)
        self.code = self.pipeline.prepared_ir_to_op()
        self._parsed_pragmas = ProgramPragmas.of_statements(self.code if "pragma" in text else (), text)

    def execute(self):
        if self.vm_mode == "on" or self._context is not None:
            from morvel.vm.executor import VMExecutor

            return VMExecutor(self.registry, self.context).execute(self.code)
        self.use_pragmas(self._parsed_pragmas)
        return self.pipeline.execute_prepared()

    def run(self, text: str):
        self.use_pragmas(ProgramPragmas.of_source(self.pipeline, text))
        return self.pipeline.execute(text)

    def use_pragmas(self, pragmas: ProgramPragmas) -> None:
        """Hands a program's pragma settings to the pipeline and installs its `morvel`."""
        self.pipeline.set_global("morvel", pragmas.runtime())
        pragmas.apply_to_pipeline(self.pipeline)
