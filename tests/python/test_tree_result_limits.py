"""Results too large to hold: the tree-walking executor refuses the powers, left shifts, products
and repetitions the VM refuses, with the same MemoryError and text, before Python starts to
compute them, and computes every result at or below the limits as Python does."""

import pytest

from morvel import _zolt
from morvel.tree_runner import TreeProgram


def outcome_on(run, expression):
    source = f'try {{ tuple("ok", {expression}) }} except {{ e: MemoryError => {{ tuple("refused", str(e)) }} }}'
    return run(source)


def on_vm(source):
    return _zolt.Pipeline().execute(source)


def on_tree(source):
    return TreeProgram(source).run()


REFUSED_INTEGER = ("refused", "integer result too large")
REFUSED_SEQUENCE = ("refused", "repeated sequence too large")


@pytest.mark.parametrize("expression, expected", [
    # Powers: the base's bits times the exponent against the limit; 0, 1 and -1 stay exact.
    ("2 ** 10000000000", REFUSED_INTEGER),
    ("2 ** (2 ** 31)", REFUSED_INTEGER),
    ("(2 ** 100) ** 100000000", REFUSED_INTEGER),
    ("(-3) ** (2 ** 40)", REFUSED_INTEGER),
    ("(2 ** 64) ** 3", ("ok", 2 ** 192)),
    ("1 ** (2 ** 70)", ("ok", 1)),
    ("(-1) ** (2 ** 70 + 1)", ("ok", -1)),
    ("0 ** (2 ** 70)", ("ok", 0)),
    ("2 ** -2", ("ok", 0.25)),
    # Left shifts: the operand's bits plus the count; zero shifts to zero by any count.
    ("1 << 100000000000", REFUSED_INTEGER),
    ("1 << (2 ** 31)", REFUSED_INTEGER),
    ("(2 ** 100) << (2 ** 31 - 50)", REFUSED_INTEGER),
    ("1 << (2 ** 70)", REFUSED_INTEGER),
    ("0 << (2 ** 70)", ("ok", 0)),
    ("3 << 100", ("ok", 3 << 100)),
    ("1 >> (2 ** 70)", ("ok", 0)),
    # Products of integers: the sum of the bit lengths.
    ("(1 << (2 ** 30)) * (1 << (2 ** 30 + 1))", REFUSED_INTEGER),
    ("(2 ** 100) * (2 ** 100)", ("ok", 2 ** 200)),
    ("-(2 ** 70) * 3", ("ok", -(2 ** 70) * 3)),
    # Repetitions: the bytes of the result, from either side, through the folded product too.
    ('"ab" * 10 ** 12', REFUSED_SEQUENCE),
    ('10 ** 12 * "ab"', REFUSED_SEQUENCE),
    ('[0] * 10 ** 12', REFUSED_SEQUENCE),
    ('tuple(1, 2) * (2 ** 40)', REFUSED_SEQUENCE),
    ('"ab" * (2 ** 30 + 1)', REFUSED_SEQUENCE),
    ('"ab" * 2 * 10 ** 12', REFUSED_SEQUENCE),
    ('"ab" * 3', ("ok", "ababab")),
    ('"ab" * -4', ("ok", "")),
    ('[1] * 0', ("ok", [])),
    ('"é" * 4', ("ok", "éééé")),
])
def test_tree_walker_refuses_what_the_vm_refuses(expression, expected):
    assert outcome_on(on_tree, expression) == expected
    assert outcome_on(on_vm, expression) == expected


@pytest.mark.parametrize("expression, clause, expected", [
    ("2.0 ** 10000", "OverflowError", "caught"),
    ("2.0 ** 10000", "ArithmeticError", "caught"),
    ("2 ** 1024 + 0.5", "OverflowError", "caught"),
    ("(2 ** 2000) / 3", "ArithmeticError", "caught"),
    ("2 ** 1024 * 1.5", "ValueError", "passed on"),
])
def test_an_overflow_of_the_arithmetic_is_caught_by_its_name_on_both_executors(expression, clause, expected):
    source = (f'try {{ try {{ {expression} }} except {{ e: {clause} => {{ "caught" }} }} }} '
              f'except {{ e: OverflowError => {{ "passed on" }} }}')
    assert on_tree(source) == expected
    assert on_vm(source) == expected
