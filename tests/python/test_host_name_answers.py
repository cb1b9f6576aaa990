"""A builtin (a host global the program never bound) read by functions and keys whose loads have
remembered where they found it: whatever Python sets in its place through a Pipeline — between
runs or from a callback during one, by `set_global`, `inject_globals` or the globals view, to a
Python function, to None, back to the builtin — the next read sees it, and the counts of what
the reads touched come back where they were."""

import sys

import pytest

from morvel._zolt import Pipeline

WORDS = '["banana", "fig", "apricot", "kiwi"]'

# A function kept between runs, a key made each round, and a closure made once, each reading
# `len` warm (many reads before the first change).
DEFINE = (
    "measure = (w) => { len(w) }\n"
    f"by_key = () => {{ sorted({WORDS}, key = (w) => {{ len(w) }})[0] }}\n"
    "warm = () => {\n  i = 0\n  while i < 50 {\n    measure(\"ab\")\n    by_key()\n    i = i + 1\n  }\n"
    '  [measure("abc"), by_key()]\n}\n'
)


def set_through_set_global(pipeline, value):
    pipeline.set_global("len", value)


def set_through_inject(pipeline, value):
    pipeline.inject_globals({"len": value})


def set_through_view(pipeline, value):
    pipeline.globals()["len"] = value


ROADS = {
    "set_global": set_through_set_global,
    "inject_globals": set_through_inject,
    "globals_view": set_through_view,
}


def reverse_len(w):
    return -len(w)


@pytest.mark.parametrize("road", ROADS)
def test_a_builtin_replaced_between_runs_is_what_warm_reads_see_next(road):
    pipeline = Pipeline()
    assert pipeline.execute(DEFINE + "warm()") == [3, "fig"]
    ROADS[road](pipeline, reverse_len)
    assert pipeline.execute("warm()") == [-3, "apricot"]
    ROADS[road](pipeline, len)
    assert pipeline.execute("warm()") == [3, "fig"]
    ROADS[road](pipeline, None)
    with pytest.raises(RuntimeError, match="TypeError: 'NoneType' object is not callable"):
        pipeline.execute("measure(\"abc\")")
    ROADS[road](pipeline, len)
    assert pipeline.execute("warm()") == [3, "fig"]
    # A program binding in a later run shadows it for the same functions, and gives it back.
    assert pipeline.execute("kept = len\nlen = (w) => { 7 }\nwarm()") == [7, "banana"]
    assert pipeline.execute("len = kept\nwarm()") == [3, "fig"]


# A Pipeline is borrowed while it runs: a callback writes through a globals view made before.
DURING_RUN = {
    "view_item": lambda view, value: view.__setitem__("len", value),
    "view_update": lambda view, value: view.update({"len": value}),
}


@pytest.mark.parametrize("road", DURING_RUN)
def test_a_builtin_replaced_by_a_callback_during_the_run_is_seen_by_the_next_key(road):
    pipeline = Pipeline()
    view = pipeline.globals()
    # The callback runs between two rounds of keys; the keys of each round read `len` warm.
    replacements = {3: reverse_len, 6: len, 9: lambda w: 5}
    pipeline.set_global("poke", lambda r: DURING_RUN[road](view, replacements[r]) if r in replacements else None)
    source = (
        "out = []\n"
        f"for r in range(12) {{\n  out.append(sorted({WORDS}, key = (w) => {{ len(w) + r }})[0])\n  poke(r)\n}}\n"
        "out"
    )
    assert pipeline.execute(source) == ["fig"] * 4 + ["apricot"] * 3 + ["fig"] * 3 + ["banana"] * 2


def test_a_builtin_set_to_none_by_a_callback_reads_as_none_in_a_warm_closure():
    pipeline = Pipeline()
    view = pipeline.globals()
    pipeline.set_global("poke", lambda r: view.__setitem__("abs", None if r == 2 else abs))
    source = (
        "reader = () => { abs }\n"
        "out = []\n"
        "for r in range(5) {\n  out.append(reader() == None)\n  poke(r)\n}\n"
        "out"
    )
    assert pipeline.execute(source) == [False, False, False, True, False]


def test_a_function_replacing_a_builtin_keeps_the_counts_balanced():
    held = object()

    def kept(w):
        return held is not None

    pipeline = Pipeline()
    before_held = sys.getrefcount(held)
    before_kept = sys.getrefcount(kept)
    pipeline.execute(DEFINE + "warm()")
    for round_ in range(20):
        pipeline.set_global("len", kept if round_ % 2 == 0 else len)
        expected = [True, "banana"] if round_ % 2 == 0 else [3, "fig"]
        assert pipeline.execute("warm()") == expected
    pipeline.set_global("len", len)
    assert pipeline.execute("warm()") == [3, "fig"]
    assert sys.getrefcount(kept) == before_kept
    assert sys.getrefcount(held) == before_held
