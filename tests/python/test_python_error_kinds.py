"""A Python exception met by a script's operation on a Python object keeps its kind: the script's
`except` catches it by that kind (or a parent kind) and sees the exception's own message, and an
uncaught one is reported with the exception's display text. Kinds the language lacks arrive as
RuntimeError carrying the display text."""

import pytest

from morvel import _zolt


class Raising:
    """Every operation a script can apply to an object raises the given exception."""

    def __init__(self, error):
        self.error = error

    def __getitem__(self, key):
        raise self.error

    def __setitem__(self, key, value):
        raise self.error

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        raise self.error

    def __iter__(self):
        raise self.error

    def __contains__(self, item):
        raise self.error

    def __call__(self, *args):
        raise self.error


class RaisingIterator:
    """Iterates, but its first step raises."""

    def __init__(self, error):
        self.error = error

    def __iter__(self):
        return self

    def __next__(self):
        raise self.error


OPERATIONS = {
    "item read": ("Raising", "obj[1]"),
    "item store": ("Raising", "obj[1] = 2"),
    "attribute read": ("Raising", "obj.zzz"),
    "iteration start": ("Raising", "for x in obj { x }"),
    "iteration step": ("RaisingIterator", "for x in obj { x }"),
    "membership": ("Raising", "1 in obj"),
    "call": ("Raising", "obj(1)"),
}

# (exception raised by Python, kind the script catches it as, the message the script sees,
# the first line of the uncaught report)
KINDS = [
    (KeyError("k"), "KeyError", "'k'", "KeyError: 'k'"),
    (IndexError("list index out of range"), "IndexError", "list index out of range",
     "IndexError: list index out of range"),
    (TypeError("bad operand"), "TypeError", "bad operand", "TypeError: bad operand"),
    (ValueError("bad value"), "ValueError", "bad value", "ValueError: bad value"),
    (AttributeError("no such thing"), "AttributeError", "no such thing", "AttributeError: no such thing"),
    (ZeroDivisionError("division by zero"), "ZeroDivisionError", "division by zero",
     "ZeroDivisionError: division by zero"),
    (NameError("name 'q' is not defined"), "NameError", "name 'q' is not defined", "NameError: name 'q' is not defined"),
    (LookupError("lost"), "LookupError", "lost", "LookupError: lost"),
    (ArithmeticError("arith"), "ArithmeticError", "arith", "ArithmeticError: arith"),
    (MemoryError("too big"), "MemoryError", "too big", "MemoryError: too big"),
    # A subclass keeps the kind of its builtin parent.
    (type("OddKey", (KeyError,), {})("odd"), "LookupError", "'odd'", "KeyError: 'odd'"),
    # Kinds the language lacks: RuntimeError with the display text.
    (OverflowError("too large"), "RuntimeError", "OverflowError: too large", "OverflowError: too large"),
    (RuntimeError("plain"), "RuntimeError", "RuntimeError: plain", "RuntimeError: plain"),
]


def make_object(kind, error):
    return Raising(error) if kind == "Raising" else RaisingIterator(error)


@pytest.mark.parametrize("operation", OPERATIONS, ids=list(OPERATIONS))
@pytest.mark.parametrize("error, kind, message, display", KINDS, ids=[row[1] + "-" + type(row[0]).__name__ for row in KINDS])
def test_script_catches_a_python_exception_by_its_kind(operation, error, kind, message, display):
    # `iteration step` raises from __next__, where StopIteration alone ends the loop.
    holder, code = OPERATIONS[operation]
    pipeline = _zolt.Pipeline()
    pipeline.set_global("obj", make_object(holder, error))
    caught = pipeline.execute(f'r = "none"\ntry {{ {code} }} except {{ e: {kind} => {{ r = e }} }}\nr')
    assert caught == message


@pytest.mark.parametrize("operation", OPERATIONS, ids=list(OPERATIONS))
@pytest.mark.parametrize("error, kind, message, display", KINDS, ids=[row[1] + "-" + type(row[0]).__name__ for row in KINDS])
def test_uncaught_python_exception_is_reported_with_its_display_text(operation, error, kind, message, display):
    holder, code = OPERATIONS[operation]
    pipeline = _zolt.Pipeline()
    pipeline.set_global("obj", make_object(holder, error))
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute(code)
    assert str(raised.value).splitlines()[0] == display


@pytest.mark.parametrize("wrong", ["ValueError", "TypeError", "NameError"])
def test_a_kept_kind_is_not_caught_by_another_kind(wrong):
    pipeline = _zolt.Pipeline()
    pipeline.set_global("obj", Raising(KeyError("k")))
    with pytest.raises(RuntimeError, match="^KeyError: 'k'"):
        pipeline.execute(f"try {{ obj[1] }} except {{ {wrong} => {{ 0 }} }}")


def test_missing_attribute_of_a_python_object_is_an_attribute_error_with_a_hint():
    pipeline = _zolt.Pipeline()
    pipeline.set_global("obj", type("Thing", (), {"colour": 1})())
    caught = pipeline.execute('r = ""\ntry { obj.color } except { e: AttributeError => { r = e } }\nr')
    assert caught == "'Thing' object has no attribute 'color'. Did you mean 'colour'?"
