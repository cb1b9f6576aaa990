"""The four extension modules load as multi-phase modules and hide everything but their entry."""

import importlib
import importlib.util
import shutil
import subprocess
import sysconfig

import pytest

from zolt_registration import REGISTRATION_ORDER

MODULES = ["morvel._zolt", "_repl", "morvel.morvel_io", "morvel.morvel_sys"]
EXPORTED_SYMBOLS = {
    "morvel._zolt": {"PyInit__zolt", "morvel_unbox_int", "morvel_unbox_float"},
    "_repl": {"PyInit__repl"},
    "morvel.morvel_io": {"PyInit_morvel_io", "morvel_plugin_init"},
    "morvel.morvel_sys": {"PyInit_morvel_sys", "morvel_plugin_init"},
}


def fresh_module(name):
    spec = importlib.util.find_spec(name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("name", MODULES)
def test_module_file_carries_the_interpreter_suffix(name):
    module = importlib.import_module(name)
    assert module.__file__.endswith(sysconfig.get_config_var("EXT_SUFFIX"))


@pytest.mark.parametrize("name", MODULES)
def test_each_load_gives_a_distinct_module_object(name):
    first = importlib.import_module(name)
    second = fresh_module(name)
    assert second is not first
    assert vars(second) is not vars(first)
    assert getattr(second, "__all__", []) == getattr(first, "__all__", [])


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils nm is not installed")
@pytest.mark.parametrize("name", MODULES)
def test_only_the_entry_points_are_exported(name):
    path = importlib.import_module(name).__file__
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    exported = {line.split()[-1] for line in out.stdout.splitlines() if line.split()[1:2] and line.split()[1] in "TDBRVWiu"}
    assert exported == EXPORTED_SYMBOLS[name]


def test_zolt_constants():
    zolt = importlib.import_module("morvel._zolt")
    assert zolt.__doc__ == "Python module definition."
    assert list(zolt.OPCODES)[0] == "LOAD_CONST"
    assert len(zolt.OPCODES) == 64
    assert (zolt.OPCODES["LOAD_NAME"], zolt.OPCODES["HALT"], zolt.OPCODES["ADD"]) == (42, 86, 1)
    assert all(type(v) is int for v in zolt.OPCODES.values())
    assert len(set(zolt.OPCODES.values())) == 64
    pure = zolt.JIT_PURE_BUILTINS
    assert type(pure) is tuple and len(pure) == 27
    assert (pure[0], pure[-1]) == ("abs", "zip")
    assert list(pure) == sorted(pure)
    assert zolt.__all__[-2:] == ["OPCODES", "JIT_PURE_BUILTINS"]


def test_constants_are_built_anew_for_each_module_object():
    zolt = importlib.import_module("morvel._zolt")
    other = fresh_module("morvel._zolt")
    assert other.OPCODES == zolt.OPCODES and other.OPCODES is not zolt.OPCODES
    assert other.JIT_PURE_BUILTINS == zolt.JIT_PURE_BUILTINS
    assert other.JIT_PURE_BUILTINS is not zolt.JIT_PURE_BUILTINS


def test_plugins_report_one_protocol_tag():
    io = importlib.import_module("morvel.morvel_io")
    sys_plugin = importlib.import_module("morvel.morvel_sys")
    assert io.__doc__ == "" and sys_plugin.__doc__ == ""
    assert io.VERSION == "0.1.0"
    assert len(io.PROTOCOL) == 4 and io.PROTOCOL.isascii() and io.PROTOCOL.isalpha()
    assert sys_plugin.PROTOCOL == io.PROTOCOL
    assert io.__all__[:2] == ["PROTOCOL", "VERSION"]


def test_registration_follows_the_fixed_order():
    assert len(REGISTRATION_ORDER) == 126 and len(set(REGISTRATION_ORDER)) == 126
    zolt = importlib.import_module("morvel._zolt")
    names = list(zolt.__all__)
    assert len(set(names)) == len(names)
    assert set(names) <= set(REGISTRATION_ORDER)
    assert names == [n for n in REGISTRATION_ORDER if n in names]
    for name in names:
        assert hasattr(zolt, name)
    # The VM class comes first of all classes.
    assert names[0] == "VM"
