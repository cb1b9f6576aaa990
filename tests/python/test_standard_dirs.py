"""The four standard directories and the configuration file's path as pathlib.Path objects:
the XDG rule, a HOME that is not UTF-8, and nothing created."""

import os
import pathlib
import subprocess
import sys

import pytest

from config_env import isolate
from morvel import _zolt

FUNCTIONS = {"config": _zolt.get_config_dir, "cache": _zolt.get_cache_dir, "data": _zolt.get_data_dir,
             "state": _zolt.get_state_dir}
VARIABLES = {"config": "XDG_CONFIG_HOME", "cache": "XDG_CACHE_HOME", "data": "XDG_DATA_HOME",
             "state": "XDG_STATE_HOME"}
DEFAULTS = {"config": ".config", "cache": ".cache", "data": ".local/share", "state": ".local/state"}


@pytest.mark.parametrize("kind", FUNCTIONS)
@pytest.mark.parametrize("base, expected", [
    ("/var/tmp/s", "/var/tmp/s/morvel"), ("/var/tmp/s/", "/var/tmp/s/morvel"),
    ("", "{home}/{default}/morvel"), ("relative", "{home}/{default}/morvel"), (None, "{home}/{default}/morvel"),
])
def test_directories_follow_the_xdg_rule(tmp_path, monkeypatch, kind, base, expected):
    isolate(monkeypatch, tmp_path)
    if base is not None:
        monkeypatch.setenv(VARIABLES[kind], base)
    result = FUNCTIONS[kind]()
    assert isinstance(result, pathlib.Path)
    assert result == pathlib.Path(expected.format(home=tmp_path, default=DEFAULTS[kind]))
    assert not result.exists() and list(tmp_path.iterdir()) == []


def test_the_config_path_follows_morvel_config(tmp_path, monkeypatch):
    isolate(monkeypatch, tmp_path)
    assert _zolt.get_config_path() == tmp_path / ".config" / "morvel" / "morvel.toml"
    monkeypatch.setenv("XDG_CONFIG_HOME", "/cfg")
    assert _zolt.get_config_path() == pathlib.Path("/cfg/morvel/morvel.toml")
    monkeypatch.setenv("MORVEL_CONFIG", "/etc/other.toml")
    assert _zolt.get_config_path() == pathlib.Path("/etc/other.toml")
    monkeypatch.setenv("MORVEL_CONFIG", "rel.toml")
    assert str(_zolt.get_config_path()) == "rel.toml"


def test_a_home_that_is_not_utf8_is_used_with_surrogate_escapes(tmp_path):
    home = os.fsencode(tmp_path) + b"/h\xff"
    env = {k: v for k, v in os.environb.items() if not k.startswith(b"XDG_") and k != b"MORVEL_CONFIG"}
    env[b"HOME"] = home
    script = ("import os; from morvel import _zolt; p = _zolt.get_config_dir(); "
              "print(ascii(str(p))); print(os.fsencode(p) == os.environb[b'HOME'] + b'/.config/morvel')")
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    shown, same = result.stdout.splitlines()
    assert "\\udcff" in shown and same == "True"


def test_without_home_the_password_database_decides(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "HOME"}
    script = "import pwd, os; from morvel import _zolt; print(_zolt.get_state_dir()); print(pwd.getpwuid(os.getuid()).pw_dir)"
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    state, home = result.stdout.splitlines()
    assert state == str(pathlib.Path(home) / ".local" / "state" / "morvel")


def test_an_empty_home_gives_relative_directories(tmp_path, monkeypatch):
    isolate(monkeypatch, tmp_path)
    monkeypatch.setenv("HOME", "")
    assert _zolt.get_state_dir() == pathlib.Path(".local/state/morvel")
    assert _zolt.get_cache_dir() == pathlib.Path(".cache/morvel")
