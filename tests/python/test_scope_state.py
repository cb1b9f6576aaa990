"""Scope state: __getstate__ gives plain lists, tuples and strs per frame, and pickling, copying
and __setstate__ rebuild a scope whose frames pop exactly as the original's would."""

import copy
import pickle

import pytest

from morvel._zolt import Scope


class Marker:
    def __init__(self, tag):
        self.tag = tag

    def __eq__(self, other):
        return isinstance(other, Marker) and other.tag == self.tag


def two_frame_scope():
    s = Scope({"g": 1, "x": "outer"})
    s.push_frame()
    s.set("x", "inner")       # shadows the global x
    s.set("y", Marker("y"))   # new in the inner frame
    s._set("g", 2)            # assignment: the global frame keeps listing g
    s._set_param("p", 3)
    return s


def test_state_lists_every_frame_outermost_first():
    state = two_frame_scope().__getstate__()
    assert list(state) == ["symbols", "frame_names", "shadow_stack", "modified_names", "param_names"]
    assert state["symbols"] == {"g": 2, "x": "inner", "y": Marker("y"), "p": 3}
    assert [set(names) for names in state["frame_names"]] == [{"g", "x"}, {"x", "y", "p"}]
    assert state["shadow_stack"][0] == [("g", None), ("x", None)]
    assert state["shadow_stack"][1] == [("x", "outer"), ("y", None), ("p", None)]
    assert state["modified_names"] == [[], ["g"]]
    assert state["param_names"] == [[], ["p"]]


@pytest.mark.parametrize("clone", [
    lambda s: pickle.loads(pickle.dumps(s)),
    lambda s: pickle.loads(pickle.dumps(s, protocol=2)),
    copy.copy,
    copy.deepcopy,
], ids=["pickle", "pickle-2", "copy", "deepcopy"])
def test_clones_pop_like_the_original(clone):
    original = two_frame_scope()
    restored = clone(original)
    assert restored.items() == original.items()
    assert restored.depth() == 2
    assert set(restored.current_frame_names()) == {"x", "y", "p"}
    assert restored._modified_names() == ["g"]
    restored.pop_frame()
    original.pop_frame()
    assert restored.items() == original.items() == {"g": 2, "x": "outer"}
    assert restored.depth() == 1


def test_absent_previous_value_unbinds_on_pop():
    s = Scope()
    s.push_frame()
    s.set("x", None)
    s.set("x", 5)
    restored = pickle.loads(pickle.dumps(s))
    restored.pop_frame()
    assert not restored.contains("x")


def test_shadowed_none_reads_back_as_absent():
    # A previous value that was None is written as None, so popping unbinds the name.
    s = Scope({"x": None})
    s.push_frame()
    s.set("x", 1)
    restored = Scope()
    restored.__setstate__(s.__getstate__())
    restored.pop_frame()
    assert not restored.contains("x")


def test_restored_frames_keep_working():
    restored = pickle.loads(pickle.dumps(two_frame_scope()))
    token = restored.current_frame_token()
    restored.push_frame()
    assert restored.current_frame_token() > token
    restored.set("z", 1)
    restored.pop_frame()
    assert not restored.contains("z")
    restored.pop_frame()
    restored.pop_frame()  # the global frame stays
    assert restored.depth() == 1 and restored["x"] == "outer"


def good_state():
    return two_frame_scope().__getstate__()


def with_change(change):
    state = good_state()
    change(state)
    return state


@pytest.mark.parametrize("state, error, text", [
    ([], TypeError, "state must be a dict"),
    (with_change(lambda s: s.__setitem__("symbols", [])), TypeError, "'symbols' must be a dict"),
    (with_change(lambda s: s.__setitem__("frame_names", ())), TypeError, "frame_names must be a list"),
    (with_change(lambda s: s["shadow_stack"].__setitem__(1, {})), TypeError, "must be a list"),
    (with_change(lambda s: s["shadow_stack"][1].__setitem__(0, ["x", 1])), TypeError, "must be a tuple"),
    (with_change(lambda s: s["shadow_stack"][1].__setitem__(0, ("x",))), IndexError, "tuple index out of range"),
    (with_change(lambda s: s["symbols"].__setitem__(1, "v")), TypeError, "not an instance of 'str'"),
    (with_change(lambda s: s["param_names"][1].append(7)), TypeError, "not an instance of 'str'"),
    (with_change(lambda s: s.pop("param_names")), ValueError, "no 'param_names'"),
    (with_change(lambda s: s["modified_names"].pop()), ValueError, "differ in length"),
    ({"symbols": {}, "frame_names": [], "shadow_stack": [], "modified_names": [], "param_names": []},
     ValueError, "no frame"),
    (with_change(lambda s: s["symbols"].pop("y")), ValueError, "'y', which is not bound"),
    (with_change(lambda s: s["frame_names"][1].pop()), ValueError, "differ from its shadow list"),
    (with_change(lambda s: s["shadow_stack"][1].append(("y", None))), ValueError, "lists 'y' twice"),
])
def test_refused_states_leave_the_scope_unchanged(state, error, text):
    s = Scope({"kept": 1})
    s.push_frame()
    s.set("inner", 2)
    before = (s.items(), s.depth(), s.current_frame_names())
    with pytest.raises(error, match=text):
        s.__setstate__(state)
    assert (s.items(), s.depth(), s.current_frame_names()) == before
    s.pop_frame()
    assert s.items() == {"kept": 1}


def test_bindings_no_frame_lists_belong_to_the_global_frame():
    s = Scope()
    s.__setstate__({"symbols": {"a": 1}, "frame_names": [[]], "shadow_stack": [[]],
                    "modified_names": [[]], "param_names": [[]]})
    assert s.items() == {"a": 1} and s.current_frame_names() == ["a"]
    s.push_frame()
    s.set("a", 2)
    s.pop_frame()
    assert s["a"] == 1


def test_state_survives_many_frames():
    s = Scope()
    for depth in range(200):
        s.push_frame()
        s.set("v", depth)
    restored = pickle.loads(pickle.dumps(s))
    for depth in reversed(range(200)):
        assert restored["v"] == depth
        restored.pop_frame()
    assert not restored.contains("v")
