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
    # Small int keys are ordered in the engine; every other kind of key sends the whole call to
    # list.sort's comparisons, the ints computed before it included.
    ("int_keys_with_ties", "f = (v) => { v % 3 - 1 }", "range(10)"),
    ("one_item", "f = (v) => { v }", "[5]"),
    ("more_items_than_the_inline_room", "f = (v) => { (v * 7) % 5 - (v % 2) * 3 }", "range(40)"),
    ("ints_then_a_float", "f = (v) => { if v == 4 { 1.5 } else { v % 3 } }", "range(8)"),
    ("ints_then_a_str", 'f = (v) => { if v == 3 { "x" } else { v } }', "range(6)"),
    ("ints_then_a_big_int", "f = (v) => { if v == 5 { 10 ** 30 } else { -v } }", "range(8)"),
    ("keys_past_the_small_ints", "f = (v) => { (v - 4) * 2 ** 45 * (v % 3) }", "range(9)"),
    ("bool_keys", "f = (v) => { v % 3 == 0 }", "range(7)"),
    ("ints_then_bools", "f = (v) => { if v > 3 { v % 2 == 0 } else { v } }", "range(7)"),
    ("ints_then_an_error", "f = (v) => { 6 // (v - 3) }", "range(6)"),
    # Str items whose words the key keeps past its call, or that fail in a later key.
    ("str_items_kept", 'kept = []\nf = (w) => {\n  kept.append(w)\n  last = w\n  len(w) - len(kept)\n}',
     '["banana", "fig", "apricot", "kiwi"]'),
    ("str_items_then_an_error", 'f = (w) => { 10 // (len(w) - 4) }', '["banana", "fig", "kiwi", "melon"]'),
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


# (reverse as written, the same truth as a value the engine does not serve)
REVERSES = [("True", '"yes"'), ("False", '""'), ("1", "[0]"), ("0", "[]"), ("-2", '"no"')]


@pytest.mark.parametrize("served_reverse,python_reverse", REVERSES)
@pytest.mark.parametrize("name,definitions,data", CASES, ids=[c[0] for c in CASES])
def test_served_reverse_orders_as_python_does(served_reverse, python_reverse, name, definitions, data):
    served = _run(_program(definitions, data, f"sorted({data}, key = f, reverse = {served_reverse})"))
    through_python = _run(_program(definitions, data, f"sorted({data}, key = f, reverse = {python_reverse})"))
    assert served == through_python
    assert served.strip()


# (data, the key in the language and in Python, reverse): int keys with ties, checked against
# CPython's own sorted.
INT_KEY_ORDERS = [
    ("[5, 3, 8, 1, 9, 2, 7]", "v % 3", lambda v: v % 3, False),
    ("[5, 3, 8, 1, 9, 2, 7]", "v % 3", lambda v: v % 3, True),
    ("range(50)", "0 - v % 7", lambda v: -(v % 7), False),
    ("range(50)", "0 - v % 7", lambda v: -(v % 7), True),
    ('["banana", "fig", "apricot", "kiwi", "melon", "fig"]', "len(v)", len, False),
    ('["banana", "fig", "apricot", "kiwi", "melon", "fig"]', "len(v)", len, True),
]


@pytest.mark.parametrize("data,key_text,key,reverse", INT_KEY_ORDERS)
def test_int_keys_keep_equal_items_in_order(data, key_text, key, reverse):
    # Equal keys keep their items' order, reversed or not: the positions are sorted, so items
    # with equal keys are told apart.
    source = (
        f"items = {data}\n"
        f"k = (v) => {{ {key_text} }}\n"
        f"print(sorted(range(len(items)), key = (i) => {{ k(items[i]) }}, reverse = {reverse}))\n"
    )
    items = eval(data)
    assert _run(source).strip() == str(sorted(range(len(items)), key=lambda i: key(items[i]), reverse=reverse))


def test_empty_input_calls_no_key():
    source = 'calls = 0\nf = (v) => { calls = calls + 1; v }\nprint(sorted([], key = f), sorted([], key = f, reverse = True), calls)\n'
    assert _run(source).strip() == "[] [] 0"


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
