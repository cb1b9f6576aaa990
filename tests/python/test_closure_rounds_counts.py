"""Python objects a program reads through `len` and hands to keys made anew each round keep their
reference counts: `len` gives back the words of the callee and its argument itself (a temporary
argument is freed there), and a key closure made per round is released with what it captured."""

import gc
import sys

import pytest

from morvel._zolt import Pipeline

PROGRAMS = {
    "len_of_a_held_list": "t = 0\nfor i in range({n}) {{ t = t + len(held) }}\nt",
    "len_of_temporaries": 't = 0\nfor i in range({n}) {{ t = t + len([held, held]) + len({{"k": held}}) }}\nt',
    "len_of_a_held_list_in_a_key": (
        "t = 0\nfor i in range({n}) {{ s = sorted([3, 1, 2], key = (v) => {{ len(held) * v + i }})\n"
        "  t = t + s[0] }}\nt"
    ),
    # len of a function's own local, answered with neither word loaded.
    "len_of_a_local_in_a_function": "f = (w) => {{ len(w) }}\nt = 0\nfor i in range({n}) {{ t = t + f(held) }}\nt",
    "len_of_a_held_item_in_a_key": (
        "t = 0\nfor i in range({n}) {{ s = sorted([held, [1]], key = (w) => {{ len(w) + i }})\n"
        "  t = t + len(s[0]) }}\nt"
    ),
    "a_key_capturing_a_held_object": (
        "t = 0\nfor i in range({n}) {{ h = [held]\n  m = min([2, 1], key = (v) => {{ len(h) + v }})\n"
        "  t = t + m }}\nt"
    ),
    "a_closure_capturing_a_held_object": (
        "t = 0\nfor i in range({n}) {{ h = held\n  f = (x) => {{ len(h) + x + i * 0 }}\n  t = t + f(0) }}\nt"
    ),
    # The key's entry is kept whole for the next round only when its record holds no count: the
    # rounds that capture the held object give it back when their key goes.
    "a_key_capturing_a_held_object_in_some_rounds": (
        "run = (n) => {{\n  t = 0\n  for i in range(n) {{\n    h = if i % 3 == 0 {{ held }} else {{ i }}\n"
        "    t = t + min([2, 1], key = (v) => {{ if i % 3 == 0 {{ len(h) }} else {{ v }} }})\n  }}\n  t\n}}\nrun({n})"
    ),
}

EXPECTED = {
    "len_of_a_held_list": lambda n, size: n * size,
    "len_of_temporaries": lambda n, size: 3 * n,
    "len_of_a_held_list_in_a_key": lambda n, size: n,
    "len_of_a_local_in_a_function": lambda n, size: n * size,
    "len_of_a_held_item_in_a_key": lambda n, size: n * min(size, 1),
    "a_key_capturing_a_held_object": lambda n, size: n,
    "a_closure_capturing_a_held_object": lambda n, size: n * size,
    "a_key_capturing_a_held_object_in_some_rounds": lambda n, size: 2 * ((n + 2) // 3) + (n - (n + 2) // 3),
}


@pytest.mark.parametrize("name", PROGRAMS)
def test_reference_counts_come_back_after_many_rounds(name):
    held = ["a", "b", "c"]
    before = sys.getrefcount(held)
    pipeline = Pipeline()
    pipeline.set_global("held", held)
    rounds = 3000
    assert pipeline.execute(PROGRAMS[name].format(n=rounds)) == EXPECTED[name](rounds, len(held))
    del pipeline
    gc.collect()
    assert sys.getrefcount(held) == before


def test_len_of_another_type_or_a_rebound_len_is_a_python_call():
    class Sized:
        calls = 0

        def __len__(self):
            Sized.calls += 1
            return 4

    pipeline = Pipeline()
    pipeline.set_global("sized", Sized())
    assert pipeline.execute("t = 0\nfor i in range(5) { t = t + len(sized) }\nt") == 20
    assert Sized.calls == 5
    # The same through a function's own local, where an exact type is answered without a call.
    assert pipeline.execute("f = (w) => { len(w) }\nt = 0\nfor i in range(5) { t = t + f(sized) }\nt") == 20
    assert Sized.calls == 10

    class OwnLength(str):
        def __len__(self):
            return 40

    pipeline.set_global("own", OwnLength("abc"))
    assert pipeline.execute("t = 0\nfor i in range(5) { t = t + f(own) + f(\"abc\") }\nt") == 5 * 43
    assert pipeline.execute('len = (x) => { 99 }\nlen("abc")') == 99
    assert pipeline.execute('f("abc")') == 99


# sorted's keys over the items of a list the program was given: small int keys ordered in the
# engine, or a key of another kind that sends the keys computed so far to list.sort. Each item
# keeps its reference count, and the program's result is CPython's.
SORT_KEYS = {
    "int_keys": ("(w) => { len(w) + i % 2 }", "", lambda w, i: len(w) + i % 2, False),
    "int_keys_reversed": ("(w) => { len(w) }", ", reverse = True", lambda w, i: len(w), True),
    "ints_then_a_float": ('(w) => { if len(w) == 2 { 0.5 } else { len(w) } }', "",
                          lambda w, i: 0.5 if len(w) == 2 else len(w), False),
    # Keys that keep the word of their item past their call (a module name, a list, a closure
    # made in the key): the item's handle stays with those holders.
    "a_key_storing_its_item_in_some_rounds": ("(w) => {\n  if i % 3 == 0 { kept = w }\n  len(w) + i % 2\n}", "",
                                              lambda w, i: len(w) + i % 2, False),
    "a_key_appending_its_item": ("(w) => {\n  if i % 5 == 0 { bag.append(w) }\n  len(w)\n}", "",
                                 lambda w, i: len(w), False),
    "a_key_capturing_its_item": ("(w) => {\n  g = () => { w }\n  len(g()) * 2\n}", ", reverse = True",
                                 lambda w, i: len(w) * 2, True),
}


@pytest.mark.parametrize("name", SORT_KEYS)
def test_sorted_items_keep_their_counts(name):
    key_text, reverse_text, key, reverse = SORT_KEYS[name]
    items = ["x" * k for k in (3, 1, 2, 4)]
    before = [sys.getrefcount(item) for item in items]
    pipeline = Pipeline()
    pipeline.set_global("items", items)
    rounds = 3000
    source = (f"kept = None\nbag = []\nt = 0\nfor i in range({rounds}) {{ s = sorted(items, key = {key_text}{reverse_text})\n"
              "  t = t + len(s[0]) * 10 + len(s[3]) }\nt")
    expected = sum(len(s[0]) * 10 + len(s[3])
                   for s in (sorted(items, key=lambda w: key(w, i), reverse=reverse) for i in range(rounds)))
    assert pipeline.execute(source) == expected
    del pipeline
    gc.collect()
    assert [sys.getrefcount(item) for item in items] == before
