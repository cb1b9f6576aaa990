"""The interpreter object: a program of the language parsed once and run on a pipeline."""

from __future__ import annotations

from morvel import _zolt


class Morvel:
    """Parses with `parse(text)` and runs the parsed program with `execute()`.

    The globals live in one engine pipeline for the object's whole life, so a second program
    sees what the first one defined.
    """

    def __init__(self, source_path: str | None = None):
        self.pipeline = _zolt.Pipeline()
        if source_path is not None:
            self.pipeline.set_source_path(source_path)

    def parse(self, text: str) -> None:
        self.pipeline.prepare(text)

    def execute(self):
        return self.pipeline.execute_prepared()

    def run(self, text: str):
        return self.pipeline.execute(text)
