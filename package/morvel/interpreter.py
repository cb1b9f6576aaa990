"""The interpreter object: a program of the language parsed once and run on a pipeline."""

from __future__ import annotations

from morvel import _zolt
from morvel.pragmas import ProgramPragmas


class Morvel:
    """Parses with `parse(text)` and runs the parsed program with `execute()`.

    The globals live in one engine pipeline for the object's whole life, so a second program
    sees what the first one defined. Each program's own pragmas take effect when it runs, and
    its builtin `morvel` reports them.
    """

    def __init__(self, source_path: str | None = None):
        self.pipeline = _zolt.Pipeline()
        if source_path is not None:
            self.pipeline.set_source_path(source_path)
        self._parsed_pragmas = ProgramPragmas()

    def parse(self, text: str) -> None:
        self.pipeline.prepare(text)
        statements = self.pipeline.prepared_ir_to_op() if "pragma" in text else ()
        self._parsed_pragmas = ProgramPragmas.of_statements(statements, text)

    def execute(self):
        self.use_pragmas(self._parsed_pragmas)
        return self.pipeline.execute_prepared()

    def run(self, text: str):
        self.use_pragmas(ProgramPragmas.of_source(self.pipeline, text))
        return self.pipeline.execute(text)

    def use_pragmas(self, pragmas: ProgramPragmas) -> None:
        """Hands a program's pragma settings to the pipeline and installs its `morvel`."""
        self.pipeline.set_global("morvel", pragmas.runtime())
        pragmas.apply_to_pipeline(self.pipeline)
