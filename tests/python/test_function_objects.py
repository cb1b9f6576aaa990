"""Function and Lambda of the tree-walking executor: construction, display, the call protocol
(binding, return signals, the tail-call loop, frames) and pickling against the registry slot.

The executor is stood in for by a small object whose `exec_stmt` calls the node: bodies and
defaults here are Python callables of the registry, so each test says exactly what runs."""

import gc
import pickle
import subprocess
import sys
import textwrap

import pytest

from morvel._zolt import ContextBase, Function, Lambda, TailCall
from morvel.context import Context
from morvel.nodes import BreakLoop, ReturnValue


class Registry:
    def __init__(self, ctx=None):
        self.ctx = ctx if ctx is not None else Context()
        self.evaluated = []

    def exec_stmt(self, node):
        self.evaluated.append(node)
        return node(self)


def local(reg, name):
    return reg.ctx.locals.get(name)


def frame_names(reg):
    return sorted(reg.ctx.locals.current_frame_names())


# ---- construction and display ----

def test_lambda_fields_and_identity():
    reg = Registry()
    body = lambda r: None
    made = Lambda(body, reg)
    assert made.params == [] and made.body is body and made.registry is reg
    assert made.jit_func_id == "lambda_" + format(id(body), "x")
    assert made.closure_scope == {}


def test_function_params_tuple_is_copied_and_list_is_shared():
    reg = Registry()
    made = Function("f", ("a", "b"), None, reg)
    assert made.params == ["a", "b"]
    assert made.jit_func_id == "func_f_" + format(id(made.params), "x")
    shared = ["x"]
    assert Function("g", shared, None, reg).params is shared
    with pytest.raises(TypeError, match="name"):
        Function(1, [], None, reg)


@pytest.mark.parametrize("made, text", [
    (lambda reg: Lambda(None, reg, ["a", ("b", None)]), "<Lambda (a, b)>"),
    (lambda reg: Lambda(None, reg), "<Lambda>"),
    (lambda reg: Lambda(None, reg, "not a list"), "<Lambda>"),
    (lambda reg: Function("f", [("x", 1)], None, reg), "<Function f(x)>"),
    (lambda reg: Function("f", [], None, reg), "<Function f()>"),
    (lambda reg: Function("f", [(), "y"], None, reg), "<Function f(y)>"),
    (lambda reg: Function("f", None, None, reg), "<Function f()>"),
])
def test_repr(made, text):
    assert repr(made(Registry())) == text


def test_closure_scope_is_captured_at_creation():
    reg = Registry()
    reg.ctx.locals.push_frame()
    reg.ctx.locals._set("seen", 1)
    made = Lambda(lambda r: None, reg)
    reg.ctx.locals._set("seen", 2)
    assert made.closure_scope == {"seen": 1}


def test_garbage_collector_sees_every_field():
    reg = Registry()
    body = lambda r: None
    params = ["a"]
    made = Lambda(body, reg, params)
    referents = gc.get_referents(made)
    for field in (body, reg, params, made.closure_scope):
        assert any(r is field for r in referents)


def test_tail_call_object():
    call = TailCall(len, ("ab",), None)
    assert (call.func, call.args, call.kwargs) == (len, ("ab",), None)
    assert repr(call) == "<TailCall <built-in function len>>"
    assert TailCall().func is None
    copied = pickle.loads(pickle.dumps(TailCall(None, (1, 2), {"k": 3})))
    assert (copied.func, copied.args, copied.kwargs) == (None, (1, 2), {"k": 3})
    with pytest.raises(TypeError):
        TailCall().__setstate__([])


# ---- binding ----

def bound(params, *args, **kwargs):
    """Calls a function with these parameters; returns the frame's bindings of the call."""
    reg = Registry()

    def body(r):
        return {name: r.ctx.locals.get(name) for name in frame_names(r)}
    return Function("f", params, body, reg)(*args, **kwargs)


@pytest.mark.parametrize("params, args, kwargs, expected", [
    (["a", "b"], (1, 2, 3), {}, {"a": 1, "b": 2}),
    (["a", ("*", "rest")], (1,), {}, {"a": 1, "rest": []}),
    (["a", ("*", "rest")], (1, 2, 3), {}, {"a": 1, "rest": [2, 3]}),
    (["a", "b"], (1,), {"b": 5}, {"a": 1, "b": 5}),
    (["a"], (1,), {"a": 2}, {"a": 2}),
    (["a"], (1,), {"other": 9}, {"a": 1, "other": 9}),
    ([], (1, 2), {"k": 3}, {}),
    (["a", ("b", None)], (1,), {}, {"a": 1, "b": None}),
    ([["a"], ("b", None, "ignored")], (1,), {}, {"a": 1, "b": None}),
    # A marker-shaped entry that is not last is a parameter named "*".
    ([("*", "x"), "y"], (1, 2), {}, {"*": 1, "y": 2}),
])
def test_binding(params, args, kwargs, expected):
    assert bound(params, *args, **kwargs) == expected


def test_defaults_are_evaluated_in_the_new_frame_after_earlier_parameters():
    reg = Registry()
    default = lambda r: local(r, "a") * 2
    f = Function("f", ["a", ("b", default)], lambda r: (local(r, "a"), local(r, "b")), reg)
    assert f(4) == (4, 8)
    assert f(4, 1) == (4, 1)
    assert reg.evaluated.count(default) == 1


def test_default_none_is_not_evaluated():
    reg = Registry()
    f = Function("f", [("a", None)], lambda r: local(r, "a"), reg)
    assert f() is None
    assert len(reg.evaluated) == 1  # only the body


@pytest.mark.parametrize("params, args, kwargs, error, text", [
    (["a"], (), {}, TypeError, "Missing required argument: 'a'"),
    ([("a",)], (), {}, TypeError, "Missing required argument: 'a'"),
    ([1], (5,), {}, TypeError, "str"),
    ([()], (5,), {}, IndexError, ""),
    (["a", ("*", 7)], (1,), {}, TypeError, "str"),
])
def test_binding_errors(params, args, kwargs, error, text):
    with pytest.raises(error, match=text or None):
        bound(params, *args, **kwargs)


def test_params_that_are_not_a_list_fail():
    reg = Registry()
    f = Function("f", [], lambda r: None, reg)
    odd = Lambda(lambda r: None, reg, "ab")
    with pytest.raises(TypeError):
        odd(1)
    assert f(1) is None


# ---- body, return and frames ----

def test_return_signal_and_plain_value():
    reg = Registry()

    def returns(r):
        raise ReturnValue(7)
    assert Function("f", [], returns, reg)() == 7
    assert Function("f", [], lambda r: 7, reg)() == 7


def test_other_exceptions_pass_and_the_frame_is_popped():
    reg = Registry()

    def breaks(r):
        raise BreakLoop()
    with pytest.raises(BreakLoop):
        Function("f", ["a"], breaks, reg)(1)
    assert reg.ctx.locals.depth() == 1 and not reg.ctx.locals.contains("a")


def test_a_failing_pop_wins():
    class Failing(Context):
        def pop_scope_with_sync(self, captured):
            super().pop_scope_with_sync(captured)
            raise KeyError("pop")
    reg = Registry(Failing())

    def fails(r):
        raise ValueError("body")
    with pytest.raises(KeyError, match="pop"):
        Function("f", [], fails, reg)()
    with pytest.raises(KeyError, match="pop"):
        Function("f", [], lambda r: 1, reg)()


def test_no_ctx_pushes_nothing():
    reg = Registry()
    ctx = reg.ctx
    made = Function("f", [], lambda r: 1, reg)
    del reg.ctx
    with pytest.raises(AttributeError):
        made()
    assert ctx.locals.depth() == 1


def test_pending_super_is_bound_once():
    reg = Registry()
    reg.ctx._pending_super = "the super proxy"
    seen = []
    f = Function("f", [], lambda r: seen.append(local(r, "super")), reg)
    f()
    assert seen == ["the super proxy"] and reg.ctx._pending_super is None
    f()
    assert seen == ["the super proxy", None]


# ---- tail calls ----

def test_deep_self_tail_recursion_runs_in_one_frame():
    reg = Registry()
    depths = set()

    def body(r):
        n = local(r, "n")
        depths.add(r.ctx.locals.depth())
        if n == 0:
            return "done"
        return TailCall(countdown, (n - 1,), None)
    countdown = Function("countdown", ["n"], body, reg)
    assert countdown(200_000) == "done"
    assert depths == {2}
    assert reg.ctx.locals.depth() == 1


def test_self_tail_call_keeps_locals_of_the_previous_iteration():
    reg = Registry()

    def body(r):
        n = local(r, "n")
        if n == 2:
            return local(r, "note")
        r.ctx.locals._set("note", f"set at {n}")
        return TailCall(step, (n + 1,), {})
    step = Function("step", ["n"], body, reg)
    assert step(0) == "set at 1"


def test_tail_call_to_python_callable_and_other_context():
    reg = Registry()
    assert Function("f", [], lambda r: TailCall(max, (3, 9), {}), reg)() == 9
    other = Registry()
    elsewhere = Function("g", ["x"], lambda r: (r is other, local(r, "x")), other)
    assert Function("f", [], lambda r: TailCall(elsewhere, (5,), None), reg)() == (True, 5)
    assert reg.ctx.locals.depth() == 1 and other.ctx.locals.depth() == 1


def test_tail_call_to_another_captured_scope_keeps_the_depth():
    reg = Registry()
    reg.ctx.locals._set("outer", 1)
    reg.ctx.locals.push_frame()
    reg.ctx.locals._set("inner", 2)
    depth_before = reg.ctx.locals.depth()
    seen = []
    target = Function("t", ["v"], lambda r: seen.append(r.ctx.locals.depth()) or local(r, "v"), reg)
    reg.ctx.locals.pop_frame()
    start = Function("s", [], lambda r: seen.append(r.ctx.locals.depth()) or TailCall(target, (4,), None), reg)
    assert target.closure_scope is not start.closure_scope
    assert start() == 4
    assert seen[0] == seen[1] and reg.ctx.locals.depth() == 1
    assert depth_before == 2


def test_tail_call_args_must_be_a_tuple():
    reg = Registry()
    with pytest.raises(TypeError):
        Function("f", [], lambda r: TailCall(max, [1, 2], None), reg)()


# ---- pickling (the registry slot is set once per process: each case runs in a child) ----

def run_child(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


CHILD_PRELUDE = """
    import pickle
    from morvel._zolt import Function, Lambda, get_global_registry, set_global_registry
    from morvel.context import Context

    class Registry:
        def __init__(self, ctx=None):
            self.ctx = ctx if ctx is not None else Context()

        def exec_stmt(self, node):
            return node(self)
"""


def test_unpickling_needs_the_registry_slot_which_is_set_once():
    out = run_child(CHILD_PRELUDE + """
    reg = Registry()
    data = pickle.dumps(Function("f", ["a"], "body", reg))
    try:
        pickle.loads(data)
    except RuntimeError as e:
        print(e)
    print(get_global_registry())
    first, second = Registry(), Registry()
    set_global_registry(first)
    set_global_registry(second)
    print(get_global_registry() is first)
    back = pickle.loads(data)
    print(back.name, back.params, back.body, back.registry is first)
    """)
    assert out.splitlines() == [
        "No registry for pickle reconstruction. Call set_global_registry() first.",
        "None",
        "True",
        "f ['a'] body True",
    ]


def test_lambda_pickles_its_identity_and_self_binding():
    out = run_child(CHILD_PRELUDE + """
    import copyreg
    reg = Registry()
    set_global_registry(reg)
    made = Lambda("body", reg, ["n"])
    made.closure_scope["g"] = made
    made.closure_scope["other"] = 5
    print(made.__reduce__()[2])
    back = pickle.loads(pickle.dumps(made))
    print(back.jit_func_id == made.jit_func_id, back.closure_scope["g"] is back, back.params)
    print(back.closure_scope["other"], reg.ctx.locals.contains("other"))
    """)
    # The self-binding travels as a name; the other captured values go with the lambda into its
    # own captured scope, not into the running program's.
    assert out.splitlines() == ["{'self': ['g'], 'captured': {'other': 5}, 'module': {}}", "True True ['n']",
                                "5 False"]


def test_lambda_keeps_picklable_captured_values():
    out = run_child(CHILD_PRELUDE + """
    class ScopeObject:
        def __init__(self, symbols, parent=None):
            self._symbols = symbols
            self._parent = parent

    class Capturing(Context):
        def capture_scope(self):
            return ScopeObject({"x": 1, "lock": __import__("threading").Lock()}, ScopeObject({"x": 0, "y": 2}))

    reg = Registry(Capturing())
    set_global_registry(reg)
    made = Lambda("body", reg)
    args = made.__reduce__()[1]
    print(args[3])
    back = pickle.loads(pickle.dumps(made))
    print(reg.ctx.locals.get("x"), reg.ctx.locals.get("y"))
    """)
    assert out.splitlines() == ["{'x': 1, 'y': 2}", "1 2"]
