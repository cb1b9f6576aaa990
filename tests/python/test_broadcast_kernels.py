"""Numeric broadcasts compared with Python's `operator` functions: every arithmetic and
comparison symbol over lists and tuples of edge values (zeros of both signs, 64-bit limits, big
integers, NaN, infinities, bools, ints mixed with floats) with operands from the same table, run
as broadcasts of the language with the optimiser on and off. A map must give exactly the values
and types Python gives (or raise the same kind of error), and a filter must keep exactly the
elements, as the same objects, for which Python's comparison holds."""

import math
import operator

import pytest

from morvel._zolt import Pipeline

INTS = [0, 1, -1, 2, 3, -7, 7, 2**53 + 1, -(2**53) - 1, 2**62, 2**63 - 1, -(2**63), 2**64, -(2**70)]
FLOATS = [0.0, -0.0, 0.5, -7.5, 0.1, 1e308, -1e308, 5e-324, math.nan, math.inf, -math.inf, 9007199254740993.0]
BOOLS = [True, False]
VALUES = INTS + FLOATS + BOOLS
# Powers of big operands would take Python itself minutes; these keep every case quick.
POWER_OPERANDS = [0, 1, -1, 2, 3, 62, 63, 64, 0.0, -0.0, 0.5, -0.5, 2.0, 1e308, math.nan, math.inf, -math.inf, True]
POWER_ELEMENTS = [0, 1, -1, 2, 3, -7, 2**62, 2**63 - 1, -(2**63), 0.0, -0.0, 0.5, -7.5, 1e308, math.nan, math.inf,
                  -math.inf, True, False]

ARITHMETIC = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv,
              "//": operator.floordiv, "%": operator.mod, "**": operator.pow}
COMPARISONS = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge, "==": operator.eq,
               "!=": operator.ne}
OPTIMISER = pytest.mark.parametrize("pragma", ["", 'pragma("optimize", 0)\n'], ids=["optimised", "unoptimised"])


def typed(value):
    """A value with its type, NaN comparable and the sign of a zero kept."""
    return type(value).__name__, repr(value)


def python_map(function, elements, operand):
    try:
        results = [function(x, operand) for x in elements]
    except Exception as error:  # noqa: BLE001 - the kind is what is compared
        return type(error).__name__
    return [typed(r) for r in results]


def language_map(broadcast, elements, operand):
    try:
        results = broadcast(elements, operand)
    except RuntimeError as error:
        # A function of the language called from Python reports its error as "Kind: message".
        return str(error).split(":")[0]
    assert type(results) is type(elements), "a tuple stays a tuple and a list a list"
    return [typed(r) for r in results]


def targets(elements):
    ints = [x for x in elements if type(x) is int]
    floats = [x for x in elements if type(x) is float]
    for chosen in (ints, floats, list(elements)):
        yield chosen
        yield tuple(chosen)


@OPTIMISER
@pytest.mark.parametrize("symbol", sorted(ARITHMETIC.keys() | COMPARISONS.keys()))
def test_a_numeric_map_gives_what_python_gives(pragma, symbol):
    function = ARITHMETIC.get(symbol) or COMPARISONS[symbol]
    broadcast = Pipeline().execute(f"{pragma}f = (xs, y) => {{ xs.[{symbol} y] }}\nf")
    elements, operands = (POWER_ELEMENTS, POWER_OPERANDS) if symbol == "**" else (VALUES, VALUES)
    mismatches = []
    for operand in operands:
        for target in targets(elements):
            expected = python_map(function, target, operand)
            got = language_map(broadcast, target, operand)
            if got != expected:
                mismatches.append(f"{target!r} {symbol} {operand!r}: {got} != {expected}")
    assert not mismatches, "\n".join(mismatches[:20])


@OPTIMISER
@pytest.mark.parametrize("symbol", sorted(COMPARISONS))
def test_a_numeric_filter_keeps_the_elements_python_keeps(pragma, symbol):
    function = COMPARISONS[symbol]
    keep = Pipeline().execute(f"{pragma}f = (xs, y) => {{ xs.[if {symbol} y] }}\nf")
    mismatches = []
    for operand in VALUES:
        for target in targets(VALUES):
            expected = [x for x in target if function(x, operand)]
            got = keep(target, operand)
            if type(got) is not type(target) or len(got) != len(expected) or any(
                    a is not b for a, b in zip(got, expected)):
                mismatches.append(f"{target!r} if {symbol} {operand!r}: {got!r} != {expected!r}")
    assert not mismatches, "\n".join(mismatches[:20])


def test_elements_python_cannot_compute_raise_its_errors_in_order():
    run = Pipeline().execute("f = (xs, y) => { xs.[// y] }\nf")
    with pytest.raises(RuntimeError, match="^ZeroDivisionError: integer division or modulo by zero"):
        run([1, 2.5], 0)
    with pytest.raises(RuntimeError, match="^ZeroDivisionError: float floor division by zero"):
        run((1.0,), -0.0)
    with pytest.raises(RuntimeError, match="^TypeError: unsupported operand"):
        run([1, "a"], 2)
    assert run([2**63 - 1, -(2**63)], -1) == [-(2**63 - 1), 2**63]
    power = Pipeline().execute("f = (xs, y) => { xs.[** y] }\nf")
    with pytest.raises(RuntimeError, match="^OverflowError"):
        power([2.0, 1e308], 2)
    assert power([-8.0], 1 / 3) == [(-8.0) ** (1 / 3)], "a complex result, as Python gives"
    assert power([2, 3], -1) == [0.5, 1 / 3]
