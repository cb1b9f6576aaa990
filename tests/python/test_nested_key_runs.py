"""Keys of `sorted`, `min` and `max` run nested on the VM of the program that calls them, over a
frame that stands below each key: keys that return, fail, return from inside `finally`, sort
again inside themselves, or call into Python that runs another pipeline's keyed calls at the
next depth, on one thread and in any order, each get their own results, and what the runs held
is given back."""

import sys

import pytest

from morvel._zolt import Pipeline

KEYED = (
    "words = [\"banana\", \"fig\", \"apricot\", \"kiwi\"]\n"
    "plain = () => { sorted(words, key = (w) => { len(w) }) }\n"
    "fails = () => {\n"
    "  try { sorted(words, key = (w) => { if w == \"kiwi\" { 1 / 0 } else { len(w) } }) }\n"
    "  except { e: ZeroDivisionError => { \"failed\" } }\n"
    "}\n"
    "finally_key = (w) => {\n  try { return len(w) * 10 } finally { seen.append(w) }\n}\n"
    "seen = []\n"
    "through_finally = () => { sorted(words, key = finally_key) }\n"
    "nested = () => { sorted(words, key = (w) => { len(sorted(words, key = (v) => { 0 - len(v) })[0]) - len(w) }) }\n"
    "extremes = () => { [min(words, key = (w) => { len(w) }), max(words, key = (w) => { len(w) })] }\n"
)

EXPECTED = {
    "plain()": ["fig", "kiwi", "banana", "apricot"],
    "fails()": "failed",
    "through_finally()": ["fig", "kiwi", "banana", "apricot"],
    "nested()": ["apricot", "banana", "kiwi", "fig"],
    "extremes()": ["fig", "apricot"],
}


def test_keys_of_every_kind_in_turn_get_their_own_results():
    pipeline = Pipeline()
    pipeline.execute(KEYED)
    order = list(EXPECTED) * 3 + list(reversed(EXPECTED)) * 3
    for call in order:
        assert pipeline.execute(call) == EXPECTED[call], call


def test_keys_calling_into_another_pipelines_keys_at_the_next_depth():
    inner = Pipeline()
    inner.execute(KEYED)
    outer = Pipeline()
    calls = iter(list(EXPECTED) * 4)
    results = []

    def run_inner(w):
        call = next(calls)
        results.append((call, inner.execute(call)))
        return len(w)

    outer.set_global("run_inner", run_inner)
    outer.execute(KEYED)
    source = "sorted(words, key = (w) => { run_inner(w) })"
    for _ in range(5):
        assert outer.execute(source) == EXPECTED["plain()"]
    assert results and all(result == EXPECTED[call] for call, result in results)
    # The outer keys still fail and sort as before once the inner runs are over.
    assert outer.execute("fails()") == "failed"
    assert outer.execute("nested()") == EXPECTED["nested()"]


def test_an_uncaught_error_in_a_key_leaves_the_next_keyed_call_whole():
    pipeline = Pipeline()
    pipeline.execute(KEYED)
    for _ in range(3):
        with pytest.raises(RuntimeError, match="ZeroDivisionError"):
            pipeline.execute("sorted(words, key = (w) => { 1 / 0 })")
        assert pipeline.execute("plain()") == EXPECTED["plain()"]
        assert pipeline.execute("extremes()") == EXPECTED["extremes()"]


HELD_ROUNDS = {
    "keys_that_fail": (
        "for r in range(300) {\n"
        "  sorted(words, key = (w) => { len(held) + len(w) })\n"
        "  try { sorted(words, key = (w) => { held[5] }) } except { e: IndexError => { 0 } }\n"
        "}\n0",
        0,
    ),
    # Counted results handed back by the keys' returns, kept by the sort or dropped by min and max.
    "keys_returning_it": (
        "kept = []\n"
        "for r in range(300) {\n"
        "  kept = sorted(words, key = (w) => { [held, len(w)] })\n"
        "  max(words, key = (w) => { return held })\n"
        "  min(words, key = (w) => { try { [len(w), held] } finally { len(w) } })\n"
        "}\nlen(kept)",
        4,
    ),
}


@pytest.mark.parametrize("source, result", list(HELD_ROUNDS.values()), ids=list(HELD_ROUNDS))
def test_keyed_runs_give_back_what_they_held(source, result):
    held = ["held"]
    pipeline = Pipeline()
    pipeline.set_global("held", held)
    pipeline.execute(KEYED)
    before = sys.getrefcount(held)
    assert pipeline.execute(source) == result
    assert pipeline.execute("kept = None\n0") == 0
    assert sys.getrefcount(held) == before


def test_the_depth_limit_reached_inside_a_key_fails_as_it_does_outside():
    pipeline = Pipeline()
    pipeline.execute(KEYED + "down = (n) => { 1 + down(n + 1) }\n")
    with pytest.raises(RuntimeError) as outside:
        pipeline.execute("down(1)")
    for _ in range(3):
        with pytest.raises(RuntimeError) as inside:
            pipeline.execute("sorted(words, key = (w) => { down(len(w)) })")
        assert str(inside.value).splitlines()[0] == str(outside.value).splitlines()[0]
        assert pipeline.execute("plain()") == EXPECTED["plain()"]


DEBUGGED = """rank = (w) => {
  install(w)
  len(w)
}
sorted(["pear", "fig", "banana", "kiwi"], key = rank)
"""


def test_a_debugger_set_inside_a_key_sees_one_record_for_each_later_key():
    from morvel.interpreter import Morvel
    from morvel.vm.executor import VMExecutor

    morvel = Morvel()
    morvel.parse(DEBUGGED)
    executor = VMExecutor(morvel.registry, morvel.context)
    vm = executor.vm._vm
    pauses = []

    def callback(position, names, stack):
        pauses.append((position, list(stack)))
        return 2  # step into: pause again before the next instruction

    def install(w):
        if w == "pear":
            vm.set_debug_callback(callback)
            vm.add_debug_breakpoint(DEBUGGED.index("len(w)"))

    executor.context.globals["install"] = install
    assert executor.execute(morvel.code) == ["fig", "pear", "kiwi", "banana"]
    key_record = [("rank", DEBUGGED.index("rank)"))]
    in_keys = [stack for position, stack in pauses if position < DEBUGGED.index("sorted(")]
    # The first key's rest and the three keys after it, each under its own record alone: a
    # record left behind by a key's return would stand under the next key's.
    assert sum(1 for position, _ in pauses if position == DEBUGGED.index("install(w)")) == 3
    assert in_keys and all(stack == key_record for stack in in_keys)
    assert pauses[-1][1] == []
