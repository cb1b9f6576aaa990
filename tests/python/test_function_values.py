"""Function values that Python holds or calls back: a Python holder keeps a function valid after
the program lets go of it (while the program goes on making and dropping others), and callbacks
into the running program (a sort key, a map function) behave the same when nested, when they
fail, and when they run one after another many times."""

import pytest

from morvel._zolt import Pipeline


@pytest.fixture
def pipeline():
    return Pipeline()


def test_a_function_held_by_python_outlives_the_programs_own_holders(pipeline):
    kept = pipeline.execute("make = (n) => { (x) => { x * n } }\ntriple = make(3)\ntriple")
    # The program drops its only word of the function, then makes and drops many others, which
    # take the freed table slots.
    pipeline.execute("triple = None\nfor i in range(2000) { tmp = make(i) }\ntmp = None\n0")
    assert kept(5) == 15
    pipeline.set_global("back", kept)
    assert pipeline.execute("back(7)") == 21, "handed back, it is still the same function"
    assert pipeline.execute("f = make(2)\nf(7)") == 14
    assert kept(2) == 6


def test_a_function_held_by_python_keeps_the_functions_of_its_block(pipeline):
    # g is reached from f only through their block's binding, which holds no count of its own:
    # Python's holder of f keeps both.
    f = pipeline.execute("outer = () => {\n  f = () => { g() + 1 }\n  g = () => { 41 }\n  f\n}\nh = outer()\nh")
    pipeline.execute("h = None\nouter = None\nfor i in range(100) { t = (x) => { x } }\n0")
    assert f() == 42
    pipeline.set_global("again", f)
    assert pipeline.execute("again() + again()") == 84


def test_functions_in_python_containers_stay_callable_after_the_loop(pipeline):
    source = """
fs = []
d = dict()
for i in range(50) {
  f = (x) => { x + i }
  fs.append(f)
  d[i % 5] = f
}
f = None
fs
"""
    functions = pipeline.execute(source)
    assert [g(100) for g in functions] == [100 + i for i in range(50)]
    assert pipeline.execute("list(*map((k) => { d[k](0) }, range(5)))") == [45 + k for k in range(5)]


WORDS = ["banana", "fig", "apricot", "kiwi", "melon", "date"]


def test_nested_callbacks_each_run_on_their_own(pipeline):
    pipeline.set_global("words", WORDS)
    # The key function sorts the letters of each word with a key function of its own, which
    # maps over the letters with a third one.
    source = """
inner = (w) => { "".join(sorted(w, key = (c) => { sum(list(*map((d) => { ord(d) }, [c]))) })) }
sorted(words, key = (w) => { inner(w) + w })
"""
    expected = sorted(WORDS, key=lambda w: "".join(sorted(w)) + w)
    assert pipeline.execute(source) == expected
    assert pipeline.execute("inner(\"kiwi\")") == "".join(sorted("kiwi"))


def test_a_failing_callback_leaves_the_next_ones_working(pipeline):
    source = """
results = []
for i in range(6) {
  try {
    results.append(sorted([3, 1, 2], key = (v) => { if i % 2 == 0 { v / 0 } else { -v } }))
  } except { e: ZeroDivisionError => { results.append(str(e)) } }
}
results
"""
    assert pipeline.execute(source) == ["division by zero", [3, 2, 1]] * 3


def test_many_callbacks_of_closures_made_each_round(pipeline):
    pipeline.set_global("words", WORDS)
    source = """
total = 0
for i in range(3000) {
  s = sorted(words, key = (w) => { (len(w) * 7 + i) % 5 })
  total = total + len(s[0])
}
total
"""
    expected = 0
    for i in range(3000):
        expected += len(sorted(WORDS, key=lambda w: (len(w) * 7 + i) % 5)[0])
    assert pipeline.execute(source) == expected
