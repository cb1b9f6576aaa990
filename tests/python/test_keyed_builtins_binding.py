"""Keys of sorted, min and max served on the running VM bind every item as a call from Python
binds it, whatever the key's parameters: each case runs once on that road (`key = f`) and once
on the road through Python's own builtin (a `reverse` whose truth test could run code is never
served there, so `reverse = ""` sends the same call through Python), and both must print the
same results and the same error kinds and texts. Keys that make functions, re-enter sorted or
call themselves check that the callee stays valid while calls add entries to the function
table."""

import contextlib
import io

import pytest

from morvel.runner import run_source

KINDS = ("TypeError", "ValueError", "ZeroDivisionError", "RuntimeError")

# (name, definitions, data)
CASES = [
    ("one_parameter", "f = (v) => { v * 3 % 7 }", "range(12)"),
    ("a_default", "f = (v, k = 2) => { v * k % 5 }", "range(12)"),
    ("star_args_only", "f = (*vs) => { len(vs) - vs[0] }", "[4, 1, 3]"),
    ("star_args_after_one", "f = (v, *rest) => { v - len(rest) }", "[4, 1, 3]"),
    ("too_few_items", "f = (a, b) => { a + b }", "[2, 1]"),
    ("no_parameter", "f = () => { 1 }", "[2, 1]"),
    ("an_error_in_the_third_key", "f = (v) => { 10 / (v - 3) }", "range(6)"),
    ("makes_functions", "f = (v) => {\n  g = (x) => { x - v }\n  h = (y) => { g(y) * 2 }\n  h(100)\n}", "range(300)"),
    ("re_enters_sorted", "f = (v) => { sorted([3, 1, 2], key = (x) => { (x * v) % 4 })[0] + v }", "range(20)"),
    ("calls_itself", "f = (v) => { if v <= 1 { v } else { f(v - 2) } }", "range(15)"),
    ("str_items", "f = (w) => { len(w) * 10 - ord(w[0]) % 7 }", '["banana", "fig", "apricot", "kiwi", "melon"]'),
]

BUILTINS = ("sorted", "min", "max")


def _run(source):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out):
        code = run_source(source, "<keys>", [], stderr=err)
    assert code == 0, err.getvalue()
    return out.getvalue()


def _program(definitions, data, call):
    handlers = "\n".join(f'  e: {kind} => {{ print("{kind}: " + str(e)) }}' for kind in KINDS)
    return f"{definitions}\ntry {{ print(repr({call})) }} except {{\n{handlers}\n}}\n"


def _call(builtin, data, through_python):
    # Another keyword sends the same call through Python's builtin: a `reverse` whose truth
    # test could run code for sorted, a `default` (never used: the data are not empty) for min
    # and max.
    if not through_python:
        return f"{builtin}({data}, key = f)"
    if builtin == "sorted":
        return f'sorted({data}, key = f, reverse = "")'
    return f"{builtin}({data}, key = f, default = None)"


@pytest.mark.parametrize("builtin", BUILTINS)
@pytest.mark.parametrize("name,definitions,data", CASES, ids=[c[0] for c in CASES])
def test_served_keys_bind_as_python_does(builtin, name, definitions, data):
    served = _run(_program(definitions, data, _call(builtin, data, False)))
    through_python = _run(_program(definitions, data, _call(builtin, data, True)))
    assert served == through_python
    assert served.strip()


def test_keys_making_helpers_round_after_round():
    # A key made per round, each of its calls making a helper: slots freed by one round are taken
    # by the next while its key is being called.
    source = (
        "total = 0\n"
        "for i in range(3000) {\n"
        "  s = sorted([3, 1, 2], key = (v) => {\n"
        "    g = (x) => { x + i }\n"
        "    g(v) % 3\n"
        "  })\n"
        "  total = total + s[0]\n"
        "}\n"
        "print(total)\n"
    )
    expected = sum(sorted([3, 1, 2], key=lambda v, i=i: (v + i) % 3)[0] for i in range(3000))
    assert _run(source).strip() == str(expected)
