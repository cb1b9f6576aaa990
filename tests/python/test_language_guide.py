"""Runs every example of the language guide through the `morvel` program and through a Pipeline
in this process, and compares what it prints with what the guide says it prints."""

import contextlib
import io
import subprocess

import pytest

import language_guide
from morvel.runner import run_source
from test_programs import MORVEL_PROGRAM

GUIDE = language_guide.read_guide()
EXAMPLES = GUIDE.examples
IDS = [f"line{e.line}" for e in EXAMPLES]


@pytest.fixture
def example_dir(tmp_path):
    for name, text in GUIDE.modules.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    return tmp_path


@pytest.mark.parametrize("example", EXAMPLES, ids=IDS)
def test_example_through_the_morvel_program(example, example_dir):
    program = example_dir / "example.mrv"
    program.write_text(example.source, encoding="utf-8")
    result = subprocess.run([str(MORVEL_PROGRAM), str(program)], capture_output=True, text=True,
                            timeout=120, cwd=example_dir)
    problems = language_guide.mismatches(example, result.stdout, result.stderr, result.returncode)
    assert not problems, f"example at docs/LANGUAGE.md line {example.line}:\n" + "\n".join(problems)


@pytest.mark.parametrize("example", EXAMPLES, ids=IDS)
def test_example_through_a_pipeline(example, example_dir, monkeypatch):
    monkeypatch.chdir(example_dir)
    program = example_dir / "example.mrv"
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out):
        code = run_source(example.source, str(program), [], stderr=err)
    problems = language_guide.mismatches(example, out.getvalue(), err.getvalue(), code)
    assert not problems, f"example at docs/LANGUAGE.md line {example.line}:\n" + "\n".join(problems)


def test_guide_has_examples_with_outputs_errors_and_modules():
    assert len(EXAMPLES) >= 20
    assert sum(1 for e in EXAMPLES if e.error is not None) >= 3
    assert sum(1 for e in EXAMPLES if e.stdout) >= 15
    assert GUIDE.modules


def test_every_example_is_taken_with_its_expectations():
    text = (
        "Intro.\n\n"
        "```morvel\nprint(1)\n```\n\nOutput:\n\n```\n1\n```\n\n"
        "Text between.\n\n"
        "```morvel\nprint(2)\nboom\n```\n\nOutput:\n\n```\n2\n```\n\nError:\n\n```\nNameError: x\n```\n\n"
        "```morvel\n# file: lib.mrv\nv = 1\n```\n\n"
        "```morvel\nquiet = 1\n```\n\n"
        "```sh\nmorvel x.mrv\n```\n"
    )
    guide = language_guide.parse_guide(text)
    assert guide.examples == (
        language_guide.Example(line=3, source="print(1)\n", stdout="1\n"),
        language_guide.Example(line=15, source="print(2)\nboom\n", stdout="2\n", error="NameError: x"),
        language_guide.Example(line=37, source="quiet = 1\n"),
    )
    assert guide.modules == {"lib.mrv": "# file: lib.mrv\nv = 1\n"}


@pytest.mark.parametrize("text, complaint", [
    ("```morvel\nx\n```\nOutput:\ntext\n```\n1\n```\n", "must be followed by a plain fenced block"),
    ("Output:\n```\n1\n```\n", "follows no example"),
    ("```morvel\nx\n```\nOutput:\n```\n1\n```\nOutput:\n```\n1\n```\n", "a second 'Output:'"),
    ("```morvel\nx\n```\nError:\n```\na\nb\n```\n", "exactly one line"),
    ("```morvel\nx\n```\nOutput:\n", "has no block"),
    ("```morvel\nx\n", "never closed"),
])
def test_malformed_guide_is_refused(text, complaint):
    with pytest.raises(ValueError, match=complaint):
        language_guide.parse_guide(text)


def test_checker_reports_each_kind_of_difference():
    quiet = language_guide.Example(line=1, source="")
    failing = language_guide.Example(line=1, source="", stdout="a\n", error="KeyError: 'k'")
    assert language_guide.mismatches(quiet, "", "", 0) == []
    assert language_guide.mismatches(failing, "a\n", "KeyError: 'k'\n1 | x\n", 1) == []
    assert len(language_guide.mismatches(quiet, "x\n", "oops\n", 1)) == 3
    problems = language_guide.mismatches(failing, "a\n", "RuntimeError: KeyError: 'k'\n", 1)
    assert len(problems) == 1 and "first error line differs" in problems[0]
