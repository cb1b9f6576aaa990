"""The dispatch loop's run form seen from Python: a debug callback set while grouped loops run
pauses at every instruction from the next one on, exactly as one set before the run."""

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


def stepped_positions(install_during_run):
    morvel = Morvel()
    morvel.parse(SOURCE)
    executor = VMExecutor(morvel.registry, morvel.context)
    vm = executor.vm._vm
    positions = []

    def callback(position, names, stack):
        positions.append(position)
        return 2  # step into: pause again before the next instruction

    def install():
        if install_during_run:
            vm.set_debug_callback(callback)
            vm.add_debug_breakpoint(SOURCE.index("count(4)"))

    executor.context.globals["install"] = install
    if not install_during_run:
        vm.set_debug_callback(callback)
        vm.add_debug_breakpoint(SOURCE.index("count(4)"))
    assert executor.execute(morvel.code) == 12
    return positions


def test_a_callback_set_during_grouped_loops_steps_every_instruction():
    during = stepped_positions(install_during_run=True)
    before = stepped_positions(install_during_run=False)
    start = SOURCE.index("count(4)")
    assert during[0] == start
    # Before the run the breakpoint is the first stop; from there on both see the same steps.
    assert before[before.index(start):] == during
    loop_body = SOURCE.index("total = total + i * 2")
    assert sum(1 for p in during if loop_body <= p < SOURCE.index("  }\n  total\n")) >= 4 * 8
