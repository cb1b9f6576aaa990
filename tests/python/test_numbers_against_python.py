"""Numeric edge cases compared with CPython: each expression runs as a program that prints it,
once as written and once with the optimiser off, and the printed result (or the kind of the
uncaught error) must be what Python's own `eval` of the same expression gives. Rows where the
language deliberately differs, or where Python would spend minutes and gigabytes to reach its
error, give the language's answer themselves and say why."""

import contextlib
import dataclasses
import io

import pytest

from morvel.runner import run_source

TOO_LARGE = frozenset({"MemoryError", "OverflowError"})


@dataclasses.dataclass(frozen=True)
class Row:
    expression: str
    # The language's answer when it is not Python's: printed text, or a set of error kinds.
    language: str | frozenset | None = None
    why: str = ""


ROWS = [
    # Decimal literals beyond 64 bits are exact integers; based literals keep 64 bits.
    Row("12345678901234567890123"),
    Row("9223372036854775807"),
    Row("9223372036854775808"),
    Row("-9223372036854775808"),
    Row("-9223372036854775809"),
    Row("18446744073709551616"),
    Row("340282366920938463463374607431768211457 % 1000"),
    Row("0x7FFFFFFFFFFFFFFF"),
    Row("1e22"),
    Row("12345678901234567890123.0"),
    # Mixed big and small arithmetic.
    Row("12345678901234567890123 + 1"),
    Row("12345678901234567890123 - 12345678901234567890122"),
    Row("12345678901234567890123 * 98765432109876543210"),
    Row("-12345678901234567890123 * -1"),
    Row("2 ** 46 + 2 ** 46 - 2 ** 47"),
    Row("(2 ** 64) * (2 ** 64) // (2 ** 64)"),
    # // and % with negative operands.
    Row("7 // -2"),
    Row("-7 // 2"),
    Row("7 % -2"),
    Row("-7 % 2"),
    Row("-7 // -2"),
    Row("-7.5 // 2"),
    Row("-7.5 % 2"),
    Row("7.5 % -2"),
    Row("12345678901234567890123 // -7"),
    Row("12345678901234567890123 % -7"),
    Row("-12345678901234567890123 // 7"),
    Row("-12345678901234567890123 % 7"),
    Row("-(2 ** 64) // 3"),
    Row("(2 ** 64) % -3"),
    Row("-(2 ** 46) // -1"),
    Row("5 // 0"),
    Row("(2 ** 70) % 0"),
    Row("5.0 % 0.0"),
    # ** with negative and huge exponents.
    Row("2 ** 62"),
    Row("2 ** -1"),
    Row("(-2) ** -3"),
    Row("10 ** -400"),
    Row("(2 ** 70) ** -1"),
    Row("2 ** (-(2 ** 70))"),
    Row("1 ** (2 ** 70)"),
    Row("(-1) ** (2 ** 70 + 1)"),
    Row("0 ** (2 ** 70)"),
    Row("(-1) ** 4294967297"),
    Row("3 ** 100"),
    Row("2 ** 10000000000", TOO_LARGE, "Python would compute 1.25 GB of digits first"),
    Row("2 ** (2 ** 40)", TOO_LARGE, "Python would try to compute it"),
    Row("(2 ** 100) ** 100000000", TOO_LARGE, "Python would compute 1.25 GB of digits first"),
    Row("(2 ** 1100) ** -1"),
    Row("2.0 ** 10000"),
    Row("10.0 ** 400"),
    Row("(-10.0) ** 401"),
    Row("2.0 ** -10000"),
    Row("0 ** -1", "inf", "IEEE pow: zero to a negative power is infinity, not ZeroDivisionError"),
    Row("0.0 ** -1", "inf", "IEEE pow: zero to a negative power is infinity, not ZeroDivisionError"),
    Row("(-8) ** (1 / 3)", "nan", "IEEE pow: a negative base to a fractional power is nan, not complex"),
    # Shifts by 0, 63, 64, huge and negative counts.
    Row("1 << 0"),
    Row("1 << 63"),
    Row("1 << 64"),
    Row("-1 << 63"),
    Row("3 << 100"),
    Row("1 >> 63"),
    Row("-1 >> 63"),
    Row("-1 >> 64"),
    Row("(2 ** 64) >> 63"),
    Row("(2 ** 64) >> 64"),
    Row("(2 ** 64) >> 65"),
    Row("-(2 ** 64) >> 64"),
    Row("-(2 ** 64) >> 65"),
    Row("1 >> (2 ** 50)"),
    Row("-1 >> (2 ** 50)"),
    Row("12345678901234567890123 >> (2 ** 70)"),
    Row("-12345678901234567890123 >> (2 ** 70)"),
    Row("0 << (2 ** 70)"),
    Row("1 << -1"),
    Row("1 >> -1"),
    Row("1 << -(2 ** 70)"),
    Row("1 << 100000000000", TOO_LARGE, "Python would try to allocate 12.5 GB"),
    Row("1 << 10 ** 11", TOO_LARGE, "Python would try to allocate 12.5 GB"),
    Row("1 << (2 ** 70)", TOO_LARGE, "the same limit for a big count"),
    # True division of big ints: the exact quotient, rounded once.
    Row("1 / 3"),
    Row("(2 ** 53 + 1) / 1"),
    Row("12345678901234567890123 / 1000"),
    Row("-(10 ** 30) / 7"),
    Row("(2 ** 2000) / (2 ** 1999)"),
    Row("(10 ** 400) / (3 * 10 ** 399)"),
    Row("1 / (2 ** 2000)"),
    Row("-1 / (2 ** 2000)"),
    Row("3 / 2 ** 1075"),
    Row("(2 ** 2000) / 3"),
    Row("(2 ** 1024) / 1"),
    Row("0 / -5"),
    Row("(2 ** 70) / 0"),
    # Comparisons of big ints with floats are exact.
    Row("2 ** 53 + 1 == 2.0 ** 53"),
    Row("2 ** 53 + 1 > 2.0 ** 53"),
    Row("9007199254740993 < 9007199254740994.0"),
    Row("12345678901234567890123 == 1.2345678901234568e+22"),
    Row("2 ** 64 == 18446744073709551616.0"),
    Row("10 ** 400 > 1e308"),
    Row("10 ** 400 < 1e309"),
    Row("-(10 ** 400) < -1e308"),
    Row("2 ** 70 >= 2 ** 70 - 1"),
    # Int and float overflow: inf where Python gives inf, OverflowError where it raises.
    Row("1e308 * 10"),
    Row("-1e308 * 10"),
    Row("1e308 + 1e308"),
    Row("2 ** 1023 * 2.0"),
    Row("2 ** 1024 * 1.0"),
    Row("2 ** 1024 + 0.5"),
    Row("(2 ** 70) + 0.5"),
    Row("(2 ** 60 + 2 ** 7 + 1) * 1.0"),
    Row("1e309 - 1e309"),
    Row("(2 ** 1100) + 1j"),
    Row("(2 ** 70) // 0.5"),
    Row("(2 ** 70 + 1) % 0.75"),
    # Repetition far beyond memory fails cleanly.
    Row('"ab" * 10 ** 12', TOO_LARGE, "Python would ask for 2 TB before failing"),
    Row("[0] * 10 ** 12", TOO_LARGE, "Python would ask for 8 TB before failing"),
    Row('"ab" * 3'),
    Row('len("ab" * 0)'),
]


def python_answer(row):
    if row.language is not None:
        return row.language
    try:
        return str(eval(row.expression, {}))
    except Exception as error:  # the kind is the answer
        return frozenset({type(error).__name__})


def run_program(text):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out):
        code = run_source(text, "<numbers>", [], stderr=err)
    return code, out.getvalue(), err.getvalue()


def error_kind(stderr):
    """The kind of an uncaught error: the first word of its report."""
    first = stderr.strip().splitlines()[0] if stderr.strip() else ""
    return first.split(":")[0].split()[0] if first else ""


@pytest.mark.parametrize("optimize", [None, 0], ids=["optimised", "unoptimised"])
@pytest.mark.parametrize("row", ROWS, ids=[row.expression for row in ROWS])
def test_numbers_as_python_computes_them(row, optimize):
    expected = python_answer(row)
    pragma = f'pragma("optimize", {optimize})\n' if optimize is not None else ""
    code, out, err = run_program(f"{pragma}print({row.expression})\n")
    if isinstance(expected, frozenset):
        assert code == 1 and out == "", f"expected an error of kind {sorted(expected)}, got {out!r}"
        assert error_kind(err) in expected, f"expected {sorted(expected)}, got:\n{err}"
    else:
        assert (code, err) == (0, ""), err
        assert out == expected + "\n"


def test_errors_of_the_table_are_catchable_by_kind():
    code, out, err = run_program(
        "try { 2.0 ** 10000 } except { e: ArithmeticError => { print(\"arithmetic:\", e) } }\n"
        "try { 2 ** 1024 + 0.5 } except { e: OverflowError => { print(\"overflow:\", e) } }\n"
        "try { 1 >> -1 } except { e: ValueError => { print(\"value:\", e) } }\n"
        "try { 2 ** 10000000000 } except { e: MemoryError => { print(\"memory:\", e) } }\n"
    )
    assert (code, err) == (0, "")
    assert out.splitlines() == [
        "arithmetic: (34, 'Numerical result out of range')",
        "overflow: int too large to convert to float",
        "value: negative shift count",
        "memory: integer result too large",
    ]
