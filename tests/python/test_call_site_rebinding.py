"""A call by name whose site remembers the callee it last started, while Python changes what the
name holds in the middle of the run (set_global, the globals proxy) or installs a debugger there:
each later call runs what the name holds then, with the call records the debugger expects."""

import pytest

from morvel._zolt import Pipeline

CALLEES = """
a = (x) => { x + 1 }
b = (x, y = 10) => { x + y }
k = (n) => {
  r = f(n)
  r
}
run = (n) => {
  t = 0
  i = 0
  while i < n {
    if i == 5 { swap() }
    t = t + k(i)
    i = i + 1
  }
  t
}
f = a
"""

# What `f` becomes at the sixth round (given the pipeline), and what a call of it answers.
SWAPS = {
    "a_function_with_a_default": (lambda p: p.get_global("b"), lambda i: i + 10),
    "the_same_function": (lambda p: p.get_global("a"), lambda i: i + 1),
    "a_python_callable": (lambda p: (lambda x: x * 3), lambda i: i * 3),
    "a_closure": (lambda p: p.execute("((c) => { (x) => { x + c } })(7)"), lambda i: i + 7),
}


@pytest.mark.parametrize("swap", SWAPS)
def test_a_name_set_from_python_midway_is_called_at_the_next_round(swap):
    replacement, answers = SWAPS[swap]
    pipeline = Pipeline()
    pipeline.execute(CALLEES)
    pipeline.set_global("swap", lambda: pipeline.set_global("f", replacement(pipeline)) or 0)
    expected = sum(i + 1 if i < 5 else answers(i) for i in range(40))
    assert pipeline.execute("run(40)") == expected
    # The site remembered the replacement: set back, the first function runs again.
    pipeline.set_global("swap", lambda: 0)
    pipeline.set_global("f", pipeline.get_global("a"))
    assert pipeline.execute("run(40)") == sum(i + 1 for i in range(40))


def test_a_name_set_from_python_to_a_number_fails_at_the_next_call():
    pipeline = Pipeline()
    pipeline.execute(CALLEES)
    pipeline.set_global("swap", lambda: pipeline.set_global("f", 4) or 0)
    with pytest.raises(RuntimeError, match="not callable"):
        pipeline.execute("run(40)")


def vm_program(source):
    from morvel.interpreter import Morvel
    from morvel.vm.executor import VMExecutor

    morvel = Morvel()
    morvel.parse(source)
    return VMExecutor(morvel.registry, morvel.context), morvel.code


def test_a_name_written_through_the_globals_proxy_midway_is_called_at_the_next_round():
    source = CALLEES + "run(30)\n"
    executor, code = vm_program(source)
    globals_ = executor.context.globals

    def swap():
        globals_["f"] = globals_["b"]

    globals_["swap"] = swap
    assert executor.execute(code) == sum(i + 1 if i < 5 else i + 10 for i in range(30))


def test_a_debugger_installed_midway_sees_each_later_call_with_its_records():
    source = CALLEES + "run(8)\n"
    executor, code = vm_program(source)
    vm = executor.vm._vm
    pauses = []

    def callback(position, names, stack):
        pauses.append((position, list(stack)))
        return 2  # step into: pause again before the next instruction

    def swap():
        vm.set_debug_callback(callback)

    executor.context.globals["swap"] = swap
    assert executor.execute(code) == sum(i + 1 for i in range(8))
    in_callee = [stack for position, stack in pauses if source.index("x + 1") <= position < source.index("\nb =")]
    # Rounds 5 to 7 each pause in `a` under the records of run, k and the grouped call of f.
    expected = [("run", source.index("run(8)")), ("k", source.index("k(i)")), ("a", source.index("f(n)"))]
    assert in_callee and all(stack == expected for stack in in_callee)
    assert sum(1 for position, _ in pauses if position == source.index("f(n)")) == 3
