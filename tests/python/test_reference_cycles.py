"""Reference cycles through engine objects that hold Python objects are found by the garbage
collector: a CodeObject whose constants or defaults refer back to it, and a control-flow graph
whose operands do. Code shared with another owner is never reported as the Python objects'
holder, so such a cycle stays alive, usable, until that owner lets go."""

import gc
import weakref

import pytest

from morvel import _zolt
from morvel._zolt import CodeObject, Op, cfg

LOAD_CONST, HALT = 39, 86
CALL, BLOCK, WHILE = 63, 54, 51


class Marker:
    """Sits in the cycle; its weak reference tells whether the cycle was freed."""


def code(constants=(), defaults=(), nargs=0, nlocals=0):
    return CodeObject(((LOAD_CONST, 0), (HALT, 0)), constants or (None,), (), nlocals, (), {}, nargs, defaults,
                      "cyclic", (), -1)


def through_list(marker):
    holder = [marker]
    made = code(constants=(holder,))
    holder.append(made)
    return made


def through_default(marker):
    holder = [marker]
    made = code(defaults=(holder,), nargs=1, nlocals=1)
    holder.append(made)
    return made


def through_function(marker):
    def function(c=None):
        return c
    function.marker = marker
    made = code(constants=(function,))
    function.__defaults__ = (made,)
    return made


def through_node(marker):
    holder = [marker]
    made = code(constants=(Op(CALL, (holder,), {}),))
    holder.append(made)
    return made


def through_nested_code(marker):
    holder = [marker]
    inner = code(constants=(holder,))
    outer = code(constants=(inner,))
    holder.append(outer)
    return outer


CODE_CYCLES = {
    "a list among the constants": through_list,
    "a list among the defaults": through_default,
    "a Python function": through_function,
    "an Op node": through_node,
    "a nested code object": through_nested_code,
}


def collected(make):
    """Builds the cycle, drops every outside reference and reports whether gc freed it."""
    marker = Marker()
    gone = weakref.ref(marker)
    made = make(marker)
    del marker, made
    gc.collect()
    return gone() is None


@pytest.mark.parametrize("cycle", CODE_CYCLES)
def test_a_cycle_through_a_code_objects_words_is_collected(cycle):
    gc.collect()
    assert collected(CODE_CYCLES[cycle])


def test_a_cycle_through_shared_code_waits_for_the_other_owner():
    marker = Marker()
    gone = weakref.ref(marker)
    made = through_list(marker)
    # The function holds the engine code too: the constants are not this object's alone.
    function = _zolt.VMFunction(made)
    del marker, made
    gc.collect()
    assert gone() is not None
    (holder,) = function.vm_code.constants
    assert isinstance(holder[0], Marker) and holder[1] is function.vm_code
    del holder, function
    gc.collect()
    assert gone() is None


def test_a_constant_also_held_elsewhere_keeps_the_cycle_alive():
    marker = Marker()
    gone = weakref.ref(marker)
    holder = [marker]
    made = code(constants=(holder,))
    holder.append(made)
    # Another code object's word for the same list: the table's reference is shared with it.
    keeper = code(constants=made.constants)
    del marker, holder, made
    gc.collect()
    assert gone() is not None
    assert keeper.constants[0][1].name == "cyclic"
    del keeper
    gc.collect()
    assert gone() is None


def test_a_collected_code_object_stays_usable_from_a_finaliser():
    seen = []

    class Watcher:
        def __init__(self, made):
            self.made = made

        def __del__(self):
            seen.append((self.made.name, self.made.nlocals, repr(self.made)))

    holder = []
    made = code(constants=(holder,))
    holder.append(Watcher(made))
    holder.append(made)
    del holder, made
    gc.collect()
    assert seen == [("cyclic", 0, "<CppCodeObject cyclic nlocals=0 nargs=0>")]


def test_collections_leave_live_code_objects_whole():
    made = code(constants=(["kept", Marker()],), defaults=({"d": 1},), nargs=1, nlocals=1)
    for _ in range(3):
        gc.collect()
    (kept,) = made.constants
    assert kept[0] == "kept" and isinstance(kept[1], Marker)
    assert made.defaults == ({"d": 1},)


# ---- control-flow graphs ----

def graph_through_operand(marker):
    holder = [marker]
    graph = cfg.build_cfg_from_ir([Op(CALL, (holder,), {})], "cyclic")
    holder.append(graph)
    return graph


def graph_through_loop_condition(marker):
    holder = [marker]
    graph = cfg.build_cfg_from_ir([Op(WHILE, (Op(CALL, (holder,), {}), Op(BLOCK, (), {})), {})], "cyclic")
    holder.append(graph)
    return graph


def graph_through_keywords(marker):
    holder = {"marker": marker}
    graph = cfg.build_cfg_from_ir([Op(CALL, (), holder)], "cyclic")
    holder["graph"] = graph
    return graph


GRAPH_CYCLES = {
    "an operation's arguments": graph_through_operand,
    "a loop header's condition": graph_through_loop_condition,
    "an operation's keywords": graph_through_keywords,
}


@pytest.mark.parametrize("cycle", GRAPH_CYCLES)
def test_a_cycle_through_a_graphs_operands_is_collected(cycle):
    gc.collect()
    assert collected(GRAPH_CYCLES[cycle])


def test_a_graph_after_passes_is_still_collected():
    marker = Marker()
    gone = weakref.ref(marker)
    graph = graph_through_loop_condition(marker)
    graph.optimize()
    graph.compute_dominators()
    del graph, marker
    gc.collect()
    assert gone() is None


def test_a_collected_graph_stays_usable_from_a_finaliser():
    seen = []

    class Watcher:
        def __init__(self, graph):
            self.graph = graph

        def __del__(self):
            seen.append((self.graph.name, self.graph.num_edges >= 0, self.graph.to_dot().startswith("digraph")))

    holder = []
    graph = cfg.build_cfg_from_ir([Op(CALL, (holder,), {})], "cyclic")
    holder.append(Watcher(graph))
    holder.append(graph)
    del holder, graph
    gc.collect()
    assert seen == [("cyclic", True, True)]
