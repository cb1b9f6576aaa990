"""The tree-walking executor's core: construction, node evaluation and dispatch, the fallback
through `internals`, failing-node positions, calls and names, and the operators."""

import pytest

from helper_threads import error_on_thread
from morvel._zolt import Function, Op, Ref, Registry, TailCall
from morvel.context import Context
from morvel.exc import MorvelNameError
from morvel.semantic.opcode import OpCode as O


@pytest.fixture
def ctx():
    return Context()


@pytest.fixture
def reg(ctx):
    return Registry(ctx)


class Node:
    """A look-alike node: evaluated by its class name, like the engine's own."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def look_alike(name, **fields):
    return type(name, (Node,), {})(**fields)


class Boom:
    """A node whose evaluation fails (a Ref to nothing would need a context)."""


def failing(start_byte=-1):
    return Op(O.ADD, ("text", 1), start_byte=start_byte)


# ---- construction ----

def test_construction_prepares_the_globals(ctx):
    Registry(ctx)
    g = ctx.globals
    for name in ("globals", "locals", "__morvel_spread_list", "__morvel_spread_tuple",
                 "__morvel_spread_set", "__morvel_spread_dict"):
        assert name in g
    g["x"] = 1
    copy = g["globals"]("ignored", key="ignored")
    copy["x"] = 2
    assert g["x"] == 1
    ctx.locals._set("v", 3)
    assert g["locals"]()["v"] == 3
    assert g["__morvel_spread_list"]([(False, 1), (True, [2, 3])]) == [1, 2, 3]
    assert g["__morvel_spread_tuple"]([(True, "ab")]) == ("a", "b")
    assert g["__morvel_spread_dict"]([(False, "k", 1), (True, {"m": 2})]) == {"k": 1, "m": 2}
    assert "__builtins__" not in g


def test_internals_and_cache_members(reg):
    assert reg.internals[O.ADD] is True and reg.internals[O.DIV] is True
    assert reg.take_error_byte() == -1
    assert reg.cache_enabled is True
    reg.enable_cache(False)
    assert reg.cache_enabled is True
    with pytest.raises(TypeError):
        reg.enable_cache(1)
    with pytest.raises(TypeError):
        reg.cache_enabled = 1
    reg.cache_enabled = False
    assert reg.cache_enabled is False


def test_contexts_without_dict_globals_are_refused():
    with pytest.raises(TypeError):
        Registry(Node(globals=None))
    with pytest.raises(AttributeError):
        Registry(Node())


def test_registry_is_bound_to_its_thread(reg):
    assert "unsendable" in str(error_on_thread(reg.exec_stmt, 1))


# ---- evaluation and dispatch ----

@pytest.mark.parametrize("node, value", [
    (5, 5), ("s", "s"), ([1], [1]), (None, None),
    (Op(O.ADD, (1, 2)), 3),
    (Op(O.ADD, (1, 2), None), 3),
    (Op(O.ADD, (1, 2.5), None), 3.5),
    (Op(O.EQ, (1, "a"), None), False),
    (Op(O.MUL, (Op(O.ADD, (1, 2)), 4)), 12),
    (Op(O.TYPE_OF, (True,)), "bool"),
    (Op(O.TYPE_OF, (1,)), "int"),
    (Op(O.TYPE_OF, ("x",)), "string"),
    (Op(O.TYPE_OF, (None,)), "nil"),
    (Op(O.TYPE_OF, (frozenset(),)), "set"),
    (Op(O.TYPE_OF, (len,)), "function"),
    (Op(O.TYPE_OF, (Node(),)), "node"),
    (look_alike("Op", ident=int(O.SUB), args=(5, 2), kwargs={}), 3),
])
def test_values(reg, node, value):
    result = reg.exec_stmt(node)
    assert result == value and type(result) is type(value)


def test_fast_path_evaluates_each_operand_once(reg):
    seen = []

    def counted(v):
        seen.append(v)
        return v
    node = Op(O.MOD, (Op(O.CALL, (counted, 7)), Op(O.CALL, (counted, 4))), None)
    assert reg.exec_stmt(node) == 3 and seen == [7, 4]


def test_globals_and_locals_operations(reg, ctx):
    ctx.globals["g"] = 1
    copy = reg.exec_stmt(Op(O.GLOBALS, ()))
    copy["g"] = 2
    assert ctx.globals["g"] == 1
    ctx.locals._set("v", 5)
    assert reg.exec_stmt(Op(O.LOCALS, ()))["v"] == 5
    assert reg.exec_stmt(Op(O.EXC_INFO, ())) == (None, None, None)


def test_unhandled_operations_use_internals(reg):
    with pytest.raises(TypeError, match="bool"):
        reg.exec_stmt(Op(O.NEG, ()))  # the True placeholder is called
    with pytest.raises(RuntimeError, match="Unknown operation: 999"):
        reg.exec_stmt(Op(999, ()))
    reg.internals[999] = lambda *args, **kw: ("called", args, kw)
    assert reg.exec_stmt(Op(999, (Op(O.ADD, (1, 1)),), {"k": Op(O.ADD, (2, 2))})) == ("called", (2,), {"k": 4})


def test_control_flow_handlers_get_unevaluated_nodes(reg):
    seen = []
    reg.internals[O.OP_LAMBDA] = lambda *args: seen.append(args) or "made"
    inner = Op(O.ADD, (1, 2))
    assert reg.exec_stmt(Op(O.OP_LAMBDA, (inner,))) == "made"
    assert seen[0][0] is inner


def test_handler_cache_rules(reg):
    reg.internals[998] = lambda: "first"
    assert reg.exec_stmt(Op(998, ())) == "first"
    reg.internals[998] = lambda: "second"
    assert reg.exec_stmt(Op(998, ())) == "first"  # cached
    reg.clear_cache()
    assert reg.exec_stmt(Op(998, ())) == "second"
    reg.internals[998] = lambda: "third"
    reg.enable_cache(False)
    assert reg.exec_stmt(Op(998, ())) == "third"
    reg.cache_enabled = False
    reg.internals[998] = lambda: "fourth"
    assert reg.exec_stmt(Op(998, ())) == "fourth"


def test_replacing_a_builtin_entry_changes_nothing(reg):
    reg.internals[O.ADD] = lambda *a: "replaced"
    assert reg.exec_stmt(Op(O.ADD, (1, 2))) == 3


def test_error_byte_is_the_innermost_known_position(reg):
    with pytest.raises(TypeError):
        reg.exec_stmt(Op(O.ADD, (1, failing(start_byte=7)), start_byte=3))
    assert reg.take_error_byte() == 7
    assert reg.take_error_byte() == -1
    with pytest.raises(TypeError):
        reg.exec_stmt(Op(O.ADD, (1, failing(start_byte=-1)), start_byte=3))
    assert reg.take_error_byte() == 3


def test_signals_never_record_a_position(reg):
    from morvel.nodes import ReturnValue

    def raises():
        raise ReturnValue(1)
    with pytest.raises(ReturnValue):
        reg.exec_stmt(Op(O.CALL, (raises,), start_byte=4))
    assert reg.take_error_byte() == -1


def test_deep_trees_fail_with_recursion_error(reg):
    node = 1
    for _ in range(100_000):
        node = Op(O.NEG, (node,))
    with pytest.raises(RecursionError):
        reg.exec_stmt(node)


@pytest.mark.parametrize("node, error", [
    (look_alike("Op", ident="x", args=(), kwargs={}), TypeError),
    (look_alike("Op", ident=2**40, args=(), kwargs={}), OverflowError),
    (look_alike("Op", ident=int(O.ADD), args=[1, 2], kwargs={}), TypeError),
])
def test_malformed_ops(reg, node, error):
    with pytest.raises(error):
        reg.exec_stmt(node)


# ---- names ----

def test_names(reg, ctx):
    ctx.globals["g"] = "global"
    ctx.globals["_"] = "not the result"
    ctx.result = "last"
    ctx.locals._set("g", "local")
    ctx.locals._set("none", None)
    assert reg.exec_stmt(Ref("g")) == "local"
    assert reg.exec_stmt(Ref("_")) == "last"
    assert reg.exec_stmt(Ref("none")) is None
    assert reg.resolve_ident("missing", check=False) is None
    with pytest.raises(TypeError):
        reg.resolve_ident(1)
    with pytest.raises(TypeError):
        reg.resolve_ident("g", check=1)


def test_unbound_name_error_and_suggestion(reg, ctx):
    ctx.locals._set("counter", 1)
    with pytest.raises(MorvelNameError) as caught:
        reg.exec_stmt(Ref("countr"))
    assert caught.value.suggestions == ["counter"]
    assert str(caught.value) == "countr"
    assert caught.value.sentence == "name 'countr' is not defined. Did you mean 'counter'?"
    with pytest.raises(MorvelNameError) as caught:
        reg.exec_stmt(Ref("zzzzzz"))
    assert caught.value.suggestions == []


# ---- calls ----

def test_call_forms(reg, ctx):
    def f(*args, **kwargs):
        return args, kwargs
    call_node = look_alike("Call", func=f, args=(1, Op(O.ADD, (1, 1))), kwargs={"k": Op(O.ADD, (2, 1))})
    assert reg.exec_stmt(call_node) == ((1, 2), {"k": 3})
    assert reg.exec_stmt(look_alike("Call", func=f, args=(), kwargs={})) == ((), {})
    assert reg.exec_stmt(Op(O.CALL, (f, 1), {"k": 2})) == ((1,), {"k": 2})

    def with_context(*args):
        return args
    with_context.pass_context = True
    assert reg.exec_stmt(Op(O.CALL, (with_context, 1))) == ((ctx, 1))
    with pytest.raises(TypeError, match="call requires at least 1 argument: func_expr"):
        reg.exec_stmt(Op(O.CALL, ()))


class _BadTruth:
    def __bool__(self):
        raise ValueError("no truth")


class _Callee:
    """A callable whose `pass_context` is whatever the case gives, or raises when read."""

    def __init__(self, flag):
        self.flag = flag

    def __getattr__(self, name):
        if name != "pass_context" or self.flag == "missing":
            raise AttributeError(name)
        if self.flag == "raises":
            raise RuntimeError("unreadable flag")
        return self.flag

    def __call__(self, *args):
        return args


@pytest.mark.parametrize("flag, gets_context", [
    ("missing", False),
    (True, True),
    (1, True),
    (False, False),
    (None, False),
    # A flag that cannot be read or tested counts as false, and no error escapes the call.
    ("raises", False),
    (_BadTruth(), False),
])
def test_pass_context_decides_whether_the_context_comes_first(reg, ctx, flag, gets_context):
    result = reg.exec_stmt(Op(O.CALL, (_Callee(flag), 1)))
    assert result == ((ctx, 1) if gets_context else (1,))


def test_tail_calls(reg, ctx):
    called = []
    node = Op(O.CALL, (lambda x, k: called.append((x, k)), 1), {"k": 2})
    node.tail = True
    made = reg.exec_stmt(node)
    assert isinstance(made, TailCall) and made.args == (1,) and made.kwargs == {"k": 2} and called == []
    ctx.tco_enabled = False
    assert reg.exec_stmt(node) is None and called == [(1, 2)]


def test_a_failing_keyword_fails_the_call(reg):
    called = []
    with pytest.raises(TypeError):
        reg.exec_stmt(Op(O.CALL, (lambda **k: called.append(k),), {"k": failing()}))
    assert called == []


def test_function_bodies_run_through_the_registry(reg, ctx):
    body = Op(O.ADD, (Ref("n"), 1))
    f = Function("f", ["n"], body, reg)
    assert f(41) == 42
    countdown_body = Op(O.CALL, (Ref("f2"), Op(O.SUB, (Ref("n"), 1))))
    countdown_body.tail = True
    f2 = Function("f2", ["n"], Op(O.OR, (Op(O.EQ, (Ref("n"), 0)), countdown_body)), reg)
    ctx.globals["f2"] = f2
    assert f2(3) is True


# ---- operators ----

@pytest.mark.parametrize("method, args, result", [
    ("_add", (), 0), ("_sub", (), 0), ("_mul", (), 1),
    ("_sub", (7,), 7), ("_sub", (10, 3, 2), 5), ("_pow", (2, 3, 2), 64), ("_truediv", (1, 2), 0.5),
    ("_add", (1, 2.5), 3.5), ("_add", ("a", "b"), "ab"), ("_add", ((1, 2),), 3), ("_add", ([1, 2],), 3),
    ("_add", ([1, 2], 10), 3), ("_add", ((5,),), 5),
    ("_eq", ([1], [2]), True), ("_lt", (1, 2, 3), True), ("_lt", (1, 3, 2), False), ("_lt", (7,), True),
    ("_lt", (), True), ("_eq", (1, 1.0), True), ("_ne", (1, 2, 1), True),
    ("_in", (2, [1, 2, 3]), True), ("_not_in", (4, [1, 2, 3]), True), ("_is", (None, None), True),
    ("_is", (1, 1, 2), True), ("_is_not", (None, 1), True),
    ("_bool_or", (0, "", 5), True), ("_bool_and", (1, 2), True), ("_bool_or", (), False), ("_bool_and", (), True),
    ("_null_coalesce", (None, 7), 7), ("_null_coalesce", (0, 7), 0),
    ("_bit_and", (6, 3), 2), ("_bit_or", (4, 1), 5), ("_bit_xor", (6, 3), 5), ("_lshift", (1, 4), 16),
    ("_rshift", (16, 2), 4), ("_floordiv", (-7, 2), -4), ("_mod", (-7, 2), 1),
])
def test_operator_methods(reg, method, args, result):
    got = getattr(reg, method)(*args)
    assert got == result and type(got) is type(result)


@pytest.mark.parametrize("method, args, error, text", [
    ("_truediv", (), TypeError, "requires at least one argument"),
    ("_pow", (), TypeError, "requires at least one argument"),
    ("_bit_or", (), TypeError, "requires at least one argument"),
    ("_in", (2,), TypeError, "'in' requires two arguments"),
    ("_in", ([1], 5), TypeError, "'in' requires two arguments"),
    ("_lt", (1, "a"), TypeError, "not supported"),
    ("_null_coalesce", (), TypeError, "requires at least one argument"),
])
def test_operator_errors(reg, method, args, error, text):
    with pytest.raises(error, match=text):
        getattr(reg, method)(*args)


def test_short_circuits_do_not_evaluate_the_rest(reg):
    assert reg._bool_and(1, 0, failing()) is False
    assert reg._bool_or(1, failing()) is True
    assert reg._null_coalesce(1, failing()) == 1
    with pytest.raises(TypeError):
        reg._lt(3, 1, failing())  # every operand is evaluated before the links


def test_unary_methods(reg):
    assert reg._bool_not([]) is True
    assert reg._neg(5) == -5
    assert reg._pos(stmt=3) == 3
    assert reg._inv(0) == -1
    with pytest.raises(AttributeError):
        reg._neg("a")
