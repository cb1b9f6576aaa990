"""f-string formatting compared with CPython: every value of the table, set from Python as a
global, is formatted by a program under every spec and conversion of the table, and the text
(or the error's kind and message) must be what Python's own `format()` gives. The values cover
the words the VM formats itself (small ints, floats, bools, None, exact strs) and the objects
it leaves to Python (big ints, subclasses), so both paths meet the same expectations."""

import math
import random

import pytest

from morvel._zolt import Pipeline


class Text(str):
    def __format__(self, spec):
        return "<" + str.__format__(self, spec) + ">"


class Plain(str):
    pass


VALUES = [
    0, 1, -1, 7, -42, 255, 1234567, -1234567, 2 ** 46 - 1, -(2 ** 46), 2 ** 46, -(2 ** 46) - 1,
    10 ** 30, -(10 ** 25),
    0.0, -0.0, 1.5, -2.25, 0.1, 1 / 3, 3.14159, 1e16, 1e15, 1e-4, 1e-5, 1.5e300, -1e-300, 12345.678,
    math.inf, -math.inf, math.nan, 2.0 ** 52, 0.5, 999.9995,
    True, False, None,
    "", "abc", "héllo", "日本語", "a\nb'c\"", "\x00\x7f", "😀x",
    Text("t"), Plain("p"),
]

SPECS = [
    "", "d", "5", "<5", ">8", "^7", "*^9", "=+8", "+", " ", "-", "05", "010", "-05", "+06", " 07",
    "x", "X", "#x", "#X", "o", "#o", "b", "#b", "_b", "_x", "#_x", ",", "_", ",d", "_d", "15,", "<15,",
    "010,", "0=12,", "010_", "0>6", "0<6", "0^6", "x<5", "x^6", "-^8", "=5", "=+9",
    ".2f", "+.3f", "10.2f", "<10.1f", ".0f", "#.0f", "f", "F", ",.2f", "_.3f", "012.3f", "=+12.2f",
    "e", ".3e", "E", "12.3e", "g", ".3g", "G", "#g", ".0g", "#.3g", "%", ".1%", "8.2%", ",%",
    ".2", ".10", ".0", "#", "s", ">10s", ".2s", "^9.3", "<3", ".1", "c", "n", "z.1f", "+z",
    "q", ".", ",_", "5.x", "300", ".70f", "#5", "=^5",
]

CONVERSIONS = ["", "!s", "!r", "!a"]


def python_answer(value, conversion, spec):
    converted = {"": value, "!s": str(value), "!r": repr(value), "!a": ascii(value)}[conversion]
    try:
        return format(converted, spec)
    except Exception as error:  # the kind and message are the answer
        return (type(error).__name__, str(error))


def morvel_answer(pipeline, conversion, spec):
    try:
        return pipeline.execute('f"{v' + conversion + (":" + spec if spec else "") + '}"')
    except RuntimeError as error:
        kind, _, message = str(error).splitlines()[0].partition(": ")
        return (kind, message)


@pytest.fixture(scope="module")
def pipeline():
    return Pipeline()


@pytest.mark.parametrize("conversion", CONVERSIONS, ids=["none", "str", "repr", "ascii"])
@pytest.mark.parametrize("value", VALUES, ids=[repr(value) for value in VALUES])
def test_fstrings_format_as_python_formats(pipeline, value, conversion):
    pipeline.set_global("v", value)
    wrong = []
    for spec in SPECS:
        expected = python_answer(value, conversion, spec)
        got = morvel_answer(pipeline, conversion, spec)
        if got != expected:
            wrong.append(f"{spec!r}: expected {expected!r}, got {got!r}")
    assert not wrong, "\n".join(wrong)


def test_values_computed_by_programs_format_as_python_formats(pipeline):
    # Words made by the VM itself, not set from Python: results of arithmetic and literals.
    source = 'f"{3 * 7:>6}|{0.1 + 0.2}|{-0.0 * 1}|{2 ** 46:,}|{1 / 0.5:.3e}|{-5 % 3:+}|{"ab" + "c":^7}|{[1, 2]!r:>9}"'
    expected = f"{3 * 7:>6}|{0.1 + 0.2}|{-0.0 * 1}|{2 ** 46:,}|{1 / 0.5:.3e}|{-5 % 3:+}|{'ab' + 'c':^7}|{[1, 2]!r:>9}"
    assert pipeline.execute(source) == expected


def test_joined_parts_keep_every_width_of_character(pipeline):
    cases = {
        "ascii": ("a", "b"),
        "latin": ("é", "x"),
        "two bytes": ("ä", "Ω"),
        "four bytes": ("😀", "é"),
        "mixed": ("z", "日本"),
    }
    for name, (left, right) in cases.items():
        pipeline.set_global("a", left)
        pipeline.set_global("b", right)
        assert pipeline.execute('f"{a}-{b}-{a}{1}"') == f"{left}-{right}-{left}1", name
    # A str subclass contributes its text; other parts are formatted first.
    pipeline.set_global("a", Plain("sub"))
    assert pipeline.execute('f"[{a}]"') == "[sub]"
    assert pipeline.execute('f"{a}"') == "sub"


def test_random_specs_format_as_python_formats(pipeline):
    # Fuzz-style: specs drawn from the mini-language's characters in any order (most of them
    # malformed) and built field by field (most of them well formed), over values of every kind
    # the VM formats itself.
    alphabet = "<>=^+- z#0123456789,_.dxXobeEfFgG%sncq*é"
    chooser = random.Random(1413)
    values = [0, -7, 255, 2 ** 40, 1.5, -0.0, 1e300, math.nan, True, None, "ab", "日本"]
    wrong = []
    def pick(*options):
        return chooser.choice(options)

    def structured():
        # Field by field in the mini-language's order, each present or not.
        return "".join([
            pick("", "", pick("<", ">", "=", "^"), pick("*", "0", "x", " ", "é") + pick("<", ">", "=", "^")),
            pick("", "", "+", "-", " "), pick("", "", "", "z"), pick("", "", "#"), pick("", "", "0"),
            pick("", str(chooser.randint(0, 30))), pick("", "", ",", "_"),
            pick("", "", "." + str(chooser.randint(0, 20))), pick("", *"dxXobeEfFgG%sn"),
        ])

    for _ in range(8000):
        if chooser.random() < 0.5:
            spec = "".join(chooser.choice(alphabet) for _ in range(chooser.randint(1, 7)))
        else:
            spec = structured()
        value = chooser.choice(values)
        pipeline.set_global("v", value)
        expected = python_answer(value, "", spec)
        got = morvel_answer(pipeline, "", spec)
        if got != expected:
            wrong.append(f"{value!r} {spec!r}: expected {expected!r}, got {got!r}")
    assert not wrong, "\n".join(wrong[:20])
