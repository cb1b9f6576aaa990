"""NativePluginObject as Python sees it, and Python exceptions raised by callbacks arriving in a
program as errors of their own kind."""

import pytest

from morvel import _zolt
from morvel._zolt import Pipeline


@pytest.fixture
def pipeline():
    return Pipeline()


def test_native_plugin_objects_are_made_only_by_the_engine():
    cls = _zolt.NativePluginObject
    assert cls.__module__ == "morvel._zolt"
    assert cls.__doc__.startswith("A handle to a plugin object (e.g. `Response`, `Request`, `Server`).")
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def raiser(exception):
    def callback():
        raise exception

    return callback


class Outer:
    class Custom(Exception):
        pass


class MissingName(NameError):
    pass


CAUGHT_BY_KIND = [
    (KeyError("k"), "KeyError", "'k'"),
    (MissingName("gone"), "NameError", "gone"),
    (ZeroDivisionError("zero"), "ZeroDivisionError", "zero"),
    (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "bad"), "ValueError",
     "'utf-8' codec can't decode byte 0xff in position 0: bad"),
    (IndexError("far"), "IndexError", "far"),
    (AttributeError("nope"), "AttributeError", "nope"),
]


@pytest.mark.parametrize("exception, kind, message", CAUGHT_BY_KIND)
def test_a_callback_exception_is_caught_by_the_kind_it_maps_to(pipeline, exception, kind, message):
    pipeline.set_global("callback", raiser(exception))
    program = "try {\n  callback()\n  got = \"none\"\n} except {\n  e: " + kind + " => { got = str(e) }\n}\ngot"
    assert pipeline.execute(program) == message


UNCAUGHT = [
    (Outer.Custom("x"), "Outer.Custom: x"),
    (ModuleNotFoundError("No module named 'zz'"), "ModuleNotFoundError: No module named 'zz'"),
]


@pytest.mark.parametrize("exception, text", UNCAUGHT)
def test_other_callback_exceptions_fail_the_run_with_their_class_name(pipeline, exception, text):
    pipeline.set_global("callback", raiser(exception))
    with pytest.raises(RuntimeError, match=text):
        pipeline.execute("callback()")


def test_a_handler_for_another_kind_does_not_catch_it(pipeline):
    pipeline.set_global("callback", raiser(KeyError("k")))
    program = "try {\n  callback()\n} except {\n  e: ValueError => { 0 }\n}"
    with pytest.raises(RuntimeError, match="KeyError"):
        pipeline.execute(program)
