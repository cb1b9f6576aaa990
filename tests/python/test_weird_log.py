"""The internal-error log: reports as JSON in the state directory's "weird" folder, private to
the user, the switch of MORVEL_WEIRD_LOG and the configuration file, pruning to the newest 50,
and the `morvel` program keeping its WeirdError faults there."""

import json
import stat

import pytest

from config_env import isolate
from morvel import _zolt
from morvel.runner import report_weird_error


@pytest.fixture
def weird_dir(tmp_path, monkeypatch):
    isolate(monkeypatch, tmp_path)
    return tmp_path / ".local" / "state" / "morvel" / "weird"


def reports(directory):
    return sorted(directory.glob("weird_*.json")) if directory.exists() else []


def only_report(directory):
    files = reports(directory)
    assert len(files) == 1, files
    return json.loads(files[0].read_text()), files[0]


def test_a_message_alone_writes_a_private_report(weird_dir):
    assert _zolt.is_weird_log_enabled() is True
    assert _zolt.log_weird_error_py("bad state") is None
    report, path = only_report(weird_dir)
    assert list(report) == ["version", "timestamp", "morvel_version", "python_version", "platform", "error",
                            "location"]
    assert report["version"] == 1 and report["python_version"] is None
    assert report["error"] == {"message": "bad state"} and report["location"] == {}
    assert path.name.startswith("weird_") and len(path.name) == len("weird_20261216_120000_abcdef.json")
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(weird_dir.stat().st_mode) == 0o700


def test_every_argument_lands_in_its_place(weird_dir):
    _zolt.log_weird_error_py(
        "m", cause="c", details={"a": True, "b": 3, "c": "x", "d": 1.5, "e": None}, filename="f.mrv", line=2,
        column=0, context="ctx", traceback_frames=[("main", "a.py", 9), (None, None, None)],
        python_traceback="Traceback...", python_version="3.13.0")
    report, _ = only_report(weird_dir)
    assert report["error"] == {"message": "m", "cause": "c",
                               "details": {"a": True, "b": 3, "c": "x", "d": "1.5", "e": "None"}}
    assert report["location"] == {"filename": "f.mrv", "line": 2, "column": 0, "context": "ctx"}
    assert report["traceback"] == [{"function": "main", "filename": "a.py", "line": 9}, {}]
    assert report["python_traceback"] == "Traceback..." and report["python_version"] == "3.13.0"


@pytest.mark.parametrize("variable, config, enabled", [
    (None, None, True),
    ("TRUE", "[diagnostics]\nlog_weird_errors = false\n", True),
    ("On", None, True),
    ("maybe", None, False), ("", None, False), (" true", None, False), ("0", None, False),
    (None, "[diagnostics]\nlog_weird_errors = false\n", False),
    (None, "[diagnostics]\nlog_weird_errors = \"no\"\n", True),
    (None, "log_weird_errors = false\n", True),
    (None, "[diagnostics\n", True),
])
def test_the_switch(weird_dir, tmp_path, monkeypatch, variable, config, enabled):
    if variable is not None:
        monkeypatch.setenv("MORVEL_WEIRD_LOG", variable)
    if config is not None:
        path = tmp_path / "custom.toml"
        path.write_text(config)
        monkeypatch.setenv("MORVEL_CONFIG", str(path))
    assert _zolt.is_weird_log_enabled() is enabled
    _zolt.log_weird_error_py("m")
    assert len(reports(weird_dir)) == (1 if enabled else 0)


def test_details_are_converted_even_when_the_log_is_off(weird_dir, monkeypatch):
    monkeypatch.setenv("MORVEL_WEIRD_LOG", "off")
    seen = []

    class Shown:
        def __repr__(self):
            seen.append(1)
            return "shown"

    _zolt.log_weird_error_py("m", details={"x": Shown()})
    assert seen == [1] and reports(weird_dir) == []


def test_a_detail_whose_repr_raises_is_left_out(weird_dir):
    class Broken:
        def __repr__(self):
            raise RuntimeError("no")

    _zolt.log_weird_error_py("m", details={"bad": Broken(), "good": 1})
    assert only_report(weird_dir)[0]["error"]["details"] == {"good": 1}


def test_the_directory_keeps_the_newest_fifty(weird_dir):
    weird_dir.mkdir(parents=True)
    for second in range(51):
        (weird_dir / f"weird_20000101_0000{second:02d}_000000.json").write_text("{}")
    (weird_dir / ".tmp_000000").write_text("")
    (weird_dir / "keep.json").write_text("")
    _zolt.log_weird_error_py("newest")
    names = [path.name for path in reports(weird_dir)]
    assert len(names) == 50 and "weird_20000101_000000_000000.json" not in names
    assert "weird_20000101_000001_000000.json" not in names and "weird_20000101_000002_000000.json" in names
    assert (weird_dir / ".tmp_000000").exists() and (weird_dir / "keep.json").exists()


def test_a_fault_in_a_loop_cannot_fill_the_disk(weird_dir):
    for _ in range(80):
        _zolt.log_weird_error_py("x" * 1_000_000, context="y" * 1_000_000)
    files = reports(weird_dir)
    assert len(files) <= 50
    assert all(path.stat().st_size < 200_000 for path in files)


@pytest.mark.parametrize("arguments, error", [
    ({"line": -1}, OverflowError), ({"column": 4294967296}, OverflowError),
    ({"traceback_frames": "abc"}, TypeError), ({"traceback_frames": [(1, 2)]}, ValueError),
    ({"traceback_frames": [("f", "a.py", -1)]}, OverflowError), ({"details": {1: 2}}, TypeError),
    ({"details": [1]}, TypeError), ({"cause": 3}, TypeError),
])
def test_bad_arguments_fail_before_anything_is_written(weird_dir, arguments, error):
    with pytest.raises(error) as raised:
        _zolt.log_weird_error_py("m", **arguments)
    assert reports(weird_dir) == []
    if error is ValueError:
        assert str(raised.value) == "expected tuple of length 3, but got tuple of length 2"
    if error is OverflowError:
        assert str(raised.value) == "out of range integral type conversion attempted"


def test_the_message_is_required(weird_dir):
    with pytest.raises(TypeError, match="message"):
        _zolt.log_weird_error_py()


def test_a_state_directory_that_cannot_be_made_is_silent(tmp_path, monkeypatch):
    isolate(monkeypatch, tmp_path)
    (tmp_path / "file").write_text("")
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "file"))
    assert _zolt.log_weird_error_py("m") is None
    assert [path.name for path in tmp_path.iterdir()] == ["file"]


def test_a_relative_state_directory_gets_no_reports(tmp_path, monkeypatch):
    isolate(monkeypatch, tmp_path)
    monkeypatch.setenv("HOME", "")
    monkeypatch.chdir(tmp_path)
    _zolt.log_weird_error_py("m")
    assert list(tmp_path.iterdir()) == []


def test_the_program_keeps_weird_errors_only(weird_dir):
    assert report_weird_error("WeirdError: VM frame stack overflow\n  1 | f()", "prog.mrv") is True
    assert report_weird_error("ZeroDivisionError: division by zero", "prog.mrv") is False
    report, _ = only_report(weird_dir)
    assert report["error"]["message"] == "WeirdError: VM frame stack overflow"
    assert report["location"] == {"filename": "prog.mrv", "context": "WeirdError: VM frame stack overflow\n  1 | f()"}
    assert report["python_version"].startswith("3.13")
