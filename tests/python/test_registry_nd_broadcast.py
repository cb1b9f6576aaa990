"""The tree-walking executor's ND operators and broadcasts: the operator handlers with absent
operands, the parameter-count rule and its texts, the scheduler taken from the context, the
Python methods the VM's Python-backed host calls, and broadcasts giving the VM's results."""

import pytest

from morvel import _zolt
from morvel._zolt import NDDeclaration, NDScheduler, Op, Ref, Registry
from morvel.context import Context
from morvel.exc import MorvelTypeError
from morvel.nd import NDTopos
from morvel.nodes import Broadcast
from morvel.semantic.opcode import OpCode as O
from morvel.tree_runner import TreeProgram


@pytest.fixture
def ctx():
    return Context()


@pytest.fixture
def reg(ctx):
    registry = Registry(ctx)
    registry.internals[O.OP_LAMBDA] = registry._lambda
    return registry


def lam(reg, params, body):
    """An AST-mode lambda with the given parameter names."""
    return reg._lambda(tuple(params), body)


def nd(opcode, *args):
    return Op(opcode, args)


def double(reg):
    return lam(reg, ["x"], Op(O.MUL, (Ref("x"), 2)))


# ---- ~> ----

@pytest.mark.parametrize("data, result", [
    ([1, 2, 3], [2, 4, 6]),
    ((1, 2), (2, 4)),
    ("ab", "abab"),               # a string is one value
    ([[1, 2], [3]], [[1, 2, 1, 2], [3, 3]]),  # one level deep
    ({"k": 1, "m": 2}, ["kk", "mm"]),  # a dict by its keys, as a list
    (5, 10),
])
def test_nd_map_over_data(reg, data, result):
    assert reg.exec_stmt(nd(O.ND_MAP, data, double(reg))) == result
    assert reg.execute_nd_map_py(data, double(reg)) == result


def test_nd_map_with_absent_operands(reg):
    f = double(reg)
    assert reg.exec_stmt(nd(O.ND_MAP, None, f)) is f       # a lone function is not called
    assert reg.exec_stmt(nd(O.ND_MAP, [1], None)) == [1]
    assert reg.exec_stmt(nd(O.ND_MAP, None, None)) is NDTopos.instance()
    assert reg.exec_stmt(nd(O.ND_EMPTY_TOPOS)) is NDTopos.instance()
    # A value of None through the Python method is data, not an absent operand.
    assert reg.execute_nd_map_py(None, lambda v: ("got", v)) == ("got", None)
    # A third argument is ignored.
    assert reg.exec_stmt(nd(O.ND_MAP, [1], f, "extra")) == [2]


def test_nd_map_evaluates_the_function_before_the_data(reg, ctx):
    seen = []
    ctx.globals["note"] = lambda value: seen.append(value) or value
    ctx.globals["f"] = lambda v: v
    data = _zolt.Call(Ref("note"), ([1],))
    func = _zolt.Call(Ref("note"), (Ref("f"),))
    assert reg.exec_stmt(nd(O.ND_MAP, data, func)) == [1]
    assert seen == [ctx.globals["f"], [1]]


@pytest.mark.parametrize("opcode, message", [
    (O.ND_MAP, "nd_map requires 2 arguments: data_or_func, func_node"),
    (O.ND_RECURSION, "nd_recursion requires 2 arguments: data_or_seed, lambda_node"),
])
def test_nd_operators_need_two_arguments(reg, opcode, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        reg.exec_stmt(nd(opcode, [1]))


# ---- the parameter-count rule ----

def test_parameter_counts_are_checked_with_their_texts(reg):
    two = lam(reg, ["a", "b"], Ref("a"))
    one = lam(reg, ["n"], Ref("n"))
    cases = [
        (lambda: reg.exec_stmt(nd(O.ND_MAP, [1], two)), "~> expects a function with 1 parameters (value), got 2"),
        (lambda: reg.execute_nd_map_py([1], two), "~> expects a function with 1 parameters (value), got 2"),
        (lambda: reg.exec_stmt(nd(O.ND_RECURSION, 3, one)),
         "~~ expects a function with 2 parameters (value, recur), got 1"),
        (lambda: reg.execute_nd_recursion_py(3, one),
         "~~ expects a function with 2 parameters (value, recur), got 1"),
        (lambda: reg.execute_nd_recursion_py(3, lam(reg, [], 0)),
         "~~ expects a function with 2 parameters (value, recur), got 0"),
    ]
    for run, message in cases:
        with pytest.raises(MorvelTypeError) as raised:
            run()
        assert str(raised.value) == message


def test_functions_whose_count_is_unknown_are_not_checked(reg):
    # A plain Python function of two parameters fails only when it is called.
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        reg.execute_nd_map_py([1], lambda a, b: a)
    assert reg.execute_nd_recursion_py(4, lambda n, recur: n if n < 1 else recur(n - 1)) == 0

    class Counted:
        params = property(lambda self: 1 / 0)  # unreadable: the check passes

        def __call__(self, v):
            return v + 1

    assert reg.execute_nd_map_py([1], Counted()) == [2]


# ---- ~~ and the scheduler ----

def fib_lambda(reg):
    """An AST-mode ND lambda (of a program of its own) computing Fibonacci numbers."""
    del reg
    return TreeProgram("(n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }").run()


def test_nd_recursion_from_a_seed_and_declarations(reg, ctx):
    f = fib_lambda(reg)
    assert reg.exec_stmt(nd(O.ND_RECURSION, 15, f)) == 610
    for args in ((None, f), (f, None)):
        declared = reg.exec_stmt(nd(O.ND_RECURSION, *args))
        assert type(declared) is NDDeclaration
        assert declared(10) == 55
    assert reg.exec_stmt(nd(O.ND_RECURSION, None, None)) is NDTopos.instance()


def test_the_scheduler_is_made_once_from_the_context_and_reused(reg, ctx):
    ctx.nd_mode = "thread"
    ctx.nd_workers = 3
    ctx.nd_memoize = True
    assert ctx.nd_scheduler is None
    reg.execute_nd_recursion_py(5, lambda n, recur: n)
    made = ctx.nd_scheduler
    assert type(made) is NDScheduler
    assert (made.mode, made.n_workers, made.memoize_enabled) == ("thread", 3, True)
    # Later changes of the context reach the recursion only once the scheduler is cleared.
    ctx.nd_mode = "sequential"
    reg.exec_stmt(nd(O.ND_RECURSION, 2, fib_lambda(reg)))
    assert ctx.nd_scheduler is made and made.mode == "thread"
    ctx.nd_scheduler = None
    reg.execute_nd_recursion_py(1, lambda n, recur: n)
    assert ctx.nd_scheduler is not made and ctx.nd_scheduler.mode == "sequential"


def test_the_schedulers_mode_chooses_its_method(reg, ctx):
    calls = []

    class Recording:
        def __init__(self, mode):
            self.mode = mode

        def execute_sync(self, seed, f):
            calls.append(("sync", seed))
            return "sync"

        def execute_thread(self, seed, f):
            calls.append(("thread", seed))
            return "thread"

        def execute_process(self, seed, f):
            calls.append(("process", seed))
            return "process"

    for mode, method in (("process", "process"), ("thread", "thread"), ("sequential", "sync"),
                         ("parallel", "sync")):
        ctx.nd_scheduler = Recording(mode)
        assert reg.execute_nd_recursion_py(7, lambda n, recur: n) == method
    assert calls == [("process", 7), ("thread", 7), ("sync", 7), ("sync", 7)]


def test_a_context_without_nd_attributes_gets_the_defaults():
    class Bare:
        def __init__(self):
            self.globals = {}

    bare = Bare()
    registry = Registry(bare)
    assert registry.execute_nd_recursion_py(3, lambda n, recur: n) == 3
    made = bare.nd_scheduler
    assert type(made) is NDScheduler
    assert (made.mode, made.memoize_enabled) == ("sequential", False)
    assert registry.execute_nd_recursion_py(4, lambda n, recur: n) == 4
    assert bare.nd_scheduler is made


def test_sequential_and_thread_modes_agree_with_memo_on_and_off(reg, ctx):
    results = set()
    for mode in ("sequential", "thread"):
        for memoize in (False, True):
            ctx.nd_scheduler = NDScheduler(2, mode, memoize)
            results.add(reg.exec_stmt(nd(O.ND_RECURSION, 18, fib_lambda(reg))))
    assert results == {2584}


def test_a_memo_answers_only_for_its_own_lambda(reg, ctx):
    ctx.nd_scheduler = NDScheduler(1, "sequential", True)
    assert reg.execute_nd_recursion_py(3, lambda n, recur: n * 10) == 30
    # Another lambda with the same seed runs itself; the first one's memo is not its answer.
    assert reg.execute_nd_recursion_py(3, lambda n, recur: n + 1) == 4
    f = fib_lambda(reg)
    assert reg.execute_nd_recursion_py(20, f) == 6765
    assert reg.execute_nd_recursion_py(3, lambda n, recur: -n) == -3


def test_the_depth_limit(reg, ctx):
    ctx.nd_scheduler = NDScheduler(1, "sequential", False)
    down = lambda n, recur: 0 if n == 0 else recur(n - 1)
    assert reg.execute_nd_recursion_py(200, down) == 0
    with pytest.raises(RecursionError, match="^maximum ND recursion depth exceeded$"):
        reg.execute_nd_recursion_py(201, down)


# ---- broadcasts ----

def test_broadcast_nodes_evaluate_their_parts(reg, ctx):
    ctx.globals["xs"] = [1, 5, 2]
    assert reg.exec_stmt(Broadcast(Ref("xs"), "*", 2, False)) == [2, 10, 4]
    assert reg.exec_stmt(Broadcast(Ref("xs"), ">", Op(O.ADD, (1, 1)), True)) == [5]
    assert reg._handle_broadcast(Broadcast(Ref("xs"), "-", None, False)) == [-1, -5, -2]
    # An ND operator node as the operator: its function operand is evaluated once.
    assert reg.exec_stmt(Broadcast([1, 2], nd(O.ND_MAP, double(reg), None), None, False)) == [2, 4]
    assert reg.exec_stmt(Broadcast((1, None), nd(O.ND_MAP, lam(reg, ["v"], Ref("v")), None), None, False)) == (1, None)
    declared = reg.exec_stmt(Broadcast([4, 5], nd(O.ND_RECURSION, fib_lambda(reg), None), None, False))
    assert declared == [3, 5]
    with pytest.raises(TypeError, match="is not an instance of 'bool'"):
        reg.exec_stmt(Broadcast([1], "+", 1, 1))

    class NoFilterFlag:
        target, operator, operand = [1], "+", 1

    NoFilterFlag.__name__ = "Broadcast"
    with pytest.raises(AttributeError):
        reg.exec_stmt(NoFilterFlag())


@pytest.mark.parametrize("target, op, operand, is_filter, result", [
    ([1, 2, 3], "+", 1, False, [2, 3, 4]),
    ((1, 2), "+", 1, False, (2, 3)),
    ([[1, 2], [3]], "*", 2, False, [[2, 4], [6]]),
    ([[1, 2], [3, 4]], "+", [10, 20], False, [[11, 22], [13, 24]]),
    ([1, 2, 3], [True, False, True], None, False, [1, 3]),
    ([1, 2, 3], ">", 1, True, [2, 3]),
    ((0, 1, 2), "not", None, True, (0,)),
    ([10, 20, 30], ">", [5, 25, 29], True, [10, 30]),
    ([1, 2, 3], [True, False, True], None, True, [1, 3]),
    ([0, 1], "or", 5, False, [5, 1]),
    ([1.5, 2, True], ">=", 1, True, [1.5, 2, True]),  # a filter keeps the elements themselves
])
def test_apply_broadcast_over_values(reg, target, op, operand, is_filter, result):
    got = reg._apply_broadcast(target, op, operand, is_filter)
    assert got == result and type(got) is type(result)
    if is_filter and isinstance(target, list) and not isinstance(op, list):
        assert all(any(kept is element for element in target) for kept in got)


@pytest.mark.parametrize("target, op, operand, is_filter, error, message", [
    ([1, 2], "+", [1, 2, 3], False, ValueError, "Broadcast size mismatch: 2 vs 3"),
    ([1, 2], "*", None, False, ValueError, "Binary operator '*' requires an operand"),
    ([1, 2], ">", None, True, ValueError, "Filter operator '>' requires an operand"),
    ([1, 2], "xor", 1, False, ValueError, "Unknown broadcast operator: xor"),
    ([1, 2], "~~", None, False, ValueError, "ND operator '~~' requires an operand (lambda or function)"),
    ([1, 2, 3], [1, 0, 1], None, False, TypeError,
     "Mask must be a list or tuple of booleans, got list with non-boolean elements"),
])
def test_apply_broadcast_errors(reg, target, op, operand, is_filter, error, message):
    with pytest.raises(error) as raised:
        reg._apply_broadcast(target, op, operand, is_filter)
    assert str(raised.value) == message


def test_apply_broadcast_arguments(reg, ctx):
    assert reg._apply_broadcast([1, -2], operator="abs") == [1, 2]
    assert reg._apply_broadcast([1, 2], "*", operand=3) == [3, 6]
    assert reg._apply_broadcast([1, 2], ">", 1, is_filter=True) == [2]
    with pytest.raises(TypeError, match="is_filter"):
        reg._apply_broadcast([1], "+", 1, 1)
    assert reg._broadcast_map_helper([[1], (2,)], abs) == [[1], (2,)]
    with pytest.raises(TypeError, match="^Broadcast operator must be callable$"):
        reg._broadcast_map_helper([1], 5)
    # A global under a name serves as the operator, and a pure one is registered.
    twice = lam(reg, ["s"], Op(O.ADD, (Ref("s"), Ref("s"))))
    ctx.globals["twice"] = twice
    assert reg._apply_broadcast(["ab", "c"], "twice") == ["abab", "cc"]


def test_the_methods_document_themselves():
    expected = {
        "execute_nd_recursion_py": "($self, seed, nd_lambda)",
        "execute_nd_map_py": "($self, data, func)",
        "_handle_broadcast": "($self, node)",
        "_apply_broadcast": "($self, target, operator, operand=None, is_filter=False)",
        "_broadcast_map_helper": "($self, target, func)",
    }
    for name, signature in expected.items():
        assert getattr(Registry, name).__text_signature__ == signature
    assert Registry.execute_nd_recursion_py.__doc__ == "Execute ND-recursion starting from seed (Python-exposed wrapper)"
    assert Registry.execute_nd_map_py.__doc__ == "Execute ND-map on data (Python-exposed wrapper)"
    assert Registry._apply_broadcast.__doc__.startswith("Apply broadcasting operation (exposed for VM bytecode execution).")


# ---- the same results as the VM ----

@pytest.mark.parametrize("expression", [
    "[3, -1, 4].[abs]", "[3, -1, 4].[-]", "[1.5, -2].[+]", "[1, 0].[not]", "[5, -6].[~]",
    "[1, 2, 3].[* 2]", "tuple(1, 2).[** 2]", "[7, -7].[// 2]", "[-7, 7].[% 3]", "[1, 2].[/ 4]",
    "[9223372036854775807].[+ 1]", "[2.5, -0.5].[// 1]", "[0.1].[+ 0.2]",
    "[[1, 2], [3, 4]].[.[** 2]]", "tuple(tuple(1, 2), [3]).[.[- 1]]", "[[1, 2], [3, 4]].[+ [10, 20]]",
    "[1, 5, 2, 8].[if > 3]", "tuple(3, 1, 2).[if > 1]", "[10, 20, 30].[if > [5, 25, 29]]",
    "[1.5, 2, True, 0].[if >= 1]", "tuple(0, 1, 2, \"\").[if not]", "[\"\", \"a\"].[if and \"x\"]",
    "[1, 2, 3].[[True, False, True]]", "tuple(7, 8).[tuple(False, True)]", "[1, 2, 3].[if [False, True, True]]",
    "[1, 2, 3].[[1, 2, 3].[> 1]]", "[\"apple\", \"fig\"].[len]", "[\"ab\"].[str.upper]",
    "[\"apple\", \"fig\", \"kiwi\"].[if (w) => { len(w) > 3 }]", "[0, 1].[or 5]",
    "[1, 2].[(x) => { [x, x * 10] }]", "\"abc\".[[True, False, True]]", "[].[[]]",
    "[3, [1, 2]].[~> (x) => { x }]", "[4, 5].[~~ (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }]",
    "~>(tuple(1, 2), (x) => { x * 3 })", "~>(\"ab\", (s) => { s + \"!\" })", "~>({\"k\": 1}, (k) => { k })",
])
def test_broadcasts_give_the_vms_results(expression):
    on_vm = _zolt.Pipeline().execute(expression)
    on_tree = TreeProgram(expression).run()
    assert on_tree == on_vm and type(on_tree) is type(on_vm)


@pytest.mark.usefixtures("no_collection_beside_pool")
def test_process_mode_runs_the_recursion_in_a_worker(reg, ctx):
    ctx.nd_mode = "process"
    ctx.nd_workers = 1
    assert reg.exec_stmt(nd(O.ND_RECURSION, 10, fib_lambda(reg))) == 55
    # The scheduler made for the recursion stays in the context.
    assert ctx.nd_scheduler.mode == "process" and ctx.nd_scheduler.n_workers == 1
