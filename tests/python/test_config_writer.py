"""set_config_value edits one entry of morvel.toml and keeps every other byte; a write that
fails leaves the old file as it was. ConfigManager.debug_report lists every value with its
source."""

import os
import subprocess
import sys
import textwrap

import pytest

from config_env import isolate
from morvel._zolt import ConfigManager, set_config_value

COMMENTED = """\
# Settings of morvel, kept by hand.

[repl]
theme = "light"    # or dark
# colours stay on
no_color = false

[optimize] # speed
jit = false
level_note = "keep"

[cache]
enable_cache = true
"""


@pytest.fixture
def default_path(tmp_path, monkeypatch):
    return isolate(monkeypatch, tmp_path)


def changed_lines(before, after):
    return [(a, b) for a, b in zip(before.splitlines(), after.splitlines()) if a != b]


def test_a_missing_file_and_directory_are_created(default_path):
    set_config_value("jit", True)
    assert default_path.read_text() == "[optimize]\njit = true\n"
    assert (default_path.parent.stat().st_mode & 0o777) == 0o700


@pytest.mark.parametrize("key, value, old, new", [
    ("theme", "dark", 'theme = "light"    # or dark', 'theme = "dark"    # or dark'),
    ("jit", True, "jit = false", "jit = true"),
    ("enable_cache", False, "enable_cache = true", "enable_cache = false"),
])
def test_only_the_edited_value_changes(tmp_path, key, value, old, new):
    path = tmp_path / "morvel.toml"
    path.write_text(COMMENTED)
    set_config_value(key, value, str(path))
    after = path.read_text()
    assert changed_lines(COMMENTED, after) == [(old, new)]
    assert len(after.splitlines()) == len(COMMENTED.splitlines())
    # Byte for byte: only the value's own bytes differ.
    at = COMMENTED.index(old)
    assert after[:at] == COMMENTED[:at] and after[at + len(new):] == COMMENTED[at + len(old):]


def test_a_new_key_goes_to_the_end_of_its_table(tmp_path):
    path = tmp_path / "morvel.toml"
    path.write_text(COMMENTED)
    set_config_value("tco", False, path)
    set_config_value("format.indent_size", 2, path)
    set_config_value("max_weird_logs", None, path)
    assert path.read_text() == COMMENTED.replace('level_note = "keep"\n', 'level_note = "keep"\ntco = false\n') + \
        "\n[format]\nindent_size = 2\n\n[diagnostics]\n"


def test_none_removes_the_entry_and_keeps_the_table(tmp_path):
    path = tmp_path / "morvel.toml"
    path.write_text(COMMENTED)
    set_config_value("enable_cache", None, path)
    assert path.read_text() == COMMENTED.replace("enable_cache = true\n", "")


def test_flat_and_prefixed_format_keys_write_the_same_entry(tmp_path):
    flat, prefixed = tmp_path / "a.toml", tmp_path / "b.toml"
    set_config_value("indent_size", 2, flat)
    set_config_value("format.indent_size", 2, prefixed)
    assert flat.read_text() == prefixed.read_text() == "[format]\nindent_size = 2\n"


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("value, written", [
    (True, "true"), (0, "0"), (-2 ** 63, str(-2 ** 63)), (Index(), "7"), ('say "hi"\n', '"say \\"hi\\"\\n"'),
])
def test_values_are_written_as_their_toml_kind(tmp_path, value, written):
    path = tmp_path / "morvel.toml"
    set_config_value("memory_limit", value, path)
    assert path.read_text() == f"[optimize]\nmemory_limit = {written}\n"


@pytest.mark.parametrize("key, value, error, message", [
    ("format.jit", 1, KeyError, "Unknown format config key: jit"),
    ("JIT", True, KeyError, "Unknown config key: JIT"),
    ("format.", 1, KeyError, "Unknown format config key: "),
    ("jit", 1.5, TypeError, "Unsupported value type for config key 'jit'"),
    ("format.align", [1], TypeError, "Unsupported value type for config key 'format.align'"),
    ("memory_limit", 2 ** 63, TypeError, "Unsupported value type for config key 'memory_limit'"),
])
def test_refused_calls_leave_the_file_unchanged(tmp_path, key, value, error, message):
    path = tmp_path / "morvel.toml"
    path.write_text(COMMENTED)
    with pytest.raises(error) as raised:
        set_config_value(key, value, path)
    assert (raised.value.args[0] if error is KeyError else str(raised.value)) == message
    assert path.read_text() == COMMENTED


def test_invalid_toml_is_reported_before_the_value(tmp_path):
    path = tmp_path / "morvel.toml"
    path.write_text("jit =\n")
    with pytest.raises(ValueError, match=r"^Invalid TOML: "):
        set_config_value("jit", 1.5, path)
    path.write_bytes(b"theme = '\xff'\n")
    with pytest.raises(ValueError, match=r"^Invalid TOML: "):
        set_config_value("theme", "dark", path)
    assert path.read_bytes() == b"theme = '\xff'\n"


@pytest.mark.parametrize("text", [
    "optimize = 3\n", "optimize = { jit = true, tco = false }\n", "[[optimize]]\njit = true\n",
])
def test_tables_that_are_not_standard_tables_survive(tmp_path, text):
    path = tmp_path / "morvel.toml"
    path.write_text(text)
    with pytest.raises(ValueError, match="is (a value at the top level|an array of tables), not a table"):
        set_config_value("jit", False, path)
    assert path.read_text() == text


def test_dotted_and_implicit_tables_are_edited_where_they_are(tmp_path):
    path = tmp_path / "morvel.toml"
    path.write_text("optimize.jit = true\n[repl]\ntheme = 'x'\n")
    set_config_value("tco", False, path)
    assert path.read_text() == "optimize.jit = true\noptimize.tco = false\n[repl]\ntheme = 'x'\n"
    path.write_text("[repl.sub]\na = 1\n")
    set_config_value("theme", "dark", path)
    assert path.read_text() == '[repl.sub]\na = 1\n\n[repl]\ntheme = "dark"\n'


def test_a_file_that_is_a_directory_is_an_os_error(tmp_path):
    (tmp_path / "morvel.toml").mkdir()
    with pytest.raises(OSError) as raised:
        set_config_value("jit", True, tmp_path / "morvel.toml")
    assert str(raised.value).startswith(f"{tmp_path / 'morvel.toml'}: ")


def test_path_must_be_text(tmp_path):
    for path in (3, b"/tmp/x.toml"):
        with pytest.raises(TypeError, match="path"):
            set_config_value("jit", True, path)
    with pytest.raises(TypeError, match="key"):
        set_config_value(3, True, tmp_path / "x.toml")


def test_a_write_that_runs_out_of_room_keeps_the_old_file(tmp_path):
    # The file size limit makes the write fail part-way, as a full disk would.
    path = tmp_path / "morvel.toml"
    path.write_text(COMMENTED)
    script = textwrap.dedent(f"""
        import resource, signal
        from morvel._zolt import set_config_value
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))
        try:
            set_config_value("theme", "x" * 100000, {str(path)!r})
        except OSError as error:
            print("OSError", error)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.stdout.startswith(f"OSError {path}: File too large"), result.stdout + result.stderr
    assert path.read_text() == COMMENTED
    assert sorted(os.listdir(tmp_path)) == [".morvel.toml.lock", "morvel.toml"]  # no temporary file left


def test_concurrent_writers_lose_no_change(tmp_path):
    # Each process sets its own key again and again; read, edit and write take turns, so every
    # key ends with its last value.
    path = tmp_path / "morvel.toml"
    path.write_text(COMMENTED)
    keys = ["no_color", "jit", "tco", "optimize", "executor", "cache_max_size_mb", "cache_ttl_seconds", "theme"]
    script = textwrap.dedent(f"""
        import sys, time
        from morvel._zolt import set_config_value
        while time.time() < float(sys.argv[2]):
            pass
        for round in range(30):
            set_config_value(sys.argv[1], round, {str(path)!r})
    """)
    start = f"{__import__('time').time() + 1.5}"
    workers = [subprocess.Popen([sys.executable, "-c", script, key, start]) for key in keys]
    assert [worker.wait(timeout=120) for worker in workers] == [0] * len(keys)
    import tomllib

    document = tomllib.loads(path.read_text())
    assert {key: document[table][key] for table in ("repl", "optimize", "cache") for key in keys
            if key in document[table]} == {key: 29 for key in keys}
    assert "# Settings of morvel, kept by hand." in path.read_text()


def test_a_linked_file_is_edited_through_the_link(tmp_path):
    real = tmp_path / "real.toml"
    real.write_text(COMMENTED)
    link = tmp_path / "morvel.toml"
    link.symlink_to(real)
    set_config_value("jit", True, link)
    assert link.is_symlink() and real.read_text() == COMMENTED.replace("jit = false", "jit = true")


def test_morvel_config_names_the_file(tmp_path, default_path, monkeypatch):
    target = tmp_path / "elsewhere.toml"
    monkeypatch.setenv("MORVEL_CONFIG", str(target))
    set_config_value("theme", "dark", None)
    assert target.read_text() == '[repl]\ntheme = "dark"\n' and not default_path.exists()


# ---- the report ----

def test_a_fresh_report(default_path):
    assert ConfigManager().debug_report() == [
        "cache_max_size_mb: 100  [default]",
        "cache_ttl_seconds: 86400  [default]",
        "enable_cache: True  [default]",
        "executor: 'vm'  [default]",
        "jit: False  [default]",
        "log_weird_errors: True  [default]",
        "max_weird_logs: 50  [default]",
        "memory_limit: 2048  [default]",
        "no_color: False  [default]",
        "optimize: 3  [default]",
        "tco: True  [default]",
        "theme: 'auto'  [default]",
        "--- format config ---",
        "format.align: True  [default]",
        "format.indent_size: 4  [default]",
        "format.line_length: 120  [default]",
    ]


def test_the_report_shows_every_source(default_path, monkeypatch):
    default_path.parent.mkdir(parents=True)
    default_path.write_text('theme = "dark"\n[modules]\nauto = ["math", "io:!"]\ndeny = ["os"]\n'
                            '[modules.dsl]\nauto = ["json"]\n[modules.policies.safe]\npolicy = "deny"\n')
    monkeypatch.setenv("MORVEL_OPTIMIZE", "tco:off")
    manager = ConfigManager()
    manager.load_file()
    manager.load_env()
    manager.apply_cli_optimizations(["level:1"])
    report = manager.debug_report()
    assert f"theme: 'dark'  [file ({default_path})]" in report
    assert "tco: False  [env (MORVEL_OPTIMIZE)]" in report
    assert "optimize: 1  [cli (-o level:1)]" in report
    assert report[report.index("--- modules ---"):] == [
        "--- modules ---",
        "auto: [math, io:!]",
        "cli.auto: [io:!]",
        "dsl.auto: [json]",
        "repl.auto: [io:!]",
        'policy: default=allow, deny=["os"]',
        "policies.safe: default=deny",
    ]
