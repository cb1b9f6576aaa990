"""Scope and ContextBase as Python sees them, and the host package's Context."""

import gc
import pickle
import sys
import types
import weakref

import pytest

import morvel.exc
from morvel import _zolt
from morvel._zolt import ContextBase, Scope
from morvel.context import Context
from zolt_registration import REGISTRATION_ORDER

class Thing:
    """A value with a count of its own and a weak reference."""


def refs(obj):
    return sys.getrefcount(obj)


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info.exc_value))
    return seen


def test_registration_follows_the_module_order():
    present = [name for name in _zolt.__all__ if name in REGISTRATION_ORDER]
    assert present == [name for name in REGISTRATION_ORDER if name in present]
    assert {"Scope", "ContextBase"} <= set(_zolt.__all__)
    assert _zolt.__all__.count("Scope") == 1 and _zolt.__all__.count("ContextBase") == 1
    assert _zolt.Scope is Scope and _zolt.ContextBase is ContextBase


# ---- Scope: the class ----

SCOPE_METHODS = {
    "push_frame": ("($self)", "Push a new frame (entering a function/block)."),
    "pop_frame": ("($self)", "Pop a frame (exiting a function/block).\n\n"
                  "Removes all names introduced in this frame and restores shadowed values."),
    "set": ("($self, name, value)", "Set a symbol in the current frame.\n\n"
            "If the symbol exists in an outer frame, it shadows the outer value."),
    "_set": ("($self, name, value)", "If the symbol exists anywhere, update it in place.\n"
             "Otherwise, create it in the current frame."),
    "_set_param": ("($self, name, value)", "Set a function parameter (always shadows parent frame variables).\n\n"
                   "Unlike _set, this always creates a new binding in the current frame,\n"
                   "ensuring each function call has its own copy of parameters."),
    "set_existing": ("($self, name, value)", "Set a symbol, updating in place if it exists anywhere in scope.\n\n"
                     "This mimics the Morvel/Python scoping rule where assignment to an\n"
                     "existing variable updates it in place rather than shadowing."),
    "update": ("($self, other)", "Update scope with dict items."),
    "get": ("($self, name)", "Get a symbol value. Returns None if not found."),
    "resolve": ("($self, name)", "Resolve a symbol, raising NameError if not found."),
    "_resolve": ("($self, name)", None),
    "contains": ("($self, name)", "Check if a symbol exists."),
    "items": ("($self)", "Get all symbols as a dict."),
    "snapshot": ("($self)", "Snapshot current scope state for closure capture.\n\n"
                 "Returns a dict of all current symbols. The closure can use this\n"
                 "to restore captured variables when called."),
    "depth": ("($self)", "Get current frame depth."),
    "current_frame_names": ("($self)", "Names introduced in the current frame."),
    "current_frame_token": ("($self)", "Monotonic id of the current frame."),
    "_modified_names": ("($self)", None),
    "push_frame_with_captures": ("($self, captured)", "Push a new frame with captured variables from a closure.\n\n"
                                 "The captured dict contains variables that should be available\n"
                                 "in this frame (from the closure's creation context).\n"
                                 "The dict is stored for later sync_to_captures() call."),
    "__getstate__": ("($self)", "Pickle support: get state for serialization."),
    "__setstate__": ("($self, state)", "Pickle support: restore state from serialization."),
    "sync_to_captures": ("($self, captured)", "Sync modified variables back to the captured dict before pop.\n\n"
                         "Call this before pop_frame() to persist closure state."),
}


@pytest.mark.parametrize("method", sorted(SCOPE_METHODS))
def test_scope_method_signatures_and_docstrings(method):
    signature, doc = SCOPE_METHODS[method]
    member = getattr(Scope, method)
    assert member.__text_signature__ == signature
    assert member.__doc__ == doc


def test_scope_class_shape():
    assert Scope.__module__ == "morvel._zolt" and Scope.__qualname__ == "Scope"
    assert repr(Scope) == "<class 'morvel._zolt.Scope'>"
    assert Scope.__text_signature__ == "(symbols=None)"
    assert Scope.__doc__.startswith("Flat scope with O(1) lookup and push/pop frame support.\n")
    assert "single hash map" in Scope.__doc__
    with pytest.raises(TypeError):
        type("Sub", (Scope,), {})
    s = Scope()
    with pytest.raises(AttributeError):
        s.anything = 1
    assert not hasattr(s, "__dict__")
    with pytest.raises(AttributeError):
        s._symbols = {}
    with pytest.raises(TypeError):
        len(s)
    with pytest.raises(TypeError):
        iter(s)
    with pytest.raises(TypeError):
        "a" in s
    # Pickling goes through __getstate__/__setstate__ (test_scope_state.py).
    assert pickle.loads(pickle.dumps(s)).depth() == 1


# ---- Scope: behaviour ----

def test_new_scope_is_only_the_global_frame():
    s = Scope()
    assert (s.depth(), s.current_frame_token(), s.items(), s.current_frame_names()) == (1, 1, {}, [])
    assert Scope(None).items() == {}
    assert Scope(symbols={"a": 1}).items() == {"a": 1}


def test_initial_bindings_belong_to_the_global_frame():
    s = Scope({"a": 1})
    assert s.current_frame_names() == ["a"]
    assert s.pop_frame() is None
    assert s.depth() == 1 and s.get("a") == 1


def test_dict_subclasses_are_accepted_everywhere():
    class D(dict):
        pass

    s = Scope(D(a=1))
    s.update(D(b=2))
    s.push_frame_with_captures(D(c=3))
    captured = D(c=0)
    s.sync_to_captures(captured)
    assert s.items() == {"a": 1, "b": 2, "c": 3} and captured == {"c": 3}


def test_shadowing_and_pop():
    s = Scope()
    s.set("a", 1)
    s.push_frame()
    s.set("a", 2)
    s.set("b", 3)
    assert s.get("a") == 2 and sorted(s.current_frame_names()) == ["a", "b"]
    s.pop_frame()
    assert s.get("a") == 1 and s.get("b") is None and not s.contains("b")
    with pytest.raises(NameError, match=r"^name 'b' is not defined$"):
        s.resolve("b")


def test_assignment_without_boundary_outlives_the_frame():
    s = Scope()
    s.set("x", 1)
    s.push_frame()
    s._set("x", 5)
    s.pop_frame()
    assert s.get("x") == 5


def test_assignment_inside_a_boundary_is_undone():
    s = Scope()
    s.set("x", 1)
    s.push_frame_with_captures({})
    s._set("x", 5)
    assert s.get("x") == 5
    s.pop_frame()
    assert s.get("x") == 1


def test_closure_call_writes_back_and_restores():
    s = Scope()
    s.set("x", 1)
    d = {"x": 10}
    s.push_frame_with_captures(d)
    s._set("x", 11)
    s.sync_to_captures(d)
    s.pop_frame()
    assert d == {"x": 11} and s.get("x") == 1


def test_parameters_are_not_written_back_nor_listed_as_modified():
    s = Scope()
    d = {"n": 0}
    s.push_frame_with_captures(d)
    s._set_param("n", 7)
    s.sync_to_captures(d)
    assert d == {"n": 0}
    s._set("n", 8)
    s._set("m", 1)
    assert s._modified_names() == ["m"]


def test_modified_names_at_the_global_frame_is_empty():
    s = Scope()
    s._set("a", 1)
    s["b"] = 2
    assert s._modified_names() == []
    s.push_frame()
    s["c"] = 3
    assert s._modified_names() == ["c"]


def test_set_existing_records_nothing():
    s = Scope()
    assert s.set_existing("x", 1) is False and not s.contains("x")
    s.set("x", 1)
    s.push_frame_with_captures({})
    assert s.set_existing("x", 2) is True
    s.pop_frame()
    assert s.get("x") == 2


def test_tokens():
    s = Scope()
    s.push_frame()
    first = s.current_frame_token()
    s.push_frame()
    second = s.current_frame_token()
    s.pop_frame()
    s.push_frame()
    assert (first, second, s.current_frame_token()) == (2, 3, 4)


def test_items_order_and_swap_removal():
    s = Scope()
    for name in "abc":
        s.set(name, 0)
    s.set("a", 1)
    assert list(s.items()) == ["a", "b", "c"]
    s.push_frame()
    s.set("a", 2)
    s.pop_frame()
    assert list(s.items()) == ["c", "b", "a"] == list(s.snapshot()) == list(s._symbols)


def test_reads_give_the_stored_object_and_new_dicts():
    s = Scope()
    value = Thing()
    s.set("v", value)
    assert s.get("v") is value and s.resolve("v") is value and s._resolve("v") is value and s["v"] is value
    first, second = s.items(), s.items()
    assert first is not second and first["v"] is value
    first["w"] = 1
    assert not s.contains("w")
    s.set("n", None)
    assert s.contains("n") and s.get("n") is None


def test_subscript():
    s = Scope()
    s["x"] = 1
    assert s["x"] == 1
    with pytest.raises(NameError, match=r"^name 'nope' is not defined$"):
        s["nope"]
    with pytest.raises(NotImplementedError, match=r"^can't delete item$"):
        del s["x"]
    assert s["x"] == 1


def test_update_stops_at_the_first_bad_key():
    s = Scope()
    with pytest.raises(TypeError):
        s.update({"a": 1, 2: 2})
    assert s.items() == {"a": 1}


def test_str_subclass_names():
    class Name(str):
        def __hash__(self):
            raise AssertionError("the scope hashes the text, not the object")

    s = Scope()
    s.set(Name("k"), 1)
    assert s.get("k") == 1 and type(s.current_frame_names()[0]) is str


@pytest.mark.parametrize("call, argument", [
    (lambda s: s.set(1, 2), "name"),
    (lambda s: s._set(None, 2), "name"),
    (lambda s: s._set_param(b"x", 2), "name"),
    (lambda s: s.get(1), "name"),
    (lambda s: s.resolve(1), "name"),
    (lambda s: s.contains(1), "name"),
    (lambda s: s.set_existing(1, 1), "name"),
    (lambda s: s.update([("a", 1)]), "other"),
    (lambda s: s.push_frame_with_captures([]), "captured"),
    (lambda s: s.sync_to_captures(None), "captured"),
    (lambda s: Scope([("a", 1)]), "symbols"),
])
def test_wrong_argument_types_name_the_argument(call, argument):
    s = Scope({"a": 1})
    with pytest.raises(TypeError, match=f"'{argument}'"):
        call(s)
    assert s.depth() == 1 and s.items() == {"a": 1}


def test_subscript_key_must_be_a_str():
    s = Scope()
    with pytest.raises(TypeError):
        s[1] = 2
    with pytest.raises(TypeError):
        s[1]


def test_constructor_with_a_bad_key_makes_nothing():
    with pytest.raises(TypeError):
        Scope({"a": 1, 2: 2})


def test_captures_with_a_bad_key_keep_the_frame():
    s = Scope()
    with pytest.raises(TypeError):
        s.push_frame_with_captures({"a": 1, 2: 2, "b": 3})
    assert s.depth() == 2 and s.current_frame_names() == ["a"]
    captured = {"a": 0, 3: 0, "b": 0}
    with pytest.raises(TypeError):
        s.sync_to_captures(captured)
    assert captured == {"a": 1, 3: 0, "b": 0}


def test_finalizer_reentering_a_changing_scope_meets_the_borrow(unraisable):
    s = Scope()

    class Writer:
        def __del__(self):
            s.set("late", 1)

    class Reader:
        def __del__(self):
            s.get("x")

    s.set("x", Writer())
    s.set("x", 2)  # releases the Writer while set() holds the scope exclusively
    s.push_frame()
    s.set("y", Reader())
    s.pop_frame()  # releases the Reader while pop_frame() holds the scope exclusively
    assert [str(e) for e in unraisable] == ["Already borrowed", "Already mutably borrowed"]
    assert all(type(e) is RuntimeError for e in unraisable)
    assert s.items() == {"x": 2}


def test_scope_reference_counts_balance():
    value, other = Thing(), Thing()
    base_value, base_other = refs(value), refs(other)
    s = Scope({"v": value})
    assert refs(value) == base_value + 1
    s.push_frame()
    s.set("v", other)
    assert refs(value) == base_value + 1 and refs(other) == base_other + 1
    s.pop_frame()
    assert refs(other) == base_other
    s._set("v", other)
    assert refs(value) == base_value
    captured = {"c": value}
    s.push_frame_with_captures(captured)
    s.sync_to_captures(captured)
    s.pop_frame()
    assert refs(value) == base_value + 1  # the dict's own count
    del captured
    snapshot = s.snapshot()
    assert refs(other) == base_other + 2
    del snapshot, s
    assert (refs(value), refs(other)) == (base_value, base_other)


def test_scope_cycles_are_collected():
    s = Scope()
    holder = Thing()
    holder.scope = s
    s.set("holder", holder)
    s.push_frame()
    s.set("holder", Thing())  # the first holder now sits in a shadow entry
    alive = weakref.ref(holder)
    del s, holder
    gc.collect()
    assert alive() is None


# ---- ContextBase: the class ----

FIELDS = [
    "globals", "locals", "result", "pure_functions", "tco_enabled", "jit_enabled", "jit_all",
    "jit_detector", "jit_executor", "jit_matcher", "jit_codegen", "nd_scheduler", "nd_workers",
    "nd_mode", "sourcemap", "call_stack", "logger", "memoization", "module_policy", "_extensions",
]

CONTEXT_METHODS = {
    "push_scope": ("($self, scope=None, parent=None)", "Push a new scope."),
    "pop_scope": ("($self)", "Pop the top scope."),
    "capture_scope": ("($self)", "Capture current scope for closure creation."),
    "push_scope_with_capture": ("($self, captured)", "Push a new scope with captured variables from a closure."),
    "sync_captures": ("($self, captured)", "Sync modified variables back to the captured dict."),
    "pop_scope_with_sync": ("($self, captured)", "Sync captures and pop scope in one operation."),
    "mark_pure": ("($self, func)", "Mark a function as pure for JIT optimization."),
    "_init_jit": ("($self)", "Lazy initialization of JIT subsystem."),
}


def test_context_class_shape():
    assert ContextBase.__module__ == "morvel._zolt"
    assert repr(ContextBase) == "<class 'morvel._zolt.ContextBase'>"
    assert ContextBase.__text_signature__ == "(*_args, **_kwargs)"
    assert ContextBase.__doc__ == ("Core execution context exposed to Python.\n"
                                   "Stores globals, locals (Scope), and runtime state.\n"
                                   "Python `Context` inherits from this to add wrappers and builtins.")
    attributes = [k for k, v in vars(ContextBase).items() if isinstance(v, types.GetSetDescriptorType)]
    assert attributes == FIELDS + ["__dict__"]
    for name, (signature, doc) in CONTEXT_METHODS.items():
        assert getattr(ContextBase, name).__text_signature__ == signature
        assert getattr(ContextBase, name).__doc__ == doc


def test_context_initial_values():
    c = ContextBase()
    assert type(c.globals) is dict and c.globals == {}
    assert type(c.locals) is Scope and c.locals.depth() == 1 and c.locals.items() == {}
    assert type(c.pure_functions) is set and c.pure_functions == set()
    assert type(c.call_stack) is list and c.call_stack == []
    assert type(c._extensions) is dict and c._extensions == {}
    assert (c.tco_enabled, c.jit_enabled, c.jit_all) == (True, False, False)
    assert (c.nd_workers, c.nd_mode) == (0, "sequential")
    for name in ("result", "jit_detector", "jit_executor", "jit_matcher", "jit_codegen", "nd_scheduler",
                 "sourcemap", "logger", "memoization", "module_policy"):
        assert getattr(c, name) is None, name
    other = ContextBase()
    assert other.globals is not c.globals and other.locals is not c.locals


def test_constructor_ignores_its_arguments():
    c = ContextBase(1, "two", three=3)
    assert c.globals == {} and c.nd_mode == "sequential" and vars(c) == {}


def test_fields_give_back_the_very_objects():
    c = ContextBase()
    c.globals["x"] = 1
    c.locals.set("y", 2)
    assert c.globals == {"x": 1} and c.locals.get("y") == 2
    assert c.globals is c.globals and c.locals is c.locals
    value = Thing()
    for name in ("result", "jit_detector", "jit_executor", "jit_matcher", "jit_codegen", "nd_scheduler",
                 "sourcemap", "logger", "memoization", "module_policy"):
        setattr(c, name, value)
        assert getattr(c, name) is value
    c.result = None
    assert c.result is None


class SetSub(set):
    pass


class ListSub(list):
    pass


class DictSub(dict):
    pass


@pytest.mark.parametrize("field, good, bad, error", [
    ("globals", DictSub(), [], TypeError),
    ("pure_functions", SetSub(), frozenset(), TypeError),
    ("tco_enabled", False, 1, TypeError),
    ("jit_enabled", True, None, TypeError),
    ("jit_all", True, "yes", TypeError),
    ("nd_workers", -1, 2 ** 31, OverflowError),
    ("nd_workers", 2 ** 31 - 1, "4", TypeError),
    ("nd_mode", "thread", 1, TypeError),
    ("call_stack", ListSub(), (), TypeError),
    ("_extensions", DictSub(), set(), TypeError),
])
def test_assignments_check_their_types(field, good, bad, error):
    c = ContextBase()
    setattr(c, field, good)
    assert getattr(c, field) == good
    with pytest.raises(error):
        setattr(c, field, bad)
    assert getattr(c, field) == good
    if not isinstance(good, (bool, int, str)):
        assert getattr(c, field) is good


def test_nd_mode_reads_back_as_a_new_str():
    c = ContextBase()
    mode = "".join(["pro", "cess"])
    c.nd_mode = mode
    assert c.nd_mode == "process" and type(c.nd_mode) is str


@pytest.mark.parametrize("field", FIELDS)
def test_no_field_can_be_deleted(field):
    c = ContextBase()
    with pytest.raises(AttributeError):
        delattr(c, field)


def test_locals_is_read_only():
    c = ContextBase()
    scope = c.locals
    with pytest.raises(AttributeError):
        c.locals = Scope()
    assert c.locals is scope


# ---- ContextBase: scope methods ----

def test_pop_scope_refuses_the_global_frame():
    c = ContextBase()
    with pytest.raises(morvel.exc.MorvelWeirdError, match=r"^Cannot pop the global scope\.$"):
        c.pop_scope()
    assert c.locals.depth() == 1


def test_push_scope_binds_and_pop_scope_restores():
    c = ContextBase()
    c.push_scope({"x": 1})
    assert c.locals.get("x") == 1 and c.locals.depth() == 2
    assert c.pop_scope() is None
    assert not c.locals.contains("x")
    c.locals.set("x", 0)
    c.push_scope({"x": 1}, parent=object())
    c.pop_scope()
    assert c.locals.get("x") == 0


def test_push_scope_without_bindings():
    c = ContextBase()
    assert c.push_scope() is None
    c.push_scope(None, "any parent")
    assert c.locals.depth() == 3 and c.locals.items() == {}


def test_push_scope_with_a_scope_binds_its_snapshot():
    c = ContextBase()
    s = Scope({"a": 1})
    c.push_scope(s)
    assert c.locals.current_frame_names() == ["a"]
    s.set("a", 2)
    assert c.locals.get("a") == 1


def test_push_scope_with_other_objects():
    c = ContextBase()
    c.push_scope(object())
    assert c.locals.depth() == 2 and c.locals.items() == {}

    class Failing:
        @property
        def _symbols(self):
            raise ValueError("unreadable")

    c.push_scope(Failing())
    assert c.locals.depth() == 3

    class NotADict:
        _symbols = [("a", 1)]

    with pytest.raises(TypeError):
        c.push_scope(NotADict())
    assert c.locals.depth() == 4 and c.locals.items() == {}


def test_push_scope_passes_interrupts_through():
    class Interrupting:
        @property
        def _symbols(self):
            raise KeyboardInterrupt

    c = ContextBase()
    with pytest.raises(KeyboardInterrupt):
        c.push_scope(Interrupting())


def test_push_scope_with_its_own_locals_pushes_an_empty_frame():
    c = ContextBase()
    c.locals.set("a", 1)
    c.push_scope(c.locals)
    assert c.locals.depth() == 2 and c.locals.current_frame_names() == []


def test_push_scope_with_a_bad_key_keeps_the_frame():
    c = ContextBase()
    with pytest.raises(TypeError):
        c.push_scope({"a": 1, 1: 2})
    assert c.locals.depth() == 2 and c.locals.current_frame_names() == ["a"]


def test_capture_scope_is_a_new_independent_dict():
    c = ContextBase()
    c.locals.set("a", 1)
    first, second = c.capture_scope(), c.capture_scope()
    assert first == second == {"a": 1} and first is not second
    first["b"] = 2
    c.locals.set("c", 3)
    assert not c.locals.contains("b") and "c" not in first


def test_closure_call_protocol():
    c = ContextBase()
    c.locals.set("x", 1)
    c.locals.set("counter", 0)
    captured = c.capture_scope()
    c.push_scope_with_capture(captured)
    c.locals._set_param("p", 5)
    c.locals._set("counter", 1)
    c.locals._set("x", 2)
    assert c.pop_scope_with_sync(captured) is None
    assert captured == {"x": 2, "counter": 1}
    # Values the write-back replaced are rebound in the caller's frame; the parameter is gone.
    assert c.locals.depth() == 1 and c.locals.get("counter") == 1 and c.locals.get("x") == 2
    assert not c.locals.contains("p")


def test_sync_captures_writes_back_without_popping():
    c = ContextBase()
    captured = {"n": 0, "gone": 1}
    c.push_scope_with_capture(captured)
    c.locals._set("n", 3)
    c.locals._set_param("gone", 9)
    assert c.sync_captures(captured) is None
    assert captured == {"n": 3, "gone": 1} and c.locals.depth() == 2


def test_pop_scope_with_sync_rebinds_only_replaced_objects():
    c = ContextBase()
    same, old, equal = Thing(), [1], [1]
    c.locals.set("same", same)
    c.locals.set("changed", old)
    c.push_scope()  # the caller's frame
    captured = {"same": same, "changed": old}
    c.push_scope_with_capture(captured)
    c.locals._set("changed", equal)  # equal to the old value, but another object
    c.pop_scope_with_sync(captured)
    assert captured["changed"] is equal and captured["same"] is same
    assert c.locals.current_frame_names() == ["changed"]
    assert c.locals.get("changed") is equal
    c.pop_scope()
    assert c.locals.get("changed") is old and c.locals.get("same") is same


def test_pop_scope_with_sync_at_the_global_frame_writes_back_then_refuses():
    c = ContextBase()
    c.locals.set("a", 5)
    captured = {"a": 0}
    with pytest.raises(morvel.exc.MorvelWeirdError, match="Cannot pop the global scope."):
        c.pop_scope_with_sync(captured)
    assert captured == {"a": 5}


def test_pop_scope_with_sync_refuses_bad_keys_before_changing_anything():
    c = ContextBase()
    c.push_scope_with_capture({"a": 1})
    c.locals._set("a", 2)
    captured = {"a": 1, 7: 0}
    with pytest.raises(TypeError):
        c.pop_scope_with_sync(captured)
    assert c.locals.depth() == 2 and captured == {"a": 1, 7: 0}


@pytest.mark.parametrize("method", ["push_scope_with_capture", "sync_captures", "pop_scope_with_sync"])
def test_captured_must_be_a_dict(method):
    c = ContextBase()
    c.push_scope()
    with pytest.raises(TypeError, match="'captured'"):
        getattr(c, method)([("a", 1)])
    assert c.locals.depth() == 2


def test_scope_methods_work_on_the_field_not_the_attribute():
    class Shadowed(ContextBase):
        @property
        def locals(self):
            return Scope()

    c = Shadowed()
    c.push_scope({"a": 1})
    assert c.locals.items() == {}
    assert c.capture_scope() == {"a": 1}
    c.pop_scope()
    assert c.capture_scope() == {}


def test_context_scope_calls_meet_the_scope_borrow():
    c = ContextBase()

    class Sneaky:
        def __del__(self):
            c.capture_scope()

    c.push_scope()
    c.locals.set("x", Sneaky())
    seen = []
    hook, sys.unraisablehook = sys.unraisablehook, lambda info: seen.append(info.exc_value)
    try:
        c.pop_scope()
    finally:
        sys.unraisablehook = hook
    assert [str(e) for e in seen] == ["Already mutably borrowed"]


# ---- ContextBase: mark_pure and _init_jit ----

def test_mark_pure_records_the_name_and_marks_vm_code_first():
    c = ContextBase()
    f = types.SimpleNamespace(__name__="square", vm_code=types.SimpleNamespace(), code=types.SimpleNamespace())
    assert c.mark_pure(f) is f
    assert c.pure_functions == {"square"}
    assert f.vm_code.is_pure is True and not hasattr(f.code, "is_pure")
    g = types.SimpleNamespace(__name__="cube", code=types.SimpleNamespace())
    c.mark_pure(g)
    assert g.code.is_pure is True and c.pure_functions == {"square", "cube"}


def test_mark_pure_is_silent_about_missing_parts():
    c = ContextBase()
    nameless = types.SimpleNamespace(code=types.SimpleNamespace())
    assert c.mark_pure(nameless) is nameless
    assert c.pure_functions == set() and not hasattr(nameless.code, "is_pure")

    def plain():
        pass

    assert c.mark_pure(plain) is plain and c.pure_functions == {"plain"}

    class Frozen:
        __slots__ = ()

    frozen = types.SimpleNamespace(__name__="f", vm_code=Frozen())
    assert c.mark_pure(frozen) is frozen and "f" in c.pure_functions


def test_mark_pure_refuses_a_non_str_name():
    c = ContextBase()
    with pytest.raises(TypeError):
        c.mark_pure(types.SimpleNamespace(__name__=3, code=types.SimpleNamespace()))
    assert c.pure_functions == set()


def test_mark_pure_extends_the_set_in_place():
    c = ContextBase()
    mine = SetSub()
    c.pure_functions = mine
    c.mark_pure(types.SimpleNamespace(__name__="f"))
    assert mine == {"f"}


def fake_jit(calls, result=None):
    module = types.ModuleType("morvel.jit")

    def detector(*args, **kwargs):
        calls.append((args, kwargs))
        return result if result is not None else types.SimpleNamespace(threshold=args[0])

    module.HotLoopDetector = detector
    return module


def test_init_jit_makes_the_detector_once(monkeypatch):
    calls = []
    monkeypatch.setitem(sys.modules, "morvel.jit", fake_jit(calls))
    c = ContextBase()
    c.jit_enabled = True
    assert c._init_jit() is None
    detector = c.jit_detector
    assert detector.threshold == 100 and calls == [((100,), {})]
    c._init_jit()
    assert c.jit_detector is detector and len(calls) == 1 and c.jit_enabled is True
    c.jit_detector = None
    c._init_jit()
    assert c.jit_detector is not detector and len(calls) == 2
    assert (c.jit_executor, c.jit_matcher, c.jit_codegen) == (None, None, None)


def test_init_jit_without_the_module_turns_the_jit_off(monkeypatch):
    monkeypatch.setitem(sys.modules, "morvel.jit", None)
    c = ContextBase()
    c.jit_enabled = True
    assert c._init_jit() is None
    assert c.jit_enabled is False and c.jit_detector is None


def test_init_jit_reports_a_broken_detector(monkeypatch):
    broken = types.ModuleType("morvel.jit")
    monkeypatch.setitem(sys.modules, "morvel.jit", broken)
    c = ContextBase()
    with pytest.raises(AttributeError):
        c._init_jit()

    def failing(threshold):
        raise ValueError("no detector today")

    broken.HotLoopDetector = failing
    with pytest.raises(ValueError, match="no detector today"):
        c._init_jit()
    assert c.jit_detector is None


def test_init_jit_holds_the_context_exclusively(monkeypatch):
    c = ContextBase()
    module = types.ModuleType("morvel.jit")
    module.HotLoopDetector = lambda threshold: c.globals
    monkeypatch.setitem(sys.modules, "morvel.jit", module)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        c._init_jit()
    module.HotLoopDetector = lambda threshold: setattr(c, "result", 1)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        c._init_jit()


# ---- ContextBase: subclasses, ownership, collection ----

def test_subclass_instances_carry_a_dict_and_take_their_own_arguments():
    class Sub(ContextBase):
        def __init__(self, label, *, extra=None):
            self.label = label
            self.extra = extra

    s = Sub("main", extra=2)
    assert (s.label, s.extra) == ("main", 2) and s.nd_mode == "sequential"
    s._pending_super = None
    assert vars(s) == {"label": "main", "extra": 2, "_pending_super": None}
    c = ContextBase()
    c._registry = "registry"
    assert c._registry == "registry"


def test_context_reference_counts_balance():
    value = Thing()
    base = refs(value)
    c = ContextBase()
    c.result = value
    c.logger = value
    c.locals.set("v", value)
    c.globals["v"] = value
    assert refs(value) == base + 4
    c.result = None
    c.push_scope({"w": value})
    assert refs(value) == base + 4
    c.pop_scope()
    captured = {"v": value}
    c.push_scope_with_capture(captured)
    c.locals._set("v", Thing())
    c.pop_scope_with_sync(captured)
    assert refs(value) == base + 2  # logger and globals; captured and locals moved on
    assert captured["v"] is not value
    del c
    assert refs(value) == base


def test_context_cycles_are_collected():
    c = ContextBase()
    marker = Thing()
    c.result = c
    c.globals["ctx"] = c
    c.locals.set("ctx", c)
    c.extra = c
    c.logger = marker
    alive = weakref.ref(marker)
    del c, marker
    gc.collect()
    assert alive() is None


# ---- the host package's Context ----

def test_host_context_is_a_context_base():
    assert issubclass(Context, ContextBase) and Context.__module__ == "morvel.context"
    c = Context()
    assert c.globals == {} and c.locals.depth() == 1 and c._extensions == {}
    c.globals.update({"exported": 1})
    assert c.globals == {"exported": 1}
    c._registry = "registry"
    c.module_policy = "policy"
    assert vars(c) == {"_registry": "registry"} and c.module_policy == "policy"
    c.push_scope({"x": 1})
    c.pop_scope()
    with pytest.raises(morvel.exc.MorvelWeirdError):
        c.pop_scope()
    assert isinstance(Context.__doc__, str)
