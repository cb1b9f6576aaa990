"""Runs every .mrv program fixture through the `morvel` program and through a Pipeline in this
process on the VM, and through the tree-walking executor, and compares the output of each with
the fixture's expectations (standard output and exit status for the tree-walking executor)."""

import contextlib
import dataclasses
import io
import os
import pathlib
import subprocess
import sys

import pytest

import mrv_fixtures
from morvel.runner import run_source
from sanitizer_run import UNDER_SANITIZERS

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")
FIXTURES = mrv_fixtures.discover()


@pytest.mark.parametrize("fixture", FIXTURES, ids=[f.id for f in FIXTURES])
def test_program_output(fixture, tmp_path):
    if "vm" not in fixture.executors:
        pytest.skip(fixture.executor_note)
    result = subprocess.run(
        [str(MORVEL_PROGRAM), str(fixture.source), *fixture.arguments(tmp_path)],
        capture_output=True, text=True, timeout=120, cwd=fixture.source.parent,
        input=fixture.stdin if fixture.stdin is not None else "",
    )
    problems = mrv_fixtures.mismatches(fixture, result.stdout, result.stderr, result.returncode)
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("fixture", FIXTURES, ids=[f.id for f in FIXTURES])
def test_program_output_through_a_pipeline(fixture, monkeypatch, tmp_path, request):
    if "vm" not in fixture.executors:
        pytest.skip(fixture.executor_note)
    if fixture.sets_process_mode:
        request.getfixturevalue("no_collection_beside_pool")
    monkeypatch.chdir(fixture.source.parent)
    monkeypatch.setattr(sys, "stdin", io.StringIO(fixture.stdin or ""))
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = run_source(fixture.source.read_text(encoding="utf-8"), str(fixture.source),
                          fixture.arguments(tmp_path), stderr=err)
    problems = mrv_fixtures.mismatches(fixture, out.getvalue(), err.getvalue(), code)
    assert not problems, "\n".join(problems)


# Fixtures whose error report differs on the tree-walking executor (their output and status
# still match), with the reason.
TREE_REPORT_DIFFERS = {
    "errors/break_outside_loop": "the VM's compiler refuses the program; the tree-walker meets the break when it runs",
}


@pytest.mark.parametrize("fixture", FIXTURES, ids=[f.id for f in FIXTURES])
def test_program_output_on_the_tree_walking_executor(fixture, monkeypatch, tmp_path, request):
    if "ast" not in fixture.executors:
        pytest.skip(fixture.executor_note)
    if fixture.sets_process_mode:
        request.getfixturevalue("no_collection_beside_pool")
    monkeypatch.chdir(fixture.source.parent)
    monkeypatch.setattr(sys, "stdin", io.StringIO(fixture.stdin or ""))
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = run_source(fixture.source.read_text(encoding="utf-8"), str(fixture.source),
                          fixture.tree_walker_arguments(tmp_path, UNDER_SANITIZERS), stderr=err, executor="ast")
    expected = fixture if fixture.id not in TREE_REPORT_DIFFERS else dataclasses.replace(fixture, expected_stderr_lines=())
    problems = mrv_fixtures.mismatches(expected, out.getvalue(), err.getvalue(), code)
    assert not problems, "\n".join(problems) + "\n" + err.getvalue()


def test_the_executor_option_chooses_the_executor(tmp_path):
    program = tmp_path / "p.mrv"
    # A while loop's value tells the executors apart.
    program.write_text("f = () => {\n  k = 0\n  while k < 2 { k = k + 1 }\n}\nprint(f())\n")
    outputs = {}
    for option in (["-x", "vm"], ["--executor", "ast"], []):
        result = subprocess.run([str(MORVEL_PROGRAM), *option, str(program)], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        outputs[" ".join(option)] = result.stdout
    assert outputs["-x vm"] == outputs[""] == "None\n"
    assert outputs["--executor ast"] == "2\n"
    env = {**os.environ, "MORVEL_EXECUTOR": "ast"}
    result = subprocess.run([str(MORVEL_PROGRAM), str(program)], capture_output=True, text=True, env=env)
    assert result.stdout == "2\n"
    env["MORVEL_EXECUTOR"] = "jit"
    result = subprocess.run([str(MORVEL_PROGRAM), str(program)], capture_output=True, text=True, env=env)
    assert result.returncode == 2 and "unknown executor 'jit'" in result.stderr


def test_fixture_checker_reports_each_kind_of_difference(tmp_path):
    program = tmp_path / "p.mrv"
    program.write_text("x\n")
    program.with_suffix(".out").write_text("1\n")
    program.with_suffix(".code").write_text("3\n")
    program.with_suffix(".stderr").write_text("first\nsecond\n")
    fixture = mrv_fixtures.load_fixture(program)
    assert mrv_fixtures.mismatches(fixture, "1\n", "first then second", 3) == []
    problems = mrv_fixtures.mismatches(fixture, "2\n", "second first", 0)
    assert len(problems) == 3
    assert "exit status 0, expected 3" in problems[0]
    assert "stdout differs" in problems[1]
    assert "'second'" in problems[2]


def test_fixture_without_expected_output_is_an_error(tmp_path):
    program = tmp_path / "lonely.mrv"
    program.write_text("x\n")
    with pytest.raises(FileNotFoundError, match="lonely.out"):
        mrv_fixtures.load_fixture(program)


def test_files_a_program_lists_as_its_modules_are_not_programs(tmp_path):
    (tmp_path / "main.mrv").write_text('import("helper")\n')
    (tmp_path / "main.out").write_text("")
    (tmp_path / "main.modules").write_text("helper.mrv\n")
    (tmp_path / "helper.mrv").write_text("x = 1\n")
    (tmp_path / "other.mrv").write_text("x = 2\n")
    (tmp_path / "other.out").write_text("")
    assert [f.source.name for f in mrv_fixtures.discover(tmp_path)] == ["main.mrv", "other.mrv"]
    (tmp_path / "main.modules").write_text("")
    with pytest.raises(FileNotFoundError, match="helper.out"):
        mrv_fixtures.discover(tmp_path)


def test_fixture_arguments_name_the_runs_directory_and_stdin_is_read(tmp_path):
    program = tmp_path / "p.mrv"
    program.write_text("x\n")
    program.with_suffix(".out").write_text("")
    program.with_suffix(".args").write_text("{tmpdir}/out.txt\nplain\n")
    program.with_suffix(".stdin").write_text("line one\n")
    fixture = mrv_fixtures.load_fixture(program)
    run_dir = tmp_path / "run"
    assert fixture.arguments(run_dir) == [f"{run_dir}/out.txt", "plain"]
    assert fixture.stdin == "line one\n"
    program.with_suffix(".stdin").unlink()
    assert mrv_fixtures.load_fixture(program).stdin is None


def test_the_tree_walkers_sanitized_arguments_are_used_in_the_sanitized_run_alone(tmp_path):
    program = tmp_path / "p.mrv"
    program.write_text("x\n")
    program.with_suffix(".out").write_text("")
    program.with_suffix(".args").write_text("{tmpdir}/out.txt\nplain\n")
    run_dir = tmp_path / "run"
    everywhere = [f"{run_dir}/out.txt", "plain"]
    # (sanitized-args file, sanitized run, the tree-walker's arguments)
    cases = [
        (None, False, everywhere),
        (None, True, everywhere),
        ("{tmpdir}/small.txt\n7\n", False, everywhere),
        ("{tmpdir}/small.txt\n7\n", True, [f"{run_dir}/small.txt", "7"]),
    ]
    for text, sanitized, expected in cases:
        if text is None:
            program.with_suffix(".sanitized-args").unlink(missing_ok=True)
        else:
            program.with_suffix(".sanitized-args").write_text(text)
        fixture = mrv_fixtures.load_fixture(program)
        assert fixture.tree_walker_arguments(run_dir, sanitized) == expected, (text, sanitized)
        assert fixture.arguments(run_dir) == everywhere


def test_the_programs_that_set_process_mode_are_told_apart():
    # Their in-process runs need the pool fixture; a program whose pragma goes unseen would run
    # without it.
    by_id = {fixture.id: fixture.sets_process_mode for fixture in FIXTURES}
    assert by_id["pragmas/nd_process_mode"] is True
    assert by_id["nd/nd_module_functions"] is False
