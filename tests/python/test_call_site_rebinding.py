"""A call by name whose site remembers the callee it last started, while Python changes what the
name holds between runs (set_global, the globals proxy) or installs a debugger in the middle of
one: each later call runs what the name holds then, with the call records the debugger expects.
Each site is written as a call group reads it (`f(n)`), with an argument that runs a call of its
own (`f(same(n))`, whose callee is read before it), and with no argument (`f()`, of a callee
that reads the round from a module name)."""

import pytest

from morvel._zolt import Pipeline

CALLEES_TEMPLATE = """
same = (v) => { v }
a = (x) => { x + 1 }
b = (x, y = 10) => { x + y }
k = (n) => {
  r = CALL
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
SITES = {"read_by_name": "f(n)", "loaded_before_a_call": "f(same(n))"}


@pytest.fixture(params=SITES)
def site(request):
    return SITES[request.param]


@pytest.fixture
def callees(site):
    return CALLEES_TEMPLATE.replace("CALL", site)

# What `f` becomes (given the pipeline), and what a call of it answers.
SWAPS = {
    "a_function_with_a_default": (lambda p: p.get_global("b"), lambda i: i + 10),
    "the_same_function": (lambda p: p.get_global("a"), lambda i: i + 1),
    "a_python_callable": (lambda p: (lambda x: x * 3), lambda i: i * 3),
    "a_closure": (lambda p: p.execute("adder = (c) => { (x) => { x + c } }\nadder(7)"), lambda i: i + 7),
    # The same count of arguments, a frame of more words: the room follows the callee.
    "a_function_of_a_larger_frame": (
        lambda p: p.execute("wide = (x) => {\n  a = x + 1\n  b = a + 1\n  c = b + 1\n  c * 2\n}\nwide"),
        lambda i: (i + 3) * 2),
}


@pytest.mark.parametrize("swap", SWAPS)
def test_a_name_set_from_python_between_runs_is_called_by_the_next_run(swap, callees):
    replacement, answers = SWAPS[swap]
    pipeline = Pipeline()
    pipeline.execute(callees)
    pipeline.set_global("swap", lambda: 0)
    assert pipeline.execute("run(40)") == sum(i + 1 for i in range(40))
    pipeline.set_global("f", replacement(pipeline))
    assert pipeline.execute("run(40)") == sum(answers(i) for i in range(40))
    # Set back, the first function runs again at the site that remembered the replacement.
    pipeline.set_global("f", pipeline.get_global("a"))
    assert pipeline.execute("run(40)") == sum(i + 1 for i in range(40))


def test_a_name_set_from_python_to_a_number_fails_at_the_next_call(callees):
    pipeline = Pipeline()
    pipeline.execute(callees)
    pipeline.set_global("swap", lambda: 0)
    assert pipeline.execute("run(10)") == sum(i + 1 for i in range(10))
    pipeline.set_global("f", 4)
    with pytest.raises(RuntimeError, match="not callable"):
        pipeline.execute("run(10)")


def vm_program(source):
    from morvel.interpreter import Morvel
    from morvel.vm.executor import VMExecutor

    morvel = Morvel()
    morvel.parse(source)
    return VMExecutor(morvel.registry, morvel.context), morvel


def test_a_name_written_through_the_globals_proxy_is_called_by_the_next_run(callees):
    executor, morvel = vm_program(callees + "run(30)\n")
    globals_ = executor.context.globals
    globals_["swap"] = lambda: 0
    assert executor.execute(morvel.code) == sum(i + 1 for i in range(30))
    globals_["f"] = globals_["b"]
    morvel.parse("run(30)\n")
    assert executor.execute(morvel.code) == sum(i + 10 for i in range(30))


def test_a_name_deleted_through_the_globals_proxy_fails_at_the_site_that_remembered_it(callees):
    executor, morvel = vm_program(callees + "run(30)\n")
    globals_ = executor.context.globals
    globals_["swap"] = lambda: 0
    assert executor.execute(morvel.code) == sum(i + 1 for i in range(30))
    first = globals_["f"]
    del globals_["f"]
    morvel.parse("run(30)\n")
    with pytest.raises(NameError, match="f"):
        executor.execute(morvel.code)
    # Bound again, the site runs it.
    globals_["f"] = first
    morvel.parse("run(30)\n")
    assert executor.execute(morvel.code) == sum(i + 1 for i in range(30))


def test_a_debugger_installed_midway_sees_each_later_call_with_its_records(site, callees):
    source = callees + "run(8)\n"
    executor, morvel = vm_program(source)
    vm = executor.vm._vm
    pauses = []

    def callback(position, names, stack):
        pauses.append((position, list(stack)))
        return 2  # step into: pause again before the next instruction

    def install():
        vm.set_debug_callback(callback)
        vm.add_debug_breakpoint(source.index(site))

    executor.context.globals["swap"] = install
    assert executor.execute(morvel.code) == sum(i + 1 for i in range(8))
    body = source.index("{ x + 1 }")
    in_callee = [stack for position, stack in pauses if body <= position < source.index("\nb =")]
    # Rounds 5 to 7 each pause in `a` under the records of run, k and the grouped call of f.
    assert len(in_callee) >= 3
    assert all(stack == in_callee[0] for stack in in_callee)
    assert [name for name, _ in in_callee[0]] == ["run", "k", "a"]
    call = source.index(site)
    assert call <= in_callee[0][2][1] < call + len(site)
    round_call = source.index("k(i)")
    assert round_call <= in_callee[0][1][1] < round_call + len("k(i)")


CALLS_OF_NONE = """
round = 0
one = () => { round + 1 }
k = () => {
  r = g()
  r
}
run = (n) => {
  t = 0
  while round < n {
    t = t + k()
    round = round + 1
  }
  t
}
g = one
"""


@pytest.mark.parametrize("swap", ["a_python_callable", "a_closure", "a_number"])
def test_a_name_called_with_no_arguments_set_from_python_between_runs(swap):
    pipeline = Pipeline()
    pipeline.execute(CALLS_OF_NONE)
    assert pipeline.execute("run(20)") == sum(range(1, 21))
    pipeline.execute("round = 0")
    if swap == "a_number":
        pipeline.set_global("g", 4)
        with pytest.raises(RuntimeError, match="not callable"):
            pipeline.execute("run(20)")
        return
    replacement = (lambda: 3) if swap == "a_python_callable" else pipeline.execute("c = 3\n() => { c }")
    pipeline.set_global("g", replacement)
    assert pipeline.execute("run(20)") == 60
    pipeline.execute("round = 0")
    pipeline.set_global("g", pipeline.get_global("one"))
    assert pipeline.execute("run(20)") == sum(range(1, 21))


SUPER_CALLER = """
twice = (x) => { x * 2 }
struct Base {
  v
  get(self) => { self.v }
}
struct Child extends(Base) {
  get(self) => {
    b = super.get()
    r = twice(b)
    r
  }
}
c = Child(4)
t = 0
i = 0
while i < 20 {
  if i == 10 { twice = (x) => { x * 3 } }
  t = t + c.get()
  i = i + 1
}
t
"""


def test_a_method_reaching_its_parent_through_super_calls_a_name_rebound_midway():
    # The method's frame holds a super proxy, which the call group's one look declines; the
    # name's own answer and the callee's then serve it, each asked, and see the rebinding.
    assert Pipeline().execute(SUPER_CALLER) == 10 * 8 + 10 * 12
