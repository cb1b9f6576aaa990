"""What readers of the frames see while plain calls wait: the records an error leaves, the
depth limit and what runs after it, nested runs of keys that make plain calls, and a debugger
installed while plain callers wait. Each plain-call program is checked against the same program
whose calls take the general road (a parameter with a default, which the plain road never
takes), or against positions taken from the source."""
import types

import pytest

from morvel._zolt import VM, Pipeline
from morvel.interpreter import Morvel
from morvel.tree_runner import builtin_globals
from morvel.vm.executor import VMExecutor


def ops(source):
    pipeline = Pipeline()
    pipeline.prepare(source)
    return pipeline.prepared_ir_to_op()


def general(source):
    """The same program with every function given a defaulted parameter: no call is plain."""
    return source.replace("(n) =>", "(n, spare = 0) =>")


# A parameter list as wide as its defaulted form, so that both programs lay out their bytes
# alike and the records' positions compare.
WIDE = "(n       ) =>"


def general_alike(source):
    return source.replace(WIDE, "(n, s = 0) =>")


def failed_records(source, **names):
    vm = VM()
    vm.set_context(types.SimpleNamespace(globals={**builtin_globals(), **names}))
    with pytest.raises(Exception) as raised:
        vm.compile_and_run(ops(source))
    context = vm.get_last_error_context()
    return type(raised.value), str(raised.value), context["call_stack"]


# An error at the bottom of plain calls: straight down, in a frame tail calls reused (one record
# for all its levels), under a word left on each caller's stack, below a key's nested run (its
# records written when the run starts), and after a caught error made the waiting callers'
# records be read.
FAILING = {
    "straight": "down = WIDE { if n == 0 { 1 // n } else { down(n - 1) + 0 } }\ndown(DEPTH)",
    "tail_calls": "down = WIDE { if n == 0 { 1 // n } else { down(n - 1) } }\ndown(DEPTH)",
    "words_below": "down = WIDE { if n == 0 { 1 // n } else { [n, down(n - 1)] } }\ndown(DEPTH)",
    "below_a_key": ("bottom = WIDE { if n == 0 { 1 // n } else { bottom(n - 1) } }\n"
                    "down = WIDE { if n == 0 { sorted([2, 1], key = (v) => { bottom(v) }) } else { down(n - 1) + 0 } }\n"
                    "down(DEPTH)"),
    "after_a_caught_error": ("down = WIDE {\n"
                             "  if n == 0 { try { 1 // n } except { e: ZeroDivisionError => { 0 } }\n"
                             "              return 1 // n }\n"
                             "  down(n - 1) + 1\n}\ndown(DEPTH)"),
}


@pytest.mark.parametrize("depth", [1, 3, 40])
@pytest.mark.parametrize("shape", sorted(FAILING))
def test_an_error_under_plain_calls_leaves_the_records_of_the_general_road(shape, depth):
    source = FAILING[shape].replace("DEPTH", str(depth)).replace("WIDE", WIDE)
    plain = failed_records(source)
    assert plain == failed_records(general_alike(source))
    assert plain[0] is ZeroDivisionError
    names = [name for name, _ in plain[2]]
    assert names.count("down") == (1 if shape == "tail_calls" else depth + 1)
    # Every level below the first was called from the same site.
    assert len({start for name, start in plain[2][1:] if name == "down"}) == (0 if shape == "tail_calls" else 1)


DEEP = "down = (n) => { 1 + down(n + 1) }\n"
AFTER = ("sum_to = (n) => { if n == 0 { 0 } else { n + sum_to(n - 1) } }\n"
         "tiny = (x) => { x }\n"
         "[sum_to(3000), tiny(7), tiny(tiny(8))]")


def test_the_depth_limit_of_plain_calls_fails_as_the_general_road_and_runs_on_after():
    outcomes = []
    for program in (DEEP, general(DEEP)):
        pipeline = Pipeline()
        pipeline.execute(program)
        for _ in range(2):
            with pytest.raises(RuntimeError) as raised:
                pipeline.execute("down(1)")
            outcomes.append(str(raised.value).splitlines()[0])
            assert pipeline.execute(AFTER) == [3000 * 3001 // 2, 7, 8]
    assert len(set(outcomes)) == 1


KEYED = """rank = (n) => { if n < 2 { n } else { rank(n - 1) + rank(n - 2) } }
middle = (n) => { sorted([9, 3, 7, 1], key = (v) => { rank(v) + n }) }
outer = (n) => { if n == 0 { middle(0) } else { [n, outer(n - 1)] } }
outer(5)
"""


def test_keys_that_make_plain_calls_run_under_waiting_plain_callers():
    expected = Pipeline().execute(general(KEYED))
    assert Pipeline().execute(KEYED) == expected
    assert expected[0] == 5


STEPPED = """leaf = (x) => { x * 2 }
inner = (x) => {
  install(x)
  leaf(x) + 1
}
outer = (x) => { inner(x) + 1 }
top = (x) => { outer(x) + 1 }
top(4)
"""


def test_a_debugger_installed_under_waiting_plain_callers_steps_into_and_out_of_plain_calls():
    morvel = Morvel()
    morvel.parse(STEPPED)
    executor = VMExecutor(morvel.registry, morvel.context)
    vm = executor.vm._vm
    pauses = []

    def callback(position, names, stack):
        pauses.append((position, [name for name, _ in stack], [start for _, start in stack]))
        return 2  # step into: pause before the next instruction

    def install(x):
        vm.set_debug_callback(callback)
        vm.add_debug_breakpoint(STEPPED.index("leaf(x) + 1"))

    executor.context.globals["install"] = install
    assert executor.execute(morvel.code) == 4 * 2 + 3
    depths = [len(names) for _, names, _ in pauses]
    assert pauses and pauses[0][1] == ["top", "outer", "inner"], "the waiting callers, settled for the debugger"
    for start, call in zip(pauses[0][2], ["top(4)", "outer(x)", "inner(x)"]):
        assert STEPPED.index(call) <= start < STEPPED.index(call) + len(call), "each record at its call"
    # Into leaf and out of it, then out of each waiting caller in turn, one level at a step.
    assert 4 in depths and depths[-1] == 0
    assert all(abs(b - a) <= 1 for a, b in zip(depths, depths[1:]))
    into_leaf = depths.index(4)
    assert pauses[into_leaf][1] == ["top", "outer", "inner", "leaf"]
    assert pauses[into_leaf][2][:3] == pauses[0][2]
    assert STEPPED.index("leaf(x)") <= pauses[into_leaf][2][3] < STEPPED.index("leaf(x)") + len("leaf(x)")
    after = depths[into_leaf:]
    assert after == sorted(after, reverse=True), "nothing deeper once leaf returned"
    assert set(after) == {0, 1, 2, 3, 4}
