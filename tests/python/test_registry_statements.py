"""The tree-walking executor's literals, stack and access operations, assignment with
unpacking and the let-rec linking of lambdas, blocks, if and loops, and the signals; and whole
programs from source, compared with the VM's output."""

import subprocess
import sys
import textwrap

import pytest

from morvel._zolt import Lambda, Op, Ref, Registry, TailCall
from morvel.context import Context
from morvel.exc import MorvelRuntimeError, MorvelTypeError
from morvel.nodes import BreakLoop, ContinueLoop, ReturnValue
from morvel.semantic.opcode import OpCode as O


@pytest.fixture
def ctx():
    return Context()


@pytest.fixture
def reg(ctx):
    registry = Registry(ctx)
    registry.internals[O.OP_LAMBDA] = registry._lambda
    return registry


def failing():
    return Op(O.ADD, ("text", 1))


def assign(*targets, value, unwrap=False):
    return Op(O.SET_LOCALS, (tuple(targets), value, unwrap))


def block(*statements):
    return Op(O.OP_BLOCK, statements)


# ---- literals ----

@pytest.mark.parametrize("method, args, result", [
    ("_list_literal", (), []), ("_tuple_literal", (), ()), ("_set_literal", (), set()), ("_dict_literal", (), {}),
    ("_fstring", (), ""),
    ("_list_literal", ([1, 2],), [[1, 2]]),
    ("_set_literal", (1, 1, 2), {1, 2}),
    ("_dict_literal", ((1, 10), (1, 20)), {1: 20}),
    ("_dict_literal", (5, (1,), (1, 2, 3), ("k", Op(O.ADD, (1, 1)))), {"k": 2}),
    ("_fstring", ("n=", (5, 0, None)), "n=5"),
    ("_fstring", ((3.14159, 0, ".2f"),), "3.14"),
    ("_fstring", (("s", 2, None),), "'s'"),
    ("_fstring", (("é", 3, None),), "'\\xe9'"),
    ("_fstring", (7, "x"), "x"),
])
def test_literals(reg, method, args, result):
    got = getattr(reg, method)(*args)
    assert got == result and type(got) is type(result)


@pytest.mark.parametrize("method, args, error", [
    ("_set_literal", ([1],), TypeError),
    ("_fstring", ((failing(), None, None),), TypeError),  # the code is read before the expression
    ("_fstring", ((5, 0),), IndexError),
    ("_fstring", ((5, 0, 7),), TypeError),
])
def test_literal_errors(reg, method, args, error):
    with pytest.raises(error):
        getattr(reg, method)(*args)


# ---- stack and access ----

def test_stack(reg):
    with pytest.raises(IndexError, match="Stack is empty"):
        reg._pop()
    assert reg._push(1) is None
    assert reg._push_peek(2) == 2
    with pytest.raises(TypeError):
        reg._push(failing())
    assert (reg._pop(), reg._pop()) == (2, 1)
    with pytest.raises(IndexError):
        reg._pop()


def test_access(reg):
    class Thing:
        pass
    thing = Thing()
    assert reg._setattr(thing, "x", 3) == 3 and thing.x == 3
    assert reg._getattr(thing, "x") == 3
    with pytest.raises(AttributeError):
        reg._getattr(thing, "missing")
    with pytest.raises(TypeError, match="getattr requires 2 arguments: parent, ident"):
        reg._getattr(thing)
    with pytest.raises(TypeError):
        reg._getattr(thing, 5)
    d = {}
    assert reg._setitem(d, "k", 4) == 4 and d == {"k": 4}
    assert reg._getitem([10, 20], 1, "ignored") == 20
    assert reg._slice(None, 5, None) == slice(None, 5, None)
    with pytest.raises(TypeError, match="slice requires 3 arguments: start, stop, step"):
        reg._slice(1, 2)
    seen = []
    with pytest.raises(TypeError):
        reg._setattr(thing, 7, Op(O.CALL, (seen.append, 1)))
    assert seen == [1]  # the value is evaluated before the name is checked


# ---- assignment ----

@pytest.mark.parametrize("targets, value, unwrap, bound", [
    ((Ref("x"),), 5, False, {"x": 5}),
    (((Ref("a"), Ref("b")),), [1, 2], False, {"a": 1, "b": 2}),
    ((Ref("a"), ("*", "rest"), Ref("b")), [1, 2, 3, 4], False, {"a": 1, "rest": [2, 3], "b": 4}),
    ((Ref("a"), ("*", "rest"), Ref("b")), [1, 2], False, {"a": 1, "rest": [], "b": 2}),
    ((Ref("x"),), [5], True, {"x": 5}),
    ((Ref("x"),), [5, 6], True, {"x": [5, 6]}),
    ((Ref("x"),), 7, True, {"x": 7}),
    ((Ref("x"),), [5], False, {"x": [5]}),
    ((Ref("a"), Ref("a")), [1, 2], False, {"a": 2}),
    ((("*", "rest"),), [1, 2], False, {"*": 1, "rest": 2}),
    (("plain",), 1, False, {"plain": 1}),
])
def test_assignment(reg, ctx, targets, value, unwrap, bound):
    reg.exec_stmt(assign(*targets, value=value, unwrap=unwrap))
    assert {name: ctx.locals.get(name) for name in bound} == bound


@pytest.mark.parametrize("targets, value, error, text", [
    ((Ref("a"), Ref("b")), [1, 2, 3], MorvelRuntimeError, "Cannot unpack 3 values into 2 variables"),
    ((Ref("a"), ("*", "rest"), Ref("b")), [1], MorvelRuntimeError,
     "Not enough values to unpack: expected at least 2, got 1"),
    ((Ref("a"), Ref("b")), 7, MorvelTypeError, "Cannot unpack non-iterable int"),
    (((),), [1], MorvelRuntimeError, "Cannot unpack 1 values into 0 variables"),
    ((3,), 1, TypeError, "Cannot unpack pattern of type int"),
    ((["a"],), 1, TypeError, "Cannot unpack pattern of type list"),
])
def test_assignment_errors_bind_nothing(reg, ctx, targets, value, error, text):
    with pytest.raises(error, match=text):
        reg.exec_stmt(assign(*targets, value=value))
    assert not ctx.locals.contains("a")


def test_globals_mirror(reg, ctx):
    reg.exec_stmt(assign(Ref("top"), value=1))
    assert ctx.globals["top"] == 1
    ctx.globals["known"] = 0
    ctx.push_scope()
    reg.exec_stmt(assign(Ref("inner"), value=2))
    reg.exec_stmt(assign(Ref("known"), value=3))
    assert "inner" not in ctx.globals and ctx.globals["known"] == 3


def test_named_lambdas_see_themselves_and_their_siblings(reg, ctx):
    params = ("n",)
    # In a function's frame; module-level functions read each other as module names instead.
    ctx.push_scope()
    reg.exec_stmt(assign(Ref("f"), value=Op(O.OP_LAMBDA, (params, Ref("g")))))
    reg.exec_stmt(assign(Ref("g"), value=Op(O.OP_LAMBDA, (params, Ref("f")))))
    f, g = ctx.locals.get("f"), ctx.locals.get("g")
    assert isinstance(f, Lambda)
    assert f.closure_scope["f"] is f and f.closure_scope["g"] is g and g.closure_scope["f"] is f
    ctx.push_scope()
    reg.exec_stmt(assign(Ref("h"), value=Op(O.OP_LAMBDA, (params, 1))))
    assert "h" not in f.closure_scope  # another frame: not linked


def test_module_level_lambdas_read_their_siblings_when_they_run(reg, ctx):
    params = ("n",)
    reg.exec_stmt(assign(Ref("f"), value=Op(O.OP_LAMBDA, (params, Op(O.CALL, (Ref("g"), 1))))))
    reg.exec_stmt(assign(Ref("g"), value=Op(O.OP_LAMBDA, (params, 1))))
    f = ctx.locals.get("f")
    assert f.closure_scope == {"f": f}
    assert f(0) == 1
    reg.exec_stmt(assign(Ref("g"), value=Op(O.OP_LAMBDA, (params, 2))))
    assert f(0) == 2


# ---- blocks, if, loops, signals ----

def test_blocks_open_a_frame_only_when_they_assign(reg, ctx):
    assert reg._block() is None
    assert reg._block(1, 2) == 2
    ctx.push_scope()  # a function's frame
    ctx.locals._set("outer", 0)
    reg.exec_stmt(block(assign(Ref("outer"), value=1), assign(Ref("fresh"), value=2)))
    assert ctx.locals.get("outer") == 1 and not ctx.locals.contains("fresh")
    assert ctx.locals.depth() == 2


def test_blocks_at_module_level_bind_module_names(reg, ctx):
    reg.exec_stmt(block(assign(Ref("fresh"), value=2)))
    assert ctx.locals.get("fresh") == 2 and ctx.locals.depth() == 1


def test_if(reg, ctx):
    assert reg._if([]) is None
    assert reg._if([], block(5)) == 5
    reg._if([(True, block(assign(Ref("made"), value=1)))])
    assert ctx.locals.get("made") == 1  # branches run inline
    with pytest.raises(TypeError):
        reg._if([(failing(), 1), "not even a branch"])
    with pytest.raises(TypeError, match="Each branch must be a"):
        reg._if([(True,)])
    with pytest.raises(TypeError, match="if requires at least 1 argument: branches"):
        reg._if()


def test_for_results_and_signals(reg):
    i = Ref("i")
    body_value = block(i)
    assert reg._for(i, [], body_value) is None
    assert reg._for(i, [1, 2, 3], body_value) == 3
    breaks_at_2 = block(Op(O.OP_IF, (((Op(O.EQ, (i, 2)), block(Op(O.OP_BREAK, ()))),),)), i)
    assert reg._for(i, [1, 2, 3], breaks_at_2) == 1
    assert reg._for(i, [1, 2, 3], block(Op(O.OP_CONTINUE, ()))) is None
    with pytest.raises(TypeError, match="for requires 3 arguments"):
        reg._for(i, [])


def test_loop_variable_after_the_loop(reg, ctx):
    i = Ref("i")
    ctx.push_scope()  # a function's frame
    ctx.locals._set("i", 100)
    reg._for(i, [1, 2, 3], block(i))  # light mode
    assert ctx.locals.get("i") == 100
    reg._for(i, [1, 2, 3], block(assign(Ref("other"), value=i)))  # scoped mode
    assert ctx.locals.get("i") == 100  # given back too, as the VM's compiled loop does
    assert not ctx.locals.contains("other")  # the loop's frame went with it
    fresh = Context()
    fresh_reg = Registry(fresh)
    fresh.push_scope()
    fresh_reg._for(Ref("j"), [1, 2, 3], block(Ref("j")))
    assert fresh.locals.get("j") == 3
    fresh_reg._for(Ref("k"), [1, 2], block(assign(Ref("other"), value=Ref("k"))))
    assert not fresh.locals.contains("k")


def test_module_level_loop_variables_belong_to_the_loop(reg, ctx):
    i = Ref("i")
    ctx.locals._set("i", 100)
    made = reg._for(i, [1, 2, 3], block(Op(O.OP_LAMBDA, ((), i))))
    # The module name comes back; the function made in the last round keeps that round's value.
    assert ctx.locals.get("i") == 100 and made() == 3
    reg._for(Ref("j"), [1, 2], block(Ref("j")))
    assert not ctx.locals.contains("j") and ctx.locals.depth() == 1


def test_for_unpacks_its_target(reg, ctx):
    pairs = []
    reg._for((Ref("a"), Ref("b")), [[1, 2], [3, 4]], Op(O.CALL, (pairs.append, Op(O.TUPLE_LITERAL, (Ref("a"), Ref("b"))))))
    assert pairs == [(1, 2), (3, 4)]
    with pytest.raises(MorvelRuntimeError):
        reg._for((Ref("a"), Ref("b")), [[1]], 1)


def test_while(reg, ctx):
    assert reg._while(False, failing()) is None
    ctx.locals._set("k", 0)
    grow = assign(Ref("k"), value=Op(O.ADD, (Ref("k"), 1)))
    assert reg._while(Op(O.LT, (Ref("k"), 3)), grow) == 3

    class BreakLoop(Exception):  # a program's own class of that name acts as the signal
        pass

    def stop():
        raise BreakLoop()
    assert reg._while(True, Op(O.CALL, (stop,))) is None


def test_signals(reg):
    with pytest.raises(ReturnValue) as caught:
        reg._return()
    assert caught.value.value is None
    call = TailCall(len, ("ab",), {})
    assert reg._return(call) is call
    with pytest.raises(BreakLoop):
        reg._break(1, 2)
    with pytest.raises(ContinueLoop):
        reg._continue()
    with pytest.raises(TypeError, match="lambda requires 2 arguments: params, body"):
        reg._lambda(())
    made = reg._lambda(("x",), Op(O.MUL, (Ref("x"), 2)))
    assert isinstance(made, Lambda) and made(21) == 42


# ---- whole programs ----

PROGRAM = """
total = 0
for i in range(5) { total = total + i }
fib = (n) => { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }
print(f"{total} {fib(12)}")
xs = [1, 2, 3]
a, *rest = xs
print(a, rest, xs[1:], -xs[0], {"k": [a]})
even = (n) => { if n == 0 { True } else { odd(n - 1) } }
odd = (n) => { if n == 0 { False } else { even(n - 1) } }
print(even(10), odd(7))
k = 0
while k < 10 { k = k + 1; if k == 3 { continue }; if k > 5 { break } }
print(k)
count = (n, acc = 0) => { if n == 0 { return acc }; count(n - 1, acc + 1) }
print(count(20000))
"""

RUNNER = """
import builtins, sys
from morvel._zolt import Pipeline, Registry
from morvel.context import Context
from morvel.semantic.opcode import OpCode
pipeline = Pipeline()
pipeline.prepare(sys.stdin.read())
ctx = Context()
registry = Registry(ctx)
registry.internals[OpCode.OP_LAMBDA] = registry._lambda
ctx.globals.update({name: getattr(builtins, name) for name in ("print", "range")})
for statement in pipeline.prepared_ir_to_op():
    registry.exec_stmt(statement)
"""


def test_a_program_prints_what_the_vm_prints(tmp_path):
    program = tmp_path / "program.mrv"
    program.write_text(textwrap.dedent(PROGRAM))
    tree = subprocess.run([sys.executable, "-c", RUNNER], input=program.read_text(), capture_output=True, text=True)
    assert tree.returncode == 0, tree.stderr
    vm = subprocess.run([sys.executable, "-m", "morvel", str(program)], capture_output=True, text=True)
    assert vm.returncode == 0, vm.stderr
    assert tree.stdout == vm.stdout
    assert tree.stdout.splitlines()[0] == "10 144"


# ---- raise and try ----

def try_op(body, handlers, finally_block=None):
    return Op(O.OP_TRY, (body, tuple(handlers), finally_block))


def raising(exception):
    def go():
        raise exception
    return Op(O.CALL, (go,))


@pytest.mark.parametrize("exception, types, caught", [
    (KeyError("k"), ["LookupError"], True),
    (ZeroDivisionError("z"), ["Exception"], True),
    (MorvelTypeError("t"), ["TypeError"], True),
    (MorvelTypeError("t"), ["MorvelTypeError"], False),
    (ValueError("v"), [], True),
    # Errors of kinds the language lacks are RuntimeErrors to the program; leaving it is none.
    (OSError("o"), [], True),
    (OSError("o"), ["RuntimeError"], True),
    (OverflowError("o"), ["Exception"], True),
    (OverflowError("o"), ["ArithmeticError", "ValueError"], False),
    (KeyboardInterrupt(), [], False),
    (SystemExit(2), ["Exception"], False),
    (ValueError("v"), ["TypeError", 7, "ValueError"], True),
])
def test_handler_matching(reg, exception, types, caught):
    node = try_op(raising(exception), [(types, None, "handled")])
    if caught:
        assert reg.exec_stmt(node) == "handled"
    else:
        with pytest.raises(type(exception)):
            reg.exec_stmt(node)


def test_raise_forms(reg):
    with pytest.raises(MorvelRuntimeError, match="raise: no active exception to re-raise"):
        reg.exec_stmt(Op(O.OP_RAISE, ()))
    with pytest.raises(MorvelRuntimeError, match="^boom$"):
        reg.exec_stmt(Op(O.OP_RAISE, ("boom",)))
    with pytest.raises(MorvelRuntimeError, match="^42$"):
        reg.exec_stmt(Op(O.OP_RAISE, (42,)))
    error = KeyError("same")
    with pytest.raises(KeyError) as raised:
        reg.exec_stmt(Op(O.OP_RAISE, (error,)))
    assert raised.value is error


def test_bare_raise_in_nested_handlers(reg):
    outer, inner = ValueError("outer"), ValueError("inner")
    seen = []
    inner_try = try_op(raising(inner), [([], None, Op(O.CALL, (seen.append, Op(O.EXC_INFO, ()))))])
    body = Op(O.OP_BLOCK, (inner_try, Op(O.OP_RAISE, ())))
    with pytest.raises(ValueError) as raised:
        reg.exec_stmt(try_op(raising(outer), [([], None, body)]))
    assert raised.value is outer and seen[0][1] is inner
    assert reg.exec_stmt(Op(O.EXC_INFO, ())) == (None, None, None)


def test_try_values_names_and_finally(reg, ctx):
    ran = []
    assert reg.exec_stmt(try_op(5, [], Op(O.CALL, (ran.append, "finally")))) == 5
    assert reg.exec_stmt(try_op(raising(ValueError("msg")), [(["ValueError"], "e", Ref("e"))])) == "msg"
    assert ctx.locals.get("e") == "msg"
    with pytest.raises(ReturnValue):
        reg.exec_stmt(try_op(Op(O.OP_RETURN, (1,)), [([], None, 2)], Op(O.CALL, (ran.append, "after return"))))
    with pytest.raises(KeyError):
        reg.exec_stmt(try_op(raising(ValueError()), [([], None, raising(KeyError()))], Op(O.CALL, (ran.append, "h"))))
    with pytest.raises(IndexError):
        reg.exec_stmt(try_op(raising(ValueError()), [], raising(IndexError())))
    with pytest.raises(IndexError):
        reg.exec_stmt(try_op(1, [], raising(IndexError())))
    assert ran == ["finally", "after return", "h"]


def test_a_caught_failure_leaves_no_position(reg):
    reg.exec_stmt(try_op(Op(O.ADD, ("a", 1), start_byte=9), [([], None, None)]))
    assert reg.take_error_byte() == -1


class DictScope:
    """A scope object of Python's own: the executor reaches it by its methods only."""

    def __init__(self):
        self.names = {}
        self.calls = []

    def contains(self, name):
        self.calls.append(("contains", name))
        return name in self.names

    def get(self, name):
        return self.names.get(name)

    def _set(self, name, value):
        self.calls.append(("_set", name))
        self.names[name] = value

    def depth(self):
        return 1


class ContextOverOtherScope(Context):
    @property
    def locals(self):
        return self.other_scope


def test_names_go_through_the_methods_of_a_scope_that_is_not_the_engines():
    ctx = ContextOverOtherScope()
    ctx.other_scope = DictScope()
    ctx.globals["from_globals"] = 7
    reg = Registry(ctx)
    reg.exec_stmt(assign(Ref("x"), value=5))
    assert ctx.other_scope.names == {"x": 5} and ("_set", "x") in ctx.other_scope.calls
    assert reg.exec_stmt(Op(O.ADD, (Ref("x"), Ref("from_globals")))) == 12
    assert ("contains", "x") in ctx.other_scope.calls and ("contains", "from_globals") in ctx.other_scope.calls


def test_an_unbound_name_of_the_engines_scope_falls_back_to_the_globals(reg, ctx):
    ctx.globals["only_global"] = 3
    ctx.push_scope()
    ctx.locals.set("local_one", 4)
    assert reg.exec_stmt(Op(O.MUL, (Ref("only_global"), Ref("local_one")))) == 12
    ctx.locals.set("only_global", 10)  # a scope binding comes first
    assert reg.exec_stmt(Ref("only_global")) == 10
