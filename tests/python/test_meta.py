"""MorvelMeta, the namespace behind every program's META global, as Python sees it."""

import gc
import sys
import weakref

import pytest

from helper_threads import run_on_thread
from morvel import _zolt
from morvel._zolt import MorvelMeta
from zolt_registration import REGISTRATION_ORDER


class Thing:
    """A value that can be weakly referenced and compares by identity."""


def meta(**entries):
    made = MorvelMeta()
    for name, value in entries.items():
        setattr(made, name, value)
    return made


# ---- the class ----

def test_the_class_is_registered_at_its_place():
    assert _zolt.__all__.count("MorvelMeta") == 1
    present = [name for name in _zolt.__all__ if name in REGISTRATION_ORDER]
    assert present == [name for name in REGISTRATION_ORDER if name in present]
    assert _zolt.MorvelMeta is MorvelMeta


def test_class_texts():
    assert MorvelMeta.__module__ == "morvel._zolt"
    assert MorvelMeta.__qualname__ == "MorvelMeta"
    assert MorvelMeta.__text_signature__ == "()"
    assert MorvelMeta.__doc__ == "Dynamic namespace for module metadata (META global)."
    assert MorvelMeta.resolve_exports.__text_signature__ == "($self, globals)"
    assert MorvelMeta.resolve_exports.__doc__ == (
        "Validate and resolve META.exports against a globals dict.\n\n"
        "Returns a dict of {name: value} if exports is set, or None if not.")


def test_the_constructor_takes_no_arguments_and_the_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        MorvelMeta(1)
    with pytest.raises(TypeError):
        MorvelMeta(file="x")
    with pytest.raises(TypeError):
        type("Sub", (MorvelMeta,), {})


def test_an_empty_namespace():
    empty = MorvelMeta()
    assert bool(empty) is True
    assert repr(empty) == "MorvelMeta()"
    assert dir(empty) == []
    assert empty.__dir__() == []


# ---- attributes ----

def test_assigned_attributes_read_back_as_the_same_objects():
    value = Thing()
    made = meta(file="main.mrv", main=True, exports=["a"], thing=value)
    assert made.file == "main.mrv" and made.main is True and made.exports == ["a"]
    assert made.thing is value
    made.main = False
    assert made.main is False
    # Falsy values do not make the namespace falsy.
    assert bool(meta(main=False)) is True


def test_class_and_object_attributes_come_before_the_map():
    made = MorvelMeta()
    assert made.__class__ is MorvelMeta
    assert made.__doc__ == MorvelMeta.__doc__
    made.resolve_exports = "shadowed"
    assert callable(made.resolve_exports)
    assert made.resolve_exports({}) is None
    assert dir(made) == ["resolve_exports"]
    assert repr(made) == "MorvelMeta(resolve_exports='shadowed')"
    del made.resolve_exports
    assert dir(made) == []
    assert callable(made.resolve_exports)


@pytest.mark.parametrize("read", [
    lambda m: m.missing,
    lambda m: getattr(m, "missing"),
])
def test_a_missing_attribute(read):
    with pytest.raises(AttributeError) as caught:
        read(meta(present=1))
    assert str(caught.value) == "'MorvelMeta' object has no attribute 'missing'"
    assert getattr(meta(), "missing", "fallback") == "fallback"
    assert hasattr(meta(present=1), "present") and not hasattr(meta(), "missing")


def test_deleting_attributes():
    made = meta(a=1, b=2)
    del made.a
    assert dir(made) == ["b"]
    with pytest.raises(AttributeError, match="^'MorvelMeta' object has no attribute 'a'$"):
        made.a
    for name in ("a", "resolve_exports", "__doc__"):
        with pytest.raises(AttributeError) as caught:
            delattr(made, name)
        assert str(caught.value) == f"'MorvelMeta' object has no attribute '{name}'"
    assert dir(made) == ["b"]


@pytest.mark.parametrize("call", [
    lambda m: MorvelMeta.__setattr__(m, 1, "v"),
    lambda m: MorvelMeta.__delattr__(m, 1),
])
def test_names_must_be_str(call):
    made = MorvelMeta()
    with pytest.raises(TypeError, match="name"):
        call(made)
    assert dir(made) == []


def test_replaced_deleted_and_dropped_values_are_released():
    first, second, third = Thing(), Thing(), Thing()
    watched = [weakref.ref(first), weakref.ref(second), weakref.ref(third)]
    made = meta(x=first, y=second, z=third)
    del first, second, third
    made.x = 0
    assert watched[0]() is None
    del made.y
    assert watched[1]() is None
    assert watched[2]() is not None
    del made
    assert watched[2]() is None


def test_a_cycle_through_a_value_is_collected():
    value = Thing()
    value.meta = meta(value=value)
    watched = weakref.ref(value)
    del value
    gc.collect()
    assert watched() is None


def test_usable_from_any_thread():
    made = meta(a=1)

    def work():
        made.b = 2
        return made.a, dir(made)

    assert run_on_thread(work) == (1, ["a", "b"])


# ---- dir and repr ----

def test_dir_and_repr_list_names_in_utf8_byte_order():
    made = MorvelMeta()
    made.version = 2
    made.file = "main"
    assert dir(made) == ["file", "version"]
    assert repr(made) == "MorvelMeta(file='main', version=2)"

    names = ["b", "a", "Z", "_x", "\u00e9", "\u4e2d", "\U0001f600", "\uff21", "A1", "a0"]
    mixed = MorvelMeta()
    for number, name in enumerate(names):
        setattr(mixed, name, number)
    in_byte_order = sorted(names, key=lambda n: n.encode("utf-8"))
    assert mixed.__dir__() == in_byte_order
    assert repr(mixed) == "MorvelMeta(" + ", ".join(
        f"{n}={names.index(n)}" for n in in_byte_order) + ")"


class BadRepr:
    def __init__(self, error):
        self.error = error

    def __repr__(self):
        raise self.error


def test_a_value_whose_repr_raises_shows_as_dots():
    made = meta(a=1, b=BadRepr(ValueError("no")), c=BadRepr(RuntimeError("nor")))
    assert repr(made) == "MorvelMeta(a=1, b=..., c=...)"


def test_a_repr_interrupted_by_keyboard_interrupt_is_not_hidden():
    with pytest.raises(KeyboardInterrupt):
        repr(meta(a=BadRepr(KeyboardInterrupt())))


def test_a_value_may_read_but_not_write_the_namespace_during_repr():
    made = MorvelMeta()

    class Reader:
        def __repr__(self):
            return f"<reads {made.other}>"

    class Writer:
        def __repr__(self):
            made.other = "changed"
            return "<wrote>"

    made.other = 5
    made.reader = Reader()
    assert repr(made) == "MorvelMeta(other=5, reader=<reads 5>)"
    made.writer = Writer()
    # The write fails with the borrow error, so the value shows as dots and nothing changes.
    assert repr(made) == "MorvelMeta(other=5, reader=<reads 5>, writer=...)"
    assert made.other == 5


# ---- equality ----

NAN = float("nan")
SHARED = Thing()


@pytest.mark.parametrize("left, right, equal", [
    ({}, {}, True),
    ({"a": 1, "b": "x"}, {"b": "x", "a": 1}, True),
    ({"a": 1}, {"a": 1.0}, True),
    ({"a": SHARED}, {"a": SHARED}, True),
    ({"a": [1, 2]}, {"a": [1, 2]}, True),
    ({"a": 1}, {"a": 2}, False),
    ({"a": 1}, {"b": 1}, False),
    ({"a": 1}, {"a": 1, "b": 2}, False),
    ({"a": Thing()}, {"a": Thing()}, False),
    # Python's ==, not the identity shortcut of containers.
    ({"a": NAN}, {"a": NAN}, False),
])
def test_equality_by_names_and_values(left, right, equal):
    a, b = meta(**left), meta(**right)
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is (not equal)


def test_a_namespace_equals_itself_and_never_a_dict():
    made = meta(a=1)
    assert made == made
    assert (made == {"a": 1}) is False and ({"a": 1} == made) is False
    assert made != {"a": 1}
    assert MorvelMeta() != {}
    with pytest.raises(TypeError):
        made < meta(a=1)
    assert made.__lt__(made) is NotImplemented


class Loud:
    def __init__(self, action):
        self.action = action

    def __eq__(self, other):
        return self.action()

    __hash__ = object.__hash__


def test_errors_of_a_value_comparison_are_raised():
    def fail():
        raise ValueError("cannot compare")

    with pytest.raises(ValueError, match="cannot compare"):
        meta(a=Loud(fail)) == meta(a=1)
    with pytest.raises(ValueError, match="cannot compare"):
        meta(a=Loud(fail)) != meta(a=1)

    class Untruthy:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    with pytest.raises(ZeroDivisionError):
        meta(a=Loud(Untruthy)) == meta(a=1)


def test_a_value_comparison_may_read_but_not_write():
    made = meta(limit=3)
    made.check = Loud(lambda: made.limit == 3)
    assert made == meta(limit=3, check=1)

    def write():
        made.limit = 4
        return True

    made.check = Loud(write)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        made == meta(limit=3, check=1)
    assert made.limit == 3


# ---- resolve_exports ----

class ListOfNames(list):
    pass


class Mapping:
    def __init__(self, data):
        self.data = data

    def __getitem__(self, key):
        return self.data[key]


GLOBALS = {"a": 1, "b": [2], "c": "three"}


@pytest.mark.parametrize("exports, expected", [
    (["a", "b"], {"a": 1, "b": [2]}),
    (("c", "a"), {"c": "three", "a": 1}),
    ({"b"}, {"b": [2]}),
    (ListOfNames(["c"]), {"c": "three"}),
    (["a", "a"], {"a": 1}),
    ([], {}),
])
def test_exports_resolve_to_their_values(exports, expected):
    made = meta(exports=exports)
    resolved = made.resolve_exports(GLOBALS)
    assert resolved == expected
    assert list(resolved) == list(expected)
    assert made.resolve_exports(globals=Mapping(GLOBALS)) == expected


def test_no_exports_entry_gives_none():
    assert MorvelMeta().resolve_exports(GLOBALS) is None
    assert meta(file="x").resolve_exports(None) is None


@pytest.mark.parametrize("exports, error, message", [
    ("ab", TypeError, "META.exports must be a list, tuple, or set of symbol names"),
    (frozenset({"a"}), TypeError, "META.exports must be a list, tuple, or set of symbol names"),
    ({"a": 1}, TypeError, "META.exports must be a list, tuple, or set of symbol names"),
    (None, TypeError, "META.exports must be a list, tuple, or set of symbol names"),
    (["a", 1], TypeError, "META.exports entries must be strings"),
    ([b"a"], TypeError, "META.exports entries must be strings"),
    (["a", "missing"], AttributeError, "META.exports references unknown symbol: 'missing'"),
])
def test_bad_exports(exports, error, message):
    with pytest.raises(error) as caught:
        meta(exports=exports).resolve_exports(GLOBALS)
    assert type(caught.value) is error
    assert str(caught.value) == message


def test_any_lookup_error_names_the_symbol_but_interrupts_pass():
    class Failing:
        def __init__(self, error):
            self.error = error

        def __getitem__(self, key):
            raise self.error

    with pytest.raises(AttributeError, match="^META.exports references unknown symbol: 'a'$") as caught:
        meta(exports=["a"]).resolve_exports(Failing(ValueError("boom")))
    assert isinstance(caught.value.__cause__, ValueError)
    with pytest.raises(AttributeError, match="unknown symbol: 'a'"):
        meta(exports=["a"]).resolve_exports(42)
    with pytest.raises(KeyboardInterrupt):
        meta(exports=["a"]).resolve_exports(Failing(KeyboardInterrupt()))


def test_an_iteration_error_of_exports_is_raised():
    class Broken(list):
        def __iter__(self):
            raise OSError("cannot iterate")

    with pytest.raises(OSError, match="cannot iterate"):
        meta(exports=Broken(["a"])).resolve_exports(GLOBALS)


def test_resolve_exports_needs_its_argument():
    with pytest.raises(TypeError):
        meta(exports=["a"]).resolve_exports()
