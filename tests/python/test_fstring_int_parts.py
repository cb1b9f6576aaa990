"""f-strings whose int parts the join writes itself, compared with CPython's own f-strings: the
same text for ints at the edges of the int word and past it, floats, bools, None, strs and
their subclasses; the same error for a part whose formatting raises; parts read in order when a
part changes what a later one reads; a join that a debug callback set midway runs in the loop
with hooks; and the counts of the parts' objects given back."""
import math
import sys

import pytest

from morvel._zolt import Pipeline
from morvel.interpreter import Morvel
from morvel.vm.executor import VMExecutor

EDGE = 2 ** 46


class Word(str):
    def __format__(self, spec):
        return f"<{str(self)}>"


class Plain(str):
    pass


class Refuses:
    def __format__(self, spec):
        raise ValueError("no text for this part")


VALUES = {
    "zero": 0, "minus": -1, "top": EDGE - 1, "bottom": -EDGE, "past_top": EDGE, "past_bottom": -EDGE - 1,
    "huge": -(2 ** 70), "nine": 999999999, "ten": 1000000000,
    "nan": math.nan, "inf": math.inf, "ninf": -math.inf, "nzero": -0.0, "tenth": 0.1, "big_float": 1e16,
    "yes": True, "nothing": None, "word": "wörld", "ascii": "ab", "sub": Word("w"), "plain": Plain("p"),
    "empty": "",
}

# Each row is an f-string both languages write alike.
ROWS = [
    'f"{zero}:{minus};"', 'f"{top}|{bottom}|{past_top}|{past_bottom}"', 'f"{huge}{zero}"',
    'f"{nine}{ten}{nine}"', 'f"[{top}]"', 'f"{minus}{minus}{minus}{minus}{minus}{minus}{minus}{minus}{minus}"',
    'f"{nan}:{inf}:{ninf}:{nzero}:{tenth}:{big_float}"', 'f"{yes}{nothing}{zero}"', 'f"{word}={zero}"',
    'f"{zero}{word}{top}é"', 'f"{sub}{zero}{plain}"', 'f"{empty}{zero}{empty}"',
    'f"{zero}{empty}"', 'f"{top * 2}:{bottom - 1}"', 'f"{zero:>3}|{minus:+}|{top!r}|{bottom!s}"',
    'f"€{nine}𝄞{minus}"', 'f"{f"{zero}:{minus}"}!{top}"', 'f"{len(word)}:{ascii}"',
    'f"{zero}" + f"{minus}"',
]


def morvel_value(source, where):
    pipeline = Pipeline()
    for name, value in VALUES.items():
        pipeline.set_global(name, value)
    if where == "function":
        # The parts read from locals: the same names bound as a function's parameters.
        names = ", ".join(VALUES)
        source = f"show = ({names}) => {{ {source} }}\nshow({names})"
    return pipeline.execute(source)


@pytest.mark.parametrize("where", ["module", "function"])
@pytest.mark.parametrize("source", ROWS)
def test_an_fstring_gives_pythons_text(source, where):
    assert morvel_value(source, where) == eval(source, {**VALUES})


def failure_text(source):
    pipeline = Pipeline()
    pipeline.set_global("bad", Refuses())
    pipeline.set_global("s", "7")
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute(source)
    return str(raised.value)


@pytest.mark.parametrize("where", ["module", "function"])
def test_a_part_whose_formatting_raises_fails_with_pythons_error_at_its_place(where):
    source = 'f"{1}:{2}"\nn = 7\nf"{n}:{bad}:{n}"'
    if where == "function":
        source = 'f"{1}:{2}"\nshow = (n) => { f"{n}:{bad}:{n}" }\nshow(7)'
    failed = failure_text(source)
    assert failed.splitlines()[0] == "ValueError: no text for this part"
    # The same f-string over str parts, which no join keeps as words, fails alike.
    assert failed == failure_text(source.replace("{n}", "{s}")).replace("{s}", "{n}")
    assert failed.splitlines()[2].index("^") == failed.splitlines()[1].index("{bad}") + 1


def test_parts_are_read_in_order_when_one_changes_what_a_later_one_reads():
    pipeline = Pipeline()
    xs = [1, 2, 3]
    pipeline.set_global("xs", xs)
    got = pipeline.execute('n = 5\nbump = () => { n = n + 1; xs.pop() }\nf"{n}:{len(xs)}:{bump()}:{n}:{len(xs)}"')
    assert got == "5:3:3:6:2"
    assert xs == [1, 2]


def test_a_debug_callback_set_inside_an_fstring_sees_its_int_parts_joined():
    # The first part is left an int word by the loop without hooks; the callback set by the
    # second part sends the join through the loop with hooks, which must write it too.
    source = 'run = (n) => {\n  f"{n}:{install()}:{n + 1}"\n}\nresult = run(41)\n'
    morvel = Morvel()
    morvel.parse(source)
    executor = VMExecutor(morvel.registry, morvel.context)
    vm = executor.vm._vm
    paused = []

    def callback(position, names, stack):
        paused.append(position)
        return 2  # step: pause again at the next instruction

    def install():
        vm.set_debug_callback(callback)
        vm.add_debug_breakpoint(source.index("n + 1"))
        return "set"

    executor.context.globals["install"] = install
    executor.execute(morvel.code)
    assert executor.context.globals["result"] == "41:set:42"
    assert paused


def test_the_parts_counts_are_given_back():
    def references_left(rounds):
        pipeline = Pipeline()
        word = "".join(["sep", "arator"])  # a str of its own, not shared with any constant
        pipeline.set_global("word", word)
        before = sys.getrefcount(word)
        pipeline.execute(
            f"keep = []\nfor i in range({rounds}) {{\n"
            "  s = f\"{i}{word}{i * 3}{word}\"\n"
            "  if i % 10 == 0 { keep.append(s) }\n"
            "}\n"
            "keep = None\n")
        return sys.getrefcount(word) - before

    assert references_left(50) == references_left(500)


def test_many_rounds_of_joins_match_pythons_text():
    # Enough rounds that the periodic check falls on the join now and then, where the loop runs
    # it as the public instruction.
    pipeline = Pipeline()
    parts = []
    pipeline.set_global("parts", parts)
    pipeline.execute("run = (n) => {\n  i = -n\n  while i < n {\n    parts.append(f\"{i}:{i * 7};\")\n"
                     "    i = i + 1\n  }\n}\nrun(40000)\n")
    assert parts == [f"{i}:{i * 7};" for i in range(-40000, 40000)]
