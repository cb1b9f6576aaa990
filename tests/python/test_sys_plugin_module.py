"""The morvel_sys module's attributes and exit, and the same values read through the library's
native plugin descriptor."""

import ctypes
import importlib
import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

sys_plugin = importlib.import_module("morvel.morvel_sys")


def fresh_module():
    spec = importlib.util.find_spec("morvel.morvel_sys")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def c_environment():
    """The C library's environment, which os.environ may no longer mirror exactly."""
    entries = ctypes.POINTER(ctypes.c_char_p).in_dll(ctypes.CDLL(None), "environ")
    found = {}
    i = 0
    while entries[i] is not None:
        name, _, value = entries[i].partition(b"=")
        found[name.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
        i += 1
    return found


def test_attributes_in_order():
    module = fresh_module()
    assert module.__all__ == ["PROTOCOL", "argv", "environ", "executable", "version", "platform", "cpu_count", "exit"]
    assert module.version == "0.1.1" and module.platform == "linux"
    assert module.executable == os.path.realpath("/proc/self/exe")
    with open("/proc/self/cmdline", "rb") as listing:
        raw = listing.read().split(b"\0")[:-1]
    assert module.argv == [item.decode("utf-8", "replace") for item in raw]
    assert module.environ == c_environment()
    assert type(module.cpu_count) is int
    assert 1 <= module.cpu_count <= len(os.sched_getaffinity(0))


def test_environ_is_taken_at_import(monkeypatch):
    monkeypatch.setenv("MORVEL_SYS_TEST_LATE", "1")
    assert "MORVEL_SYS_TEST_LATE" in fresh_module().environ
    monkeypatch.delenv("MORVEL_SYS_TEST_LATE")
    module = fresh_module()
    monkeypatch.setenv("MORVEL_SYS_TEST_LATE", "2")
    assert "MORVEL_SYS_TEST_LATE" not in module.environ


@pytest.mark.parametrize("args, code", [((), 0), ((3,), 3), (("bye",), "bye"), ((None,), None)])
def test_exit_raises_system_exit(args, code):
    with pytest.raises(SystemExit) as raised:
        sys_plugin.exit(*args)
    assert raised.value.code == code


def test_exit_ignores_what_main_defines(monkeypatch):
    main = sys.modules["__main__"]
    monkeypatch.setattr(main, "SystemExit", ValueError, raising=False)
    with pytest.raises(SystemExit):
        fresh_module().exit(2)


def test_cpu_count_follows_the_affinity():
    script = textwrap.dedent(
        """
        import os
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
        import morvel.morvel_sys as s
        print(s.cpu_count)
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout == "1\n"


def test_non_utf8_arguments_and_environment_are_replaced_not_fatal():
    script = "import morvel.morvel_sys as s; print(ascii(s.argv[-1]), ascii(s.environ['MORVEL_ODD']))"
    env = {**os.environ, "MORVEL_ODD": "caf\udce9"}
    out = subprocess.run([sys.executable, "-c", script, "x\udcff"], capture_output=True, text=True, env=env, check=True)
    assert out.stdout == "'x\\ufffd' 'caf\\ufffd'\n"


# ---- the same library as a native plugin ----------------------------------------------------

class PluginResult(ctypes.Structure):
    _fields_ = [("value", ctypes.c_uint64), ("status", ctypes.c_uint32), ("flags", ctypes.c_uint8),
                ("padding", ctypes.c_uint8 * 3), ("message", ctypes.c_char_p)]


class PluginAttr(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_uint64)]


CALL_FUNCTION = ctypes.CFUNCTYPE(PluginResult, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint64), ctypes.c_uint64)


class PluginDescriptor(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_uint32), ("abi_version", ctypes.c_uint32), ("module_name", ctypes.c_char_p),
                ("version", ctypes.c_char_p), ("num_attrs", ctypes.c_uint32), ("attrs", ctypes.POINTER(PluginAttr)),
                ("num_functions", ctypes.c_uint32), ("functions", ctypes.POINTER(ctypes.c_char_p)),
                ("call_function", CALL_FUNCTION), ("call_method", ctypes.c_void_p),
                ("get_attr", ctypes.c_void_p), ("drop_object", ctypes.c_void_p)]


INT_TAG = 0x7FF8000000000000


def str_word_text(word):
    # A str word points at (capacity, data, length).
    address = word & 0x00007FFFFFFFFFFF
    capacity, data, length = (ctypes.c_uint64 * 3).from_address(address)
    return ctypes.string_at(data, length).decode()


def native_descriptor(path):
    library = ctypes.CDLL(path)
    library.morvel_plugin_init.restype = ctypes.POINTER(PluginDescriptor)
    first = library.morvel_plugin_init()
    assert ctypes.addressof(first.contents) == ctypes.addressof(library.morvel_plugin_init().contents)
    return library, first.contents


def test_the_module_file_is_also_a_native_plugin_with_the_same_values():
    _library, descriptor = native_descriptor(sys_plugin.__file__)
    assert (descriptor.magic, descriptor.abi_version) == (0x4D565054, 2)
    assert (descriptor.module_name, descriptor.version) == (b"sys", b"0.1.0")
    attrs = {descriptor.attrs[i].name.decode(): descriptor.attrs[i].value for i in range(descriptor.num_attrs)}
    assert list(attrs) == ["PROTOCOL", "argv", "environ", "platform", "executable", "version", "cpu_count"]
    # A fresh module object: importing "sys" from a program replaces the shared one's executable.
    python_side = fresh_module()
    for name in ("PROTOCOL", "platform", "executable", "version"):
        assert str_word_text(attrs[name]) == getattr(python_side, name)
    assert attrs["cpu_count"] == INT_TAG | python_side.cpu_count
    assert [descriptor.functions[i] for i in range(descriptor.num_functions)] == [b"exit"]
    args = (ctypes.c_uint64 * 1)(INT_TAG | 3)
    result = descriptor.call_function(b"exit", args, 1)
    assert (result.value, result.status, result.message) == (3, 0x45584954, b"exit(3)")
    unknown = descriptor.call_function(b"quit", args, 0)
    assert (unknown.status, unknown.message) == (1, b"unknown function")


def test_the_io_module_file_is_also_a_native_plugin():
    io_plugin = importlib.import_module("morvel.morvel_io")
    _library, descriptor = native_descriptor(io_plugin.__file__)
    assert (descriptor.module_name, descriptor.version) == (b"io", b"0.1.0")
    names = [descriptor.functions[i] for i in range(descriptor.num_functions)]
    assert names == [b"print", b"write", b"writeln", b"eprint", b"input", b"open"]
    attrs = {descriptor.attrs[i].name.decode(): descriptor.attrs[i].value for i in range(descriptor.num_attrs)}
    assert str_word_text(attrs["PROTOCOL"]) == io_plugin.PROTOCOL
    assert str_word_text(attrs["VERSION"]) == "0.1.0"
    # open with an int path is refused with the native message
    args = (ctypes.c_uint64 * 1)(INT_TAG | 7)
    refused = descriptor.call_function(b"open", args, 1)
    assert (refused.value, refused.status, refused.flags, refused.message) == (0, 1, 0, b"open() requires a string path")
