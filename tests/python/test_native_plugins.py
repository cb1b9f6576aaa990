"""Native plugin libraries through the import builtin: the search of MORVEL_STDLIB_PATH,
function calls with conversions both ways, plugin errors, plugin objects with their methods
and attributes, and the library staying loaded while something made from it lives."""

import functools
import gc
import os
import pathlib

import pytest

from morvel._zolt import NativePluginFn, NativePluginObject, Pipeline


@functools.cache  # the variable may be relative to the starting directory
def fixture_directory():
    directory = os.environ.get("MORVEL_TEST_MODULE_DIR")
    if not directory:
        pytest.fail("MORVEL_TEST_MODULE_DIR is not set: point it at <build>/test_modules", pytrace=False)
    found = pathlib.Path(directory).resolve() / "native_plugins"
    if not (found / "libmorvel_fixture.so").is_file():
        pytest.fail(f"the fixture plugin was not built into {found}", pytrace=False)
    return found


def library_is_mapped():
    library = str((fixture_directory() / "libmorvel_fixture.so").resolve())
    return library in pathlib.Path("/proc/self/maps").read_text()


def new_pipeline():
    pipeline = Pipeline()
    pipeline.execute("None")
    return pipeline


@pytest.fixture
def stdlib(tmp_path, monkeypatch):
    fixture_directory()
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("MORVEL_PATH", raising=False)
    monkeypatch.setenv("MORVEL_STDLIB_PATH", str(fixture_directory()))
    return monkeypatch


@pytest.fixture
def fresh_import(stdlib):
    """Imports through a new program's loader each time; the programs live until the test ends."""
    programs = []

    def run(name):
        programs.append(new_pipeline())
        return programs[-1].globals()["import"](name)

    return run


@pytest.fixture
def plugin(stdlib):
    pipeline = new_pipeline()
    module = pipeline.globals()["import"]("fixture")
    yield module
    del module, pipeline
    gc.collect()


def test_import_gives_a_namespace_of_functions_and_converted_attributes(plugin):
    assert repr(plugin) == (
        "<ModuleNamespace 'fixture' [add, answer, counter, drops, fail, fail_silent, length, live, quit, ratio]>"
    )
    assert plugin.answer == 42 and plugin.ratio == 0.5
    assert type(plugin.add) is NativePluginFn
    assert repr(plugin.add) == "<native plugin fn 'add'>"


def test_programs_call_plugin_functions(stdlib):
    pipeline = new_pipeline()
    assert pipeline.execute('f = import("fixture")\n[f.add(40, 2), f.length("héllo"), f.answer]') == [42, 6, 42]
    # The loader keeps what it loaded: the second import is the same module.
    assert pipeline.execute('import("fixture") == f') is True


@pytest.mark.parametrize(
    ("name", "args", "expected"),
    [
        ("add", (40, 2), 42),
        ("add", (0.25, 0.5), 0.75),
        ("add", (True, 1), RuntimeError("add takes two ints or two floats")),
        ("length", ("héllo",), 6),
        ("length", ("",), 0),
        ("add", (1,), RuntimeError("add takes two ints or two floats")),
        ("fail", (), RuntimeError("fixture failure \ufffd here")),
        ("fail_silent", (), RuntimeError("plugin error (code 7)")),
        ("quit", (), RuntimeError("exit(3)")),
        ("add", (object(), 1), TypeError("cannot pass value of type 'object' to a native plugin")),
    ],
)
def test_function_calls_convert_arguments_results_and_errors(plugin, name, args, expected):
    function = getattr(plugin, name)
    if isinstance(expected, Exception):
        with pytest.raises(type(expected)) as raised:
            function(*args)
        assert str(raised.value) == str(expected)
    else:
        result = function(*args)
        assert result == expected and type(result) is type(expected)


def test_plugin_objects_have_attributes_and_methods(plugin):
    counter = plugin.counter(5)
    assert type(counter) is NativePluginObject
    assert repr(counter) == "<native plugin object>"
    assert counter.value == 5
    bump = counter.bump
    assert repr(bump) == "<native plugin method 'bump'>"
    assert bump(3) == 8
    assert counter.value == 8
    with pytest.raises(RuntimeError, match="^no such method$"):
        counter.spin()
    with pytest.raises(TypeError, match="^cannot pass value of type 'object' to a native plugin$"):
        counter.bump([object()])
    with pytest.raises(AttributeError, match="^'NativePluginObject' object has no attribute '_hidden'$"):
        counter._hidden


def test_a_plugin_object_is_dropped_once_after_its_last_holder(plugin):
    drops = plugin.drops()
    counter = plugin.counter(1)
    method = counter.bump
    also = plugin.counter(2)
    assert plugin.live() == 2
    del counter
    gc.collect()
    assert plugin.drops() == drops  # the bound method still holds the object
    assert method(1) == 2
    del method
    gc.collect()
    assert plugin.drops() == drops + 1
    del also
    assert plugin.drops() == drops + 2 and plugin.live() == 0


def test_the_library_stays_loaded_while_a_function_or_object_holds_it(stdlib):
    pipeline = new_pipeline()
    module = pipeline.globals()["import"]("fixture")
    bump = module.counter(10).bump
    live = module.live
    del module, pipeline
    gc.collect()
    assert library_is_mapped()
    assert bump(5) == 15 and live() == 1
    del bump
    gc.collect()
    assert live() == 0
    del live
    gc.collect()
    assert not library_is_mapped()


def test_each_loader_opens_the_plugin_for_itself(fresh_import):
    a, b = fresh_import("fixture"), fresh_import("fixture")
    assert a is not b
    assert a.add(1, 2) == b.add(2, 1) == 3


def test_relative_and_empty_search_entries_are_skipped(stdlib, fresh_import, tmp_path):
    relative = os.path.relpath(fixture_directory(), tmp_path)
    assert (tmp_path / relative / "libmorvel_fixture.so").is_file()
    stdlib.setenv("MORVEL_STDLIB_PATH", f":{relative}::")
    with pytest.raises(ImportError):
        fresh_import("fixture")
    stdlib.setenv("MORVEL_STDLIB_PATH", f"::{relative}:{fixture_directory()}")
    assert fresh_import("fixture").answer == 42


def test_a_missing_native_plugin_is_reported_with_its_file_name(fresh_import):
    with pytest.raises(FileNotFoundError) as raised:
        fresh_import("http")
    assert str(raised.value) == (
        "native plugin 'libmorvel_http.so' not found (looked in $MORVEL_STDLIB_PATH and the morvel package directory)"
    )


def test_a_library_whose_descriptor_fails_a_check_is_refused(fresh_import):
    with pytest.raises(RuntimeError) as raised:
        fresh_import("badabi")
    assert str(raised.value) == "plugin 'badabi': ABI version 1 (expected 2)"


def test_programs_read_plugin_object_attributes_through_the_plugin(stdlib):
    pipeline = new_pipeline()
    assert pipeline.execute('f = import("fixture")\nc = f.counter(5)\nc.bump(3)\nc.value') == 8
    with pytest.raises(RuntimeError, match="^no such attribute\n"):
        pipeline.execute("c.missing")
