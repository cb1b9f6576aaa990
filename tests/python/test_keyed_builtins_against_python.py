"""sorted, min and max called by a program with one of its own functions as `key`, compared with
CPython: each row runs as a program that prints the call's repr (or the kind and text of the
error it raised), and the same call with a Python lambda of the same body must print the same.
The rows cover ties and stability, reverse, mixed int and float keys, NaN (whose order depends
on the exact comparisons made), big integers, str keys, keys raising errors and keys that cannot
be compared."""

import contextlib
import dataclasses
import io

import pytest

from morvel.runner import run_source

KINDS = ("TypeError", "ValueError", "ZeroDivisionError", "KeyError", "IndexError")


@dataclasses.dataclass(frozen=True)
class Row:
    builtin: str
    data: str  # a literal both languages read alike
    body: str  # the key's body over `v`, alike in both
    keywords: str = ""


ROWS = [
    Row("sorted", '["pear", "fig", "kiwi", "date", "apple"]', "len(v)"),
    Row("sorted", '["pear", "fig", "kiwi", "date", "apple"]', "len(v)", "reverse = True"),
    Row("sorted", '["pear", "fig", "kiwi", "date", "apple"]', "len(v)", "reverse = 0"),
    Row("sorted", '["pear", "fig", "kiwi", "date", "apple"]', "v[-1]"),
    Row("sorted", "[3, 1.5, 2, True, 0.5, 2.0, 1, False]", "v"),
    Row("sorted", "[3, 1.5, 2, True, 0.5, 2.0, 1, False]", "v", "reverse = True"),
    Row("sorted", "[5, 1, 4, 2, 3, 0]", 'float("nan") if v % 2 == 0 else v'),
    Row("sorted", "[5, 1, 4, 2, 3, 0]", 'float("nan") if v % 2 == 0 else v', "reverse = True"),
    Row("sorted", "[5, 3, 9, 4]", "2 ** 70 - v"),
    Row("sorted", "[5, 3, 9, 4]", "-(2 ** 70) * v if v > 4 else v"),
    Row("sorted", "range(40)", "(v * 7) % 10"),
    # Small int keys with ties at the edge of the few ordered in place and the many sorted.
    Row("sorted", "range(16)", "(v * 5) % 4"),
    Row("sorted", "range(16)", "(v * 5) % 4", "reverse = True"),
    Row("sorted", "range(17)", "(v * 5) % 4", "reverse = True"),
    Row("sorted", "range(200)", "(v * 37) % 101 - 50"),
    Row("sorted", "range(200)", "str((v * 37) % 101)"),
    Row("sorted", "[]", "1 / v"),
    Row("sorted", "[0]", "v"),
    Row("sorted", "[3, 0, 2]", "6 / v"),
    Row("sorted", '["a", "b"]', '{"a": 1}[v]'),
    Row("sorted", "[1, 2]", "[v][v]"),
    Row("sorted", '[1, "x", 2]', "v"),
    Row("sorted", "[1, 2, 3]", "None"),
    Row("sorted", "[1, 2]", "[v] if v == 1 else (v,)"),
    Row("sorted", "[1, 2, 3]", "1j * v"),
    Row("min", '["pear", "fig", "kiwi", "date", "apple"]', "len(v)"),
    Row("max", '["pear", "fig", "kiwi", "date", "apple"]', "len(v)"),
    Row("min", "[3, -4, 4, -3]", "abs(v)"),
    Row("max", "[3, -4, 4, -3]", "abs(v)"),
    Row("min", "[2, 1, 3]", 'float("nan") if v == 2 else v'),
    Row("max", "[1, 2, 3]", 'float("nan") if v == 1 else v'),
    Row("max", "[]", "v"),
    Row("min", "[]", "v"),
    Row("min", "[1, 0]", "1 / v"),
    Row("max", '[1, "x"]', "v"),
    Row("min", '"morvel"', "-ord(v)"),
    Row("max", "range(1, 30)", "(v * 3) % 7"),
]


def _keywords(row, python):
    if not row.keywords:
        return ""
    text = row.keywords.replace(" = ", "=") if python else row.keywords
    return ", " + text


def _python_result(row):
    expression = f"{row.builtin}({row.data}, key=lambda v: {row.body}{_keywords(row, True)})"
    try:
        return repr(eval(expression, {}))
    except Exception as error:  # noqa: BLE001 - the kind is the result
        return f"{type(error).__name__}: {error}"


def _morvel_body(body):
    # Python's conditional expression written as the language's if-expression.
    if " if " in body:
        then, rest = body.split(" if ", 1)
        test, other = rest.split(" else ", 1)
        body = f"if {test} {{ {then} }} else {{ {other} }}"
    return body.replace("(v,)", "tuple(v)").replace('{"a": 1}', "dict(a = 1)")


def _morvel_result(row):
    call = f"{row.builtin}({row.data}, key = (v) => {{ {_morvel_body(row.body)} }}{_keywords(row, False)})"
    handlers = "\n".join(f'  e: {kind} => {{ print("{kind}: " + str(e)) }}' for kind in KINDS)
    source = f"try {{ print(repr({call})) }} except {{\n{handlers}\n}}\n"
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out):
        code = run_source(source, "<keyed>", [], stderr=err)
    assert code == 0, err.getvalue()
    return out.getvalue().rstrip("\n")


@pytest.mark.parametrize("row", ROWS, ids=[f"{r.builtin}:{r.body}:{r.keywords}" for r in ROWS])
def test_keyed_builtin_gives_what_python_gives(row):
    assert _morvel_result(row) == _python_result(row)


def test_key_errors_point_into_the_key_function(tmp_path):
    # The key runs as a call of the program: an uncaught error's report shows the key's line.
    source = "f = (v) => {\n  10 / v\n}\nprint(sorted([1, 0], key = f))\n"
    err = io.StringIO()
    with contextlib.redirect_stdout(io.StringIO()):
        code = run_source(source, "<keyed>", [], stderr=err)
    assert code == 1
    assert "ZeroDivisionError: division by zero" in err.getvalue()
    assert "2 |   10 / v" in err.getvalue()
