"""ClosureScope: lookups and assignments along its parent, its text and pickled form, and the
VM's closure records seen through VMFunction.closure_scope."""

import pickle

import pytest

from morvel import _zolt
from morvel._zolt import ClosureScope, Scope
from morvel.exc import MorvelNameError


def test_the_class_describes_itself():
    assert ClosureScope.__text_signature__ == "(captured, parent=None)"
    assert ClosureScope.__doc__ == (
        "Scope wrapper for closure capture.\n\nProvides _resolve() and _set() methods compatible with Scope chain "
        "lookup.\nFalls back to parent scope if name not found in captured values.")
    assert ClosureScope._resolve.__doc__ == "Resolve a name in the closure scope chain."
    assert ClosureScope._set.__doc__ == "Set a name in the closure scope."
    assert ClosureScope._resolve.__text_signature__ == "($self, name)"
    assert ClosureScope._set.__text_signature__ == "($self, name, value)"
    scope = ClosureScope({})
    for field in ("captured", "parent", "__dict__"):
        assert not hasattr(scope, field)
    with pytest.raises(TypeError):
        type("Sub", (ClosureScope,), {})


@pytest.mark.parametrize("captured", [[("a", 1)], "abc", None, 5])
def test_captured_must_be_a_dict(captured):
    with pytest.raises(TypeError, match="captured"):
        ClosureScope(captured)


class Parent:
    """A parent scope that records what it is asked."""

    def __init__(self, **names):
        self.names = names
        self.calls = []

    def _resolve(self, name):
        self.calls.append(("resolve", name))
        if name not in self.names:
            raise KeyError(name)
        return self.names[name]

    def _set(self, name, value):
        self.calls.append(("set", name, value))
        self.names[name] = value


def test_resolve_falls_back_to_the_parent():
    parent = Parent(a="from parent", b=2)
    scope = ClosureScope({"a": None, "c": 3}, parent)
    assert scope._resolve("c") == 3
    # A captured None counts as not there.
    assert scope._resolve("a") == "from parent"
    with pytest.raises(KeyError):  # the parent's own error passes on
        scope._resolve("nowhere")
    assert parent.calls == [("resolve", "a"), ("resolve", "nowhere")]
    with pytest.raises(MorvelNameError, match="^name 'a' is not defined$"):
        ClosureScope({"a": None})._resolve("a")
    # A plain dict as parent is not searched.
    with pytest.raises(MorvelNameError, match="^name 'g' is not defined$"):
        ClosureScope({}, {"g": 1})._resolve("g")
    with pytest.raises(TypeError, match="name"):
        scope._resolve(7)


def test_set_goes_to_the_scope_that_binds_the_name():
    captured = {}
    ClosureScope(captured)._set("x", 1)
    assert captured == {"x": 1}  # the very dict given

    parent = Parent(y=1)
    captured = {"own": None}
    scope = ClosureScope(captured, parent)
    scope._set("y", 2)
    assert parent.names["y"] == 2 and "y" not in captured
    scope._set("new", 3)  # the parent's failing _resolve is dropped
    assert captured["new"] == 3 and "new" not in parent.names
    scope._set("own", 4)  # a captured name, even holding None, is set here without asking
    assert captured["own"] == 4
    assert parent.calls == [("resolve", "y"), ("set", "y", 2), ("resolve", "new")]

    class ResolvesOnly:
        def _resolve(self, name):
            return 1

    captured = {}
    ClosureScope(captured, ResolvesOnly())._set("z", 5)
    assert captured == {"z": 5}

    class FailingSet(Parent):
        def _set(self, name, value):
            raise ValueError("refused")

    with pytest.raises(ValueError, match="refused"):
        ClosureScope({}, FailingSet(q=1))._set("q", 2)


def test_a_scope_parent():
    scope = Scope()
    scope._set("y", 10)
    captured = {}
    closure = ClosureScope(captured, scope)
    assert closure._resolve("y") == 10
    closure._set("y", 11)
    assert scope.get("y") == 11 and captured == {}
    closure._set("fresh", 1)
    assert captured == {"fresh": 1} and not scope.contains("fresh")


@pytest.mark.parametrize("captured, text", [
    ({"a": 1, "b": 2}, '<ClosureScope captured=["a", "b"]>'),
    ({}, "<ClosureScope captured=[]>"),
    ({'q"uote': 1, "back\\slash": 2, "new\nline": 3}, r'<ClosureScope captured=["q\"uote", "back\\slash", "new\nline"]>'),
    ({1: "int key", "s": 2}, '<ClosureScope captured=["s"]>'),
])
def test_repr(captured, text):
    assert repr(ClosureScope(captured)) == text


def test_pickling_keeps_the_values_and_drops_the_parent():
    scope = ClosureScope({"a": 1, "b": [2, 3]}, Scope())
    assert scope.__reduce__() == (ClosureScope, ({"a": 1, "b": [2, 3]}, None))
    loaded = pickle.loads(pickle.dumps(scope))
    assert type(loaded) is ClosureScope
    assert loaded._resolve("b") == [2, 3]
    loaded._set("later", 1)  # no parent to ask
    assert loaded._resolve("later") == 1


# ---- the VM's closure records ----

def test_a_vm_closure_converts_with_its_captured_values():
    pipeline = _zolt.Pipeline()
    inner = pipeline.execute(
        "make = () => {\n  x = 1\n  y = [2]\n  g = (z) => { x + z }\n  g\n}\nmake()")
    scope = inner.closure_scope
    assert type(scope) is ClosureScope
    assert scope._resolve("x") == 1
    # Each read converts again: changes made in Python do not reach the function.
    scope._set("x", 100)
    assert inner.closure_scope._resolve("x") == 1
    assert inner(1) == 2


def test_a_named_functions_own_name_is_left_out():
    pipeline = _zolt.Pipeline()
    fact = pipeline.execute(
        "make = () => {\n  base = 1\n  fact = (n) => { if n <= 1 { base } else { n * fact(n - 1) } }\n  fact\n}\nmake()")
    scope = fact.closure_scope
    assert fact(5) == 120
    assert scope._resolve("base") == 1
    assert "fact" not in repr(scope)


def test_nested_closures_convert_their_parents():
    pipeline = _zolt.Pipeline()
    innermost = pipeline.execute(
        "outer = () => {\n  a = 1\n  middle = () => {\n    b = 2\n    () => { a + b }\n  }\n  middle()\n}\nouter()")
    scope = innermost.closure_scope
    assert innermost() == 3
    assert (scope._resolve("a"), scope._resolve("b")) == (1, 2)


def test_a_function_given_a_closure_scope_shows_it_as_given():
    given = ClosureScope({"k": 1})
    code = _zolt.Pipeline().execute("(x) => { x }").vm_code
    assert _zolt.VMFunction(code, given).closure_scope is given
