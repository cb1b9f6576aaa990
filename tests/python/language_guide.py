"""Reads the examples out of the language guide (docs/LANGUAGE.md).

Every fenced block marked `morvel` is an example. The paragraph `Output:` followed by a fenced
block right after it gives the exact standard output; the paragraph `Error:` followed by a fenced
block gives the first line of the uncaught error's report (the program then exits with status 1).
An example with neither must run cleanly and print nothing. An example whose first line is
`# file: NAME.mrv` is a module: it is not run but saved beside every example, so others can
import it.
"""

from __future__ import annotations

import dataclasses
import pathlib
import re

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "LANGUAGE.md"

_FENCE = re.compile(r"^```(\S*)\s*$")
_MODULE_LINE = re.compile(r"^# file: (\w+\.mrv)\s*$")
_LABELS = {"Output:": "stdout", "Error:": "error"}


@dataclasses.dataclass(frozen=True)
class Example:
    line: int  # 1-based line of the opening fence
    source: str
    stdout: str = ""
    error: str | None = None  # first line of the error report, None when it must run cleanly


@dataclasses.dataclass(frozen=True)
class Guide:
    examples: tuple[Example, ...]
    modules: dict[str, str]


def _blocks(lines: list[str]):
    """Yields (kind, info, opening line number, body) for fenced blocks and the labelled
    paragraphs between them; kind is "fence" or "label"."""
    i = 0
    while i < len(lines):
        match = _FENCE.match(lines[i])
        if match:
            start = i
            i += 1
            body = []
            while i < len(lines) and lines[i].rstrip() != "```":
                body.append(lines[i])
                i += 1
            if i == len(lines):
                raise ValueError(f"line {start + 1}: fenced block never closed")
            yield "fence", match.group(1), start + 1, "".join(line + "\n" for line in body)
        elif lines[i].strip() in _LABELS:
            yield "label", lines[i].strip(), i + 1, ""
        elif lines[i].strip():
            yield "text", "", i + 1, ""
        i += 1


def parse_guide(text: str) -> Guide:
    examples: list[Example] = []
    modules: dict[str, str] = {}
    pending: dict | None = None  # the example whose expectations are being read
    expecting: str | None = None  # the label just read, waiting for its block
    for kind, info, line, body in _blocks(text.splitlines()):
        if expecting is not None:
            if kind != "fence" or info:
                raise ValueError(f"line {line}: '{expecting}' must be followed by a plain fenced block")
            if pending is None:
                raise ValueError(f"line {line}: '{expecting}' follows no example")
            field = _LABELS[expecting]
            if field in pending:
                raise ValueError(f"line {line}: a second '{expecting}' for the example at line {pending['line']}")
            if field == "error":
                if len(body.splitlines()) != 1:
                    raise ValueError(f"line {line}: an 'Error:' block holds exactly one line")
                body = body.rstrip("\n")
            pending[field] = body
            expecting = None
            continue
        if kind == "label":
            expecting = info
            continue
        if pending is not None:
            examples.append(Example(**pending))
            pending = None
        if kind == "fence" and info == "morvel":
            first = body.split("\n", 1)[0]
            module = _MODULE_LINE.match(first)
            if module:
                modules[module.group(1)] = body
            else:
                pending = {"line": line, "source": body}
    if expecting is not None:
        raise ValueError(f"'{expecting}' at the end of the guide has no block")
    if pending is not None:
        examples.append(Example(**pending))
    return Guide(tuple(examples), modules)


def read_guide(path: pathlib.Path = GUIDE) -> Guide:
    return parse_guide(path.read_text(encoding="utf-8"))


def mismatches(example: Example, stdout: str, stderr: str, code: int) -> list[str]:
    """What differs between a run of the example and what the guide says it does."""
    problems = []
    expected_code = 0 if example.error is None else 1
    if code != expected_code:
        problems.append(f"exit status {code}, expected {expected_code}; stderr:\n{stderr}")
    if stdout != example.stdout:
        problems.append(f"stdout differs:\n--- expected\n{example.stdout}--- got\n{stdout}")
    if example.error is not None:
        first = stderr.split("\n", 1)[0]
        if first != example.error:
            problems.append(f"first error line differs:\n--- expected\n{example.error}\n--- got\n{first}")
    elif stderr:
        problems.append(f"unexpected stderr:\n{stderr}")
    return problems
