"""MorvelStruct as Python sees the class: its text, what it offers, and what it refuses.

Proxies themselves come from struct instances of a running program; their behaviour is
tested with the embedded interpreter in tests/cpp/objects."""

import pytest

from morvel import _zolt
from morvel._zolt import MorvelStruct


def test_the_class_describes_itself():
    assert MorvelStruct.__doc__ == "Python-visible proxy for struct instances returned by to_pyobject."
    assert MorvelStruct.__module__ == "morvel._zolt"
    assert MorvelStruct.__qualname__ == "MorvelStruct"
    assert MorvelStruct.__base__ is object


@pytest.mark.parametrize("name", ["__dir__", "__del__", "__getattribute__", "__setattr__", "__delattr__", "__repr__", "__str__"])
def test_the_class_defines_its_attribute_and_text_hooks(name):
    assert name in vars(MorvelStruct)


def test_python_code_cannot_make_or_extend_proxies():
    with pytest.raises(TypeError):
        MorvelStruct()
    with pytest.raises(TypeError):
        type("Sub", (MorvelStruct,), {})


def test_the_proxy_classes_are_registered_in_order():
    names = [n for n in _zolt.__all__ if n in ("VMFunction", "MorvelStruct", "SuperProxy", "MorvelMethod", "BoundMorvelMethod", "Ref")]
    assert names == ["VMFunction", "MorvelStruct", "SuperProxy", "MorvelMethod", "BoundMorvelMethod", "Ref"]
