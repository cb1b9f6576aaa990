"""The dispatch loop's run form seen from Python: a debug callback set while grouped loops run
pauses at every instruction from the next one on, exactly as one set before the run."""

import pytest

from morvel.interpreter import Morvel
from morvel.vm.executor import VMExecutor

SOURCE = """count = (n) => {
  i = 0
  total = 0
  while i < n {
    total = total + i * 2
    i = i + 1
  }
  total
}
count(50)
install()
count(4)
"""

# `len(local)`'s own step (ScopeLenCall3), or through `lex`, bound to the builtin, the plain
# ScopeCall3 group.
LEN_SOURCE = """size_of = (w) => {{ {name}(w) + 1 }}
total = 0
for v in ["ab", [1, 2, 3], "xyz", dict(a = 1)] {{
  total = total + size_of(v)
  if total > 5 {{ install() }}
}}
total
"""


def stepped_positions(source, breakpoint_at, install_during_run, result, names=None):
    """The positions a step-into callback pauses at, set with a breakpoint at `breakpoint_at`
    before the run, or by the program's first call of install()."""
    morvel = Morvel()
    morvel.parse(source)
    executor = VMExecutor(morvel.registry, morvel.context)
    vm = executor.vm._vm
    positions = []
    installed = []

    def callback(position, names, stack):
        positions.append(position)
        return 2  # step into: pause again before the next instruction

    def install():
        if install_during_run and not installed:
            installed.append(True)
            vm.set_debug_callback(callback)
            vm.add_debug_breakpoint(source.index(breakpoint_at))

    executor.context.globals["install"] = install
    for name, value in (names or {}).items():
        executor.context.globals[name] = value
    if not install_during_run:
        vm.set_debug_callback(callback)
        vm.add_debug_breakpoint(source.index(breakpoint_at))
    assert executor.execute(morvel.code) == result
    return positions


def test_a_callback_set_during_grouped_loops_steps_every_instruction():
    during = stepped_positions(SOURCE, "count(4)", True, 12)
    before = stepped_positions(SOURCE, "count(4)", False, 12)
    start = SOURCE.index("count(4)")
    assert during[0] == start
    # Before the run the breakpoint is the first stop; from there on both see the same steps.
    assert before[before.index(start):] == during
    loop_body = SOURCE.index("total = total + i * 2")
    assert sum(1 for p in during if loop_body <= p < SOURCE.index("  }\n  total\n")) >= 4 * 8


@pytest.mark.parametrize("install_during_run", [True, False])
def test_len_steps_as_a_plain_call_of_the_builtin(install_during_run):
    sources = [LEN_SOURCE.format(name=name) for name in ("len", "lex")]
    at = "total > 5" if install_during_run else "total = 0"
    through_len, through_other_name = (
        stepped_positions(source, at, install_during_run, 13, {"lex": len}) for source in sources
    )
    assert through_len == through_other_name
    # The call of len itself is stepped through (pauses at its argument), not answered whole.
    assert sources[0].index("(w) + 1") + 1 in through_len



# A method called with a local plus a constant (LocalMethodCallOffset5) in a function's loop.
METHOD_SOURCE = """struct Line {
  slope
  at(self, x) => { self.slope * x }
}
k = () => {
  p = Line(3)
  total = 0
  for v in [1, 2, 3, 4] {
    total = total + p.at(v + 1)
    if total > 10 { install() }
  }
  total
}
k()
"""


def test_a_callback_set_while_a_method_group_runs_steps_into_the_method():
    source = METHOD_SOURCE
    during = stepped_positions(source, "total > 10", True, 42)
    before = stepped_positions(source, "total > 10", False, 42)
    assert during[0] == source.index("total > 10")
    # The run stepped from its first round pauses, in its last rounds, where this one does.
    assert len(before) > len(during) and before[-len(during):] == during
    # The rounds after the pause step into the method's body.
    assert source.index("self.slope * x") in during
