"""The `cfg` submodule of the engine module: building control-flow graphs from Op lists, their
attributes, analyses, simplification passes, text forms, both ways back to Op lists, the error
of every method, and malformed input that must fail with a Python error or be skipped."""

import gc
import inspect
import os
import random
import subprocess
import sys

import pytest

from morvel import _zolt
from morvel._zolt import Op, Pipeline, Ref, cfg

# The submodule is an attribute of the engine module only; it is not importable by its dotted name.
ControlFlowGraph = cfg.ControlFlowGraph
build_cfg_from_ir = cfg.build_cfg_from_ir
py_reconstruct_from_cfg = cfg.py_reconstruct_from_cfg

IF, WHILE, FOR, MATCH, BLOCK, RETURN, BREAK, CONTINUE, NOP, CALL = 50, 51, 52, 53, 54, 55, 56, 57, 30, 63
LAMBDA, SET_LOCALS = 62, 64


def plain(name):
    """A plain operation, told apart by its only operand."""
    return Op(CALL, (name,), {})


def block(*ops):
    return Op(BLOCK, tuple(ops), {})


def if_op(cond, then, other=None):
    return Op(IF, (((cond, then),), other), {})


def while_op(cond, body):
    return Op(WHILE, (cond, body), {})


def edges(g):
    """(from, to, kind) of every edge, read from the DOT text (the only place edges show ids)."""
    found = []
    for line in g.to_dot().splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "->":
            found.append((int(parts[0]), int(parts[2]), line.split('label="')[1].split('"')[0]))
    return found


def shape(ops):
    """A readable form of an Op list: plain names, bodies in braces, if branches as pairs."""
    def one(op):
        if not isinstance(op, Op):
            return repr(op)
        if op.ident == BLOCK:
            return "{" + ";".join(one(x) for x in op.args) + "}"
        if op.ident == WHILE:
            return f"while({one(op.args[0])}){one(op.args[1])}"
        if op.ident == IF:
            (cond, then), = op.args[0]
            text = f"if({one(cond)}){one(then)}"
            return text + (f"else{one(op.args[1])}" if len(op.args) > 1 and op.args[1] is not None else "")
        if op.ident == NOP:
            return "true" if op.args == (True,) else "nop"
        return op.args[0] if op.args and isinstance(op.args[0], str) else f"op{op.ident}"
    return ";".join(one(op) for op in ops)


# ---- the submodule and the class ----

def test_submodule_names_and_class_identity():
    assert _zolt.cfg is cfg
    assert cfg.__all__ == ["ControlFlowGraph", "build_cfg_from_ir", "py_reconstruct_from_cfg"]
    assert "cfg" in _zolt.__all__
    assert "morvel._zolt.cfg" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        __import__("morvel._zolt.cfg")
    assert ControlFlowGraph.__module__ == "morvel._zolt.cfg"
    assert ControlFlowGraph.__doc__ == "Python wrapper for ControlFlowGraph."
    with pytest.raises(TypeError):
        ControlFlowGraph()
    with pytest.raises(TypeError):
        type("Sub", (ControlFlowGraph,), {})


DOCS = {
    "get_reachable_blocks": "get_reachable_blocks($self)\n--\n\n",
    "get_unreachable_blocks": "get_unreachable_blocks($self)\n--\n\n",
    "remove_unreachable_blocks": "remove_unreachable_blocks($self)\n--\n\n",
    "to_dot": "to_dot($self)\n--\n\n",
    "visualize": "visualize($self, output_file)\n--\n\n",
    "compute_dominators": "compute_dominators($self)\n--\n\nCompute dominance information for all blocks.",
    "detect_loops": "detect_loops($self)\n--\n\nDetect natural loops in the CFG.\nReturns list of (header_id, loop_blocks) tuples.",
    "get_dominators": "get_dominators($self, block_id)\n--\n\nGet dominator set for a block.",
    "get_immediate_dominator": "get_immediate_dominator($self, block_id)\n--\n\nGet immediate dominator for a block.",
    "get_dominated": "get_dominated($self, block_id)\n--\n\nGet blocks dominated by a given block.",
    "to_ops": "to_ops($self)\n--\n\nLinearize CFG back to a list of Op nodes.\n\nPerforms topological sort from entry and emits instructions from\nreachable blocks. Unreachable blocks are omitted (dead code eliminated).",
    "eliminate_dead_code": "eliminate_dead_code($self)\n--\n\nEliminate dead code (unreachable blocks).\nReturns number of blocks removed.",
    "merge_blocks": "merge_blocks($self)\n--\n\nMerge sequential blocks that can be combined.\nReturns number of merges performed.",
    "remove_empty_blocks": "remove_empty_blocks($self)\n--\n\nRemove empty blocks (no instructions).\nReturns number of blocks removed.",
    "eliminate_constant_branches": "eliminate_constant_branches($self)\n--\n\nEliminate constant branches (both branches to same target).\nReturns number of branches eliminated.",
    "optimize": "optimize($self)\n--\n\nApply all CFG optimizations.\nReturns tuple: (dead_blocks, merged, empty_removed, branches_eliminated)",
}


def test_methods_in_table_order_with_their_texts():
    methods = [name for name, value in vars(ControlFlowGraph).items() if callable(value) and not name.startswith("__")]
    assert methods == list(DOCS)
    for name, doc in DOCS.items():
        method = getattr(ControlFlowGraph, name)
        summary = doc.split("--\n\n", 1)[1]
        assert method.__doc__ in (doc, summary or None), name
        assert method.__text_signature__ == doc.split("\n")[0][len(name):], name
    assert inspect.signature(build_cfg_from_ir).parameters.keys() == {"ops", "name"}
    assert build_cfg_from_ir.__doc__ == "Build control flow graph from IR OpCode list."
    assert py_reconstruct_from_cfg.__doc__ == "Python wrapper for reconstruct_from_cfg."


def test_attributes_of_the_empty_graph_are_read_only():
    g = build_cfg_from_ir([], "f")
    assert (g.name, g.num_blocks, g.num_edges) == ("f", 2, 1)
    for attribute in ("name", "num_blocks", "num_edges"):
        with pytest.raises(AttributeError):
            setattr(g, attribute, 1)
    assert build_cfg_from_ir(ops=[], name="kw").name == "kw"


class OpList(list):
    pass


class SubOp(Op):
    pass


# ---- construction ----

def test_if_example_ids_edges_and_dump():
    x, y, c = plain("x"), plain("y"), plain("c")
    g = build_cfg_from_ir([x, if_op(c, block(plain("a")), block(plain("b"))), y], "f")
    assert g.num_blocks == 5
    assert edges(g) == [(0, 2, "conditional_true"), (0, 3, "conditional_false"), (2, 4, "fallthrough"),
                        (3, 4, "fallthrough"), (4, 1, "fallthrough")]
    dump = str(g).split("\n")
    assert dump[:5] == ["CFG: f", 'Entry: Some(Some("entry"))', 'Exit: Some(Some("exit"))', "Blocks: 5", ""]
    assert dump[5] == "entry:" and dump[6].startswith("  0: Op { ident: 63, args: Py(0x")
    assert dump[7:9] == ["  -> if_then (conditional_true)", "  -> if_else (conditional_false)"]
    assert [line for line in dump if line.endswith(":")] == ["entry:", "exit:", "if_then:", "if_else:", "if_merge:"]


def test_lists_without_operations_and_list_subclasses():
    for ops in ([], [Ref("x", 0, 1), 5, "text", (plain("hidden"),)], OpList()):
        g = build_cfg_from_ir(ops, "f")
        assert (g.num_blocks, g.num_edges) == (2, 1)
        assert edges(g) == [(0, 1, "fallthrough")]
    g = build_cfg_from_ir(OpList([SubOp(CALL, ("x",), {})]), "f")
    assert shape(g.to_ops()) == "x"


def test_jumps_and_loops():
    returned = build_cfg_from_ir([Op(RETURN, (), {}), plain("x")], "f")
    assert edges(returned) == [(0, 1, "return")]
    assert shape(returned.to_ops()) == "op55"
    stray = build_cfg_from_ir([Op(BREAK, (), {})], "f")
    assert edges(stray) == []
    assert stray.get_reachable_blocks() == [0] and stray.get_unreachable_blocks() == [1]
    loop = build_cfg_from_ir([while_op(plain("c"), block(plain("x"), if_op(plain("d"), block(Op(BREAK, (), {})))))], "f")
    assert (3, 5, "conditional_true") in edges(loop) and (5, 4, "break") in edges(loop)
    assert [e for e in edges(loop) if e[2] == "unconditional"] == [(7, 2, "unconditional")]


def test_match_gives_case_blocks():
    match = Op(MATCH, ("subject", tuple(("pat", None, block(plain(n))) for n in "abc")), {})
    g = build_cfg_from_ir([match], "m")
    text = str(g)
    assert [line for line in text.split("\n") if line.startswith("match")] == [
        "match_merge:", "match_case_0:", "match_case_1:", "match_case_2:"]
    assert [e for e in edges(g) if e[0] == 0] == [(0, 3, "conditional_true"), (0, 4, "conditional_true"),
                                                   (0, 5, "conditional_true")]


def test_the_graph_keeps_its_own_copies():
    x = plain("x")
    g = build_cfg_from_ir([x], "f")
    x.ident = 99
    x.args = ("changed",)
    (copy,) = g.to_ops()
    assert (copy.ident, copy.args) == (CALL, ("x",)) and copy is not x


def test_copies_keep_every_field():
    x = Op(CALL, ("x",), {"k": 1}, 3, 9)
    x.tail = True
    g = build_cfg_from_ir([x], "f")
    for made in (g.to_ops()[0], py_reconstruct_from_cfg(g)[0]):
        assert (made.ident, made.args, made.kwargs, made.start_byte, made.end_byte, made.tail) == (
            CALL, ("x",), {"k": 1}, 3, 9, True)
        assert made.args is x.args


# ---- from source programs ----

def function_body(source):
    """The body block of the function the program's single assignment defines, as Op objects."""
    pipeline = Pipeline()
    pipeline.prepare(source)
    (assignment,) = pipeline.prepared_ir_to_op()
    function = assignment.args[1]
    assert function.ident == LAMBDA
    body = function.args[1]
    assert body.ident == BLOCK
    return body


def normal(value):
    """Structure for comparison: lists and tuples alike, Op objects by opcode and operands."""
    if isinstance(value, Op):
        return ("Op", value.ident, normal(value.args))
    if isinstance(value, (list, tuple)):
        return tuple(normal(v) for v in value)
    return value


COUNTING = """f = (n) => {
  i = 0
  total = 0
  while i < n {
    if i == 2 { total = total + 10 } else { total = total + 1 }
    i = i + 1
  }
  return total
}"""


def test_a_function_from_source_is_rebuilt_with_its_if_inside_the_loop():
    body = function_body(COUNTING)
    g = build_cfg_from_ir([body], "f")
    names = [line[:-1] for line in str(g).split("\n") if line.endswith(":")]
    assert names == ["entry", "exit", "while_header", "while_body", "while_exit", "if_then", "if_else", "if_merge"]
    g.compute_dominators()
    assert [(h, sorted(b)) for h, b in g.detect_loops()] == [(2, [2, 3, 5, 6, 7])]
    rebuilt = py_reconstruct_from_cfg(g)
    assert normal(rebuilt) == normal(body.args)
    assert [op.ident for op in rebuilt] == [SET_LOCALS, SET_LOCALS, WHILE, RETURN]
    (loop_if,) = [op for op in rebuilt[2].args[1].args if op.ident == IF]
    assert isinstance(loop_if.args[0], list)


# ---- reconstruction ----

STRUCTURED = [
    ("empty", [], ""),
    ("plain", [plain("x"), plain("y")], "x;y"),
    ("if", [plain("x"), if_op(plain("c"), block(plain("a")), block(plain("b"))), plain("y")], "x;if(c){a}else{b};y"),
    ("while", [while_op(plain("c"), block(plain("x")))], "while(c){x}"),
    ("if in while", [while_op(plain("c"), block(plain("x"), if_op(plain("d"), block(plain("a")), block(plain("b"))),
                                                plain("y"))), plain("z")], "while(c){x;if(d){a}else{b};y};z"),
    ("two ifs in while", [while_op(plain("c"), block(if_op(plain("d"), block(plain("a"))),
                                                     if_op(plain("e"), block(plain("b")))))],
     "while(c){if(d){a};if(e){b}}"),
    ("nested whiles", [while_op(plain("c"), block(while_op(plain("d"), block(plain("a"))), plain("b")))],
     "while(c){while(d){a};b}"),
    ("break in if in while", [while_op(plain("c"), block(if_op(plain("d"), block(plain("a"), Op(BREAK, (), {}))),
                                                         plain("y"))), plain("z")],
     "while(c){if(d){a;op56}else{y}};z"),
    ("for", [Op(FOR, ("t", "it", block(plain("x"))), {})], "while(true){x}"),
    ("while that always breaks", [plain("x"), while_op(plain("c"), block(plain("a"), Op(BREAK, (), {}))), plain("z")],
     "x;while(c){a;op56};z"),
]


@pytest.mark.parametrize("name, ops, expected", STRUCTURED, ids=[row[0] for row in STRUCTURED])
def test_reconstruction_gives_back_equivalent_structure(name, ops, expected):
    assert shape(py_reconstruct_from_cfg(build_cfg_from_ir(ops, name))) == expected


def test_reconstructed_ops_are_ops_the_engine_compares_equal():
    c, a, b = plain("c"), plain("a"), plain("b")
    (x, rebuilt_if, y) = py_reconstruct_from_cfg(build_cfg_from_ir([plain("x"), if_op(c, block(a), block(b)), plain("y")], "f"))
    assert rebuilt_if == Op(IF, ([(c, block(a))], block(b)), {})
    assert isinstance(rebuilt_if.args[0], list)


def test_a_merged_loop_header_keeps_its_condition():
    g = build_cfg_from_ir([plain("x"), while_op(plain("c"), block(plain("a"), Op(RETURN, (), {})))], "f")
    assert g.merge_blocks() == 1
    assert shape(py_reconstruct_from_cfg(g)) == "x;while(c){a;op55}"


def test_nops_are_dropped_by_reconstruction_and_kept_by_to_ops():
    g = build_cfg_from_ir([plain("x"), Op(NOP, (), {}), plain("y")], "f")
    assert shape(py_reconstruct_from_cfg(g)) == "x;y"
    assert shape(g.to_ops()) == "x;nop;y"


def test_to_ops_walks_depth_first():
    g = build_cfg_from_ir([plain("x"), if_op(plain("c"), block(plain("a")), block(plain("b"))), plain("y")], "f")
    assert shape(g.to_ops()) == "x;a;y;b"
    loop = build_cfg_from_ir([while_op(plain("c"), block(plain("x")))], "f")
    assert shape(loop.to_ops()) == "while(c){x};x"


def test_a_replaced_op_class_is_called_and_its_failures_propagate(monkeypatch):
    g = build_cfg_from_ir([while_op(plain("c"), block(plain("x")))], "f")
    calls = []

    def recording(ident, args, kwargs):
        calls.append(ident)
        return Op(ident, args, kwargs)

    monkeypatch.setattr(_zolt, "Op", recording)
    assert shape(py_reconstruct_from_cfg(g)) == "while(c){x}"
    assert calls == [BLOCK, WHILE]
    monkeypatch.setattr(_zolt, "Op", lambda *a: "not an op")
    with pytest.raises(TypeError, match="'str' object is not an instance of 'Op'"):
        py_reconstruct_from_cfg(g)

    def failing(*a):
        raise KeyError("no")

    monkeypatch.setattr(_zolt, "Op", failing)
    with pytest.raises(KeyError):
        py_reconstruct_from_cfg(g)
    assert py_reconstruct_from_cfg(build_cfg_from_ir([plain("x")], "f"))[0].args == ("x",)


# ---- dominators and loops ----

def one_while():
    return build_cfg_from_ir([while_op(plain("c"), block(plain("x")))], "loop")


def test_dominators_of_a_built_loop():
    g = one_while()
    for b in range(5):
        assert (g.get_dominators(b), g.get_immediate_dominator(b), g.get_dominated(b)) == ([], None, [])
    assert g.detect_loops() == []
    assert g.compute_dominators() is None
    assert g.get_dominators(0) == [0] and g.get_immediate_dominator(0) is None
    assert set(g.get_dominators(3)) == {0, 2, 3}
    assert set(g.get_dominators(1)) == {0, 1, 2, 4}
    assert [g.get_immediate_dominator(b) for b in (2, 3, 4, 1)] == [0, 2, 2, 4]
    assert set(g.get_dominated(2)) == {3, 4}
    assert [(h, sorted(body)) for h, body in g.detect_loops()] == [(2, [2, 3])]
    assert (g.get_dominators(77), g.get_immediate_dominator(77), g.get_dominated(77)) == ([], None, [])


def test_dominators_after_a_pass_describe_the_new_graph():
    g = one_while()
    g.compute_dominators()
    g.remove_empty_blocks()
    g.compute_dominators()
    assert set(g.get_dominated(2)) == {1, 3}


def test_unreachable_merge_keeps_all_ids_as_dominators():
    g = build_cfg_from_ir([if_op(plain("c"), block(Op(RETURN, (), {})), block(Op(RETURN, (), {})))], "f")
    assert g.get_unreachable_blocks() == [4]
    g.compute_dominators()
    assert set(g.get_dominators(4)) == {0, 1, 2, 3, 4}


def test_continue_and_end_of_body_give_two_loops():
    body = block(if_op(plain("d"), block(Op(CONTINUE, (), {}))), plain("y"))
    g = build_cfg_from_ir([while_op(plain("c"), body)], "f")
    g.compute_dominators()
    assert [h for h, _ in g.detect_loops()] == [2, 2]


@pytest.mark.parametrize("bad, error", [
    (-1, OverflowError), (2 ** 64, OverflowError), ("1", TypeError), (1.0, TypeError), (None, TypeError)])
def test_block_id_must_be_an_unsigned_64_bit_int(bad, error):
    g = one_while()
    for method in (g.get_dominators, g.get_immediate_dominator, g.get_dominated):
        with pytest.raises(error) as raised:
            method(bad)
        if error is TypeError:
            assert str(raised.value).startswith("argument 'block_id': ")
        else:
            assert str(raised.value) == "out of range integral type conversion attempted"
    assert g.get_dominators(2 ** 64 - 1) == []


# ---- passes ----

def test_passes_that_find_nothing():
    g = build_cfg_from_ir([plain("x")], "f")
    assert [g.eliminate_dead_code(), g.merge_blocks(), g.remove_empty_blocks(), g.eliminate_constant_branches()] == [0] * 4
    assert g.optimize() == (0, 0, 0, 0)
    assert g.remove_unreachable_blocks() is None
    assert (g.num_blocks, g.num_edges) == (2, 1)


def test_optimize_on_a_built_loop():
    g = one_while()
    assert g.optimize() == (0, 0, 1, 0)
    assert g.num_edges == 4
    assert (2, 1, "conditional_false") in edges(g)


def test_optimize_folds_an_if_with_empty_arms():
    g = build_cfg_from_ir([plain("x"), if_op(plain("c"), 5, None), plain("y")], "f")
    assert g.optimize() == (0, 1, 2, 1)
    assert shape(g.to_ops()) == "x;y"
    assert edges(g) == [(0, 1, "fallthrough")]


def test_dead_exit_block():
    g = build_cfg_from_ir([Op(BREAK, (), {})], "f")
    assert g.eliminate_dead_code() == 1
    assert g.num_blocks == 1
    assert "Exit: Some(None)" in str(g)
    assert "lightcoral" not in g.to_dot()


# ---- text forms ----

def test_empty_graph_text_repr_and_dot():
    g = build_cfg_from_ir([], "f")
    assert str(g) == ('CFG: f\nEntry: Some(Some("entry"))\nExit: Some(Some("exit"))\nBlocks: 2\n\n'
                      "entry:\n  -> exit (fallthrough)\n\nexit:\n\n")
    assert repr(g) == "<CFG f blocks=2 edges=1>"
    assert g.to_dot() == ('digraph "f" {\n  node [shape=box, fontname="monospace"];\n  rankdir=TB;\n\n'
                          '  0 [label="entry\\l", style=filled, fillcolor=lightgreen];\n'
                          '  1 [label="exit\\l", style=filled, fillcolor=lightcoral];\n\n'
                          '  0 -> 1 [label="fallthrough"];\n}')


def test_instruction_text_shows_addresses_and_fields():
    x = Op(CALL, ("x",), {}, 4, 8)
    g = build_cfg_from_ir([x], "f")
    line = str(g).split("\n")[6]
    assert line == (f"  0: Op {{ ident: 63, args: Py({id(x.args):#x}), kwargs: Py({id(x.kwargs):#x}), "
                    "tail: false, start_byte: 4, end_byte: 8 }")


@pytest.mark.parametrize("count, more", [(5, None), (6, 1), (8, 3)])
def test_dot_labels_show_five_instructions(count, more):
    g = build_cfg_from_ir([plain("p") for _ in range(count)], "f")
    entry_line = g.to_dot().split("\n")[4]
    assert entry_line.count("...\\l") == 5
    assert ("more)" in entry_line) == (more is not None)
    if more:
        assert f"... ({more} more)\\l" in entry_line


def test_dot_escapes_a_hostile_graph_name():
    g = build_cfg_from_ir([], 'x" image="secret.png')
    assert g.to_dot().startswith('digraph "x\\" image=\\"secret.png" {\n')


def run_visualize(tmp_path, path_text):
    """visualize writes to file descriptor 1, so it runs in a child process."""
    code = (
        "from morvel._zolt import cfg\n"
        "import sys\n"
        "g = cfg.build_cfg_from_ir([], 'f')\n"
        "try:\n"
        f"    g.visualize({path_text!r})\n"
        "except OSError as e:\n"
        "    sys.stderr.write(type(e).__name__)\n"
    )
    return subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ}, timeout=60)


@pytest.mark.parametrize("path, picture", [("cfg.dot", "cfg.png"), ("graph.txt", "graph.txt"),
                                           ("a.dot.dot", "a.png.png")])
def test_visualize_writes_the_file_and_prints_the_hint(tmp_path, path, picture):
    done = run_visualize(tmp_path, path)
    assert done.stdout == f"CFG exported to {path}\nVisualize with: dot -Tpng {path} -o {picture}\n"
    assert (tmp_path / path).read_text() == build_cfg_from_ir([], "f").to_dot()
    assert sorted(p.name for p in tmp_path.iterdir()) == [path]


def test_visualize_replaces_an_existing_file(tmp_path):
    (tmp_path / "g.dot").write_text("x" * 10000)
    run_visualize(tmp_path, "g.dot")
    assert (tmp_path / "g.dot").read_text().endswith("}")
    assert len((tmp_path / "g.dot").read_text()) < 10000


def test_visualize_into_a_missing_directory(tmp_path):
    done = run_visualize(tmp_path, "nowhere/g.dot")
    assert (done.stdout, done.stderr) == ("", "FileNotFoundError")
    g = build_cfg_from_ir([], "f")
    with pytest.raises(FileNotFoundError) as raised:
        g.visualize(str(tmp_path / "nowhere" / "g.dot"))
    assert raised.value.filename == str(tmp_path / "nowhere" / "g.dot")
    with pytest.raises(TypeError, match="output_file"):
        g.visualize(5)


# ---- argument errors and borrows ----

ARGUMENT_ERRORS = [
    (lambda: build_cfg_from_ir((), "f"), TypeError, "argument 'ops'"),
    (lambda: build_cfg_from_ir(None, 5), TypeError, "argument 'ops'"),
    (lambda: build_cfg_from_ir([], 5), TypeError, "argument 'name'"),
    (lambda: build_cfg_from_ir([]), TypeError, "name"),
    (lambda: py_reconstruct_from_cfg([]), TypeError, "argument 'cfg'"),
    (lambda: py_reconstruct_from_cfg(cfg=None), TypeError, "argument 'cfg'"),
]


@pytest.mark.parametrize("call, error, text", ARGUMENT_ERRORS)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


MUTATING = ["remove_unreachable_blocks", "compute_dominators", "eliminate_dead_code", "merge_blocks",
            "remove_empty_blocks", "eliminate_constant_branches", "optimize"]
READING = {
    "name": lambda g: g.name, "num_blocks": lambda g: g.num_blocks, "num_edges": lambda g: g.num_edges,
    "str": str, "repr": repr, "to_dot": lambda g: g.to_dot(), "to_ops": lambda g: g.to_ops(),
    "get_reachable_blocks": lambda g: g.get_reachable_blocks(),
    "get_unreachable_blocks": lambda g: g.get_unreachable_blocks(), "detect_loops": lambda g: g.detect_loops(),
    "get_dominators": lambda g: g.get_dominators(0), "get_immediate_dominator": lambda g: g.get_immediate_dominator(0),
    "get_dominated": lambda g: g.get_dominated(0), "py_reconstruct_from_cfg": py_reconstruct_from_cfg,
}


def test_a_mutating_call_inside_a_reconstruction_is_refused(monkeypatch):
    g = one_while()
    refused, read = [], []

    def meddling(ident, args, kwargs):
        for name in MUTATING:
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                getattr(g, name)()
            refused.append(name)
        for name, reader in READING.items():
            if name != "py_reconstruct_from_cfg":
                reader(g)  # a shared borrow beside the reconstruction's
                read.append(name)
        return Op(ident, args, kwargs)

    monkeypatch.setattr(_zolt, "Op", meddling)
    py_reconstruct_from_cfg(g)
    assert refused[:len(MUTATING)] == MUTATING
    assert read[:len(READING) - 1] == [name for name in READING if name != "py_reconstruct_from_cfg"]
    monkeypatch.undo()
    assert g.optimize() == (0, 0, 1, 0), "the refused calls changed nothing"


def test_reading_while_a_pass_runs_is_refused():
    """A pass dropping the last reference to an operand runs its __del__ under the pass's borrow."""
    results = {}

    class Spy:
        def __del__(self):
            for name, reader in READING.items():
                try:
                    reader(graph)
                    results[name] = "read"
                except RuntimeError as error:
                    results[name] = str(error)

    graph = build_cfg_from_ir([if_op(plain("c"), block(Op(RETURN, (), {})), block(Op(RETURN, (), {}))),
                               Op(CALL, (Spy(),), {})], "f")
    gc.collect()
    assert graph.eliminate_dead_code() == 1
    assert results == {name: "Already mutably borrowed" for name in READING}
    assert graph.num_blocks == 4


def test_a_graph_holds_its_operands_until_it_goes():
    operands = ("held",)
    before = sys.getrefcount(operands)
    g = build_cfg_from_ir([Op(CALL, operands, {}), while_op(Op(CALL, operands, {}), block())], "f")
    gc.collect()
    assert sys.getrefcount(operands) > before
    g.optimize()
    g.compute_dominators()
    del g
    gc.collect()
    assert sys.getrefcount(operands) == before


# ---- malformed input ----

def test_misshapen_structured_ops_are_skipped():
    cases = [Op(IF, "junk", {}), Op(IF, ((5,),), {}), Op(IF, (((plain("c"),),),), {}), Op(WHILE, (), {}),
             Op(WHILE, None, {}), Op(FOR, (1, 2), {}), Op(MATCH, ("s", "cases"), {}), Op(MATCH, ("s", (1, (2,))), {}),
             Op(BLOCK, 7, {}), Op(BLOCK, (1, "a", None), {}), Op(RETURN, None, {})]
    for op in cases:
        g = build_cfg_from_ir([op, plain("tail")], "f")
        assert g.num_blocks >= 1
        str(g), g.to_dot(), g.to_ops(), py_reconstruct_from_cfg(g)
    g = build_cfg_from_ir([Op(IF, "junk", {})], "f")
    assert edges(g)[:2] == [(0, 2, "conditional_true"), (0, 3, "conditional_false")]


def test_deep_nesting_raises_recursion_error():
    body = plain("x")
    for _ in range(5000):
        body = block(body)
    with pytest.raises(RecursionError):
        build_cfg_from_ir([body], "deep")
    fine = plain("x")
    # Deep, yet within what a sanitizer build's larger frames leave room for.
    for _ in range(300):
        fine = if_op(plain("c"), block(fine))
    g = build_cfg_from_ir([fine], "ok")
    assert g.num_blocks == 2 + 3 * 300


def random_operand(rng, depth):
    roll = rng.randrange(12 if depth > 0 else 5)
    if roll == 0:
        return None
    if roll == 1:
        return rng.choice([0, -1, 2 ** 70, "s", b"b", 1.5, [], {}, frozenset(), object()])
    if roll == 2:
        return plain("p")
    if roll == 3:
        return Op(rng.choice([IF, WHILE, FOR, MATCH, BLOCK, RETURN, BREAK, CONTINUE, NOP, -5, 2 ** 31 - 1]), (), {})
    if roll == 4:
        return ()
    if roll < 8:
        return tuple(random_operand(rng, depth - 1) for _ in range(rng.randrange(4)))
    if roll == 8:
        return [random_operand(rng, depth - 1) for _ in range(rng.randrange(3))]
    ident = rng.choice([IF, WHILE, FOR, MATCH, BLOCK, RETURN, BREAK, CONTINUE, NOP, CALL])
    return SubOp(ident, random_operand(rng, depth - 1), rng.choice([{}, None, {"k": 1}])) if roll == 9 else \
        Op(ident, random_operand(rng, depth - 1), {})


def test_random_operation_trees_never_crash():
    rng = random.Random(1616)
    for _ in range(2500):
        ops = [random_operand(rng, 5) for _ in range(rng.randrange(6))]
        g = build_cfg_from_ir(ops, "fuzz")
        for step in rng.sample(["compute_dominators", "merge_blocks", "remove_empty_blocks", "optimize",
                                "eliminate_constant_branches", "eliminate_dead_code", "remove_unreachable_blocks"], 3):
            getattr(g, step)()
            assert isinstance(py_reconstruct_from_cfg(g), list)
            assert all(isinstance(op, Op) for op in g.to_ops())
            g.detect_loops()
            assert str(g).startswith("CFG: fuzz\n") and g.to_dot().endswith("}")
            for b in g.get_reachable_blocks():
                g.get_dominators(b)
