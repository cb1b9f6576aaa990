"""IRNode: the read-only view of IR nodes that the pipeline hands out, its attributes per kind,
its repr and compact JSON text, identity semantics, and the pipeline methods that make it."""

import pickle

import pytest

from morvel._zolt import IRNode, Pipeline, process_input


@pytest.fixture
def pipeline():
    return Pipeline()


def only(pipeline, source, semantic=False):
    (node,) = pipeline.parse_to_ir(source, semantic)
    return node


# source, kind, value, name, repr
LEAVES = [
    ("42", "Int", 42, None, "IRNode(42)"),
    ("18446744073709551616", "BigInt", 2**64, None, "IRNode(18446744073709551616)"),
    ("1.0", "Float", 1.0, None, "IRNode(1)"),
    ("2.5", "Float", 2.5, None, "IRNode(2.5)"),
    ('"tab\\there"', "String", "tab\there", None, 'IRNode("tab\\there")'),
    ('"it\'s \\"q\\"\\n"', "String", 'it\'s "q"\n', None, 'IRNode("it\'s \\"q\\"\\n")'),
    ("1.5d", "Decimal", "1.5", None, "IRNode(Decimal)"),
    ("2j", "Imaginary", "2", None, "IRNode(Imaginary)"),
    ('b"ab"', "Bytes", None, None, "IRNode(Bytes)"),
    ("True", "Bool", True, None, "IRNode(true)"),
    ("False", "Bool", False, None, "IRNode(false)"),
    ("None", "None", None, None, "IRNode(None)"),
    ("total", "Ref", None, "total", "IRNode(ref=total)"),
]


@pytest.mark.parametrize("source, kind, value, name, text", LEAVES)
def test_leaves_expose_their_kind_value_and_name(pipeline, source, kind, value, name, text):
    node = only(pipeline, source)
    assert node.kind == kind
    assert node.value == value and type(node.value) is type(value)
    assert node.name == name
    assert repr(node) == text
    assert node.opcode is None
    assert node.args == [] and node.kwargs == {}
    assert node.tail is False


def test_positions_come_from_op_call_and_ref_nodes_only(pipeline):
    (statement,) = pipeline.parse_to_ir("y = x + 10", False)
    target_tuple, added, _ = statement.args
    assert (statement.start_byte, statement.end_byte) == (0, 10)
    assert (added.kind, added.opcode, added.start_byte, added.end_byte) == ("Op", "Add", 4, 10)
    x, ten = added.args
    assert (x.name, x.start_byte, x.end_byte) == ("x", 4, 5)
    assert (ten.value, ten.start_byte, ten.end_byte) == (10, -1, -1)
    assert repr(target_tuple) == "IRNode(Tuple, 1 items)"
    assert (target_tuple.start_byte, target_tuple.end_byte) == (-1, -1)


def test_a_call_lists_its_callee_first_and_its_keywords_as_nodes(pipeline):
    node = only(pipeline, "f(a, b=2)")
    assert (node.kind, node.opcode, node.tail) == ("Call", None, False)
    assert repr(node) == "IRNode(Call, 1 args)"
    assert [repr(child) for child in node.args] == ["IRNode(ref=f)", "IRNode(ref=a)"]
    assert list(node.kwargs) == ["b"]
    assert isinstance(node.kwargs["b"], IRNode) and node.kwargs["b"].value == 2
    assert (node.start_byte, node.end_byte) == (0, 9)


def test_slices_and_zero_operand_ops_show_their_parts(pipeline):
    get_item = only(pipeline, "xs[1:2]")
    assert repr(get_item) == "IRNode(GetItem, 2 args)"
    slice_node = get_item.args[1]
    assert repr(slice_node) == "IRNode(Slice)"
    assert [child.kind for child in slice_node.args] == ["Int", "Int", "None"]
    assert [child.value for child in slice_node.args] == [1, 2, None]


def test_children_are_new_objects_on_every_read(pipeline):
    node = only(pipeline, "1 + 2")
    first, second = node.args, node.args
    assert first is not second
    assert first[0] is not second[0]
    assert first[0] != second[0], "nodes compare by identity, not by content"
    assert repr(first[0]) == repr(second[0])


def test_str_is_the_indented_compact_json(pipeline):
    node = only(pipeline, "y = x + 10")
    assert str(node) == node.to_json()
    assert node.to_json() == "\n".join([
        "{",
        '  "args": [',
        "    [",
        "      {",
        '        "ref": "y"',
        "      }",
        "    ],",
        "    {",
        '      "args": [',
        "        {",
        '          "ref": "x"',
        "        },",
        "        10",
        "      ],",
        '      "kwargs": {},',
        '      "op": "Add",',
        '      "pos": [',
        "        4,",
        "        10",
        "      ]",
        "    },",
        "    false",
        "  ],",
        '  "kwargs": {},',
        '  "op": "SetLocals",',
        '  "pos": [',
        "    0,",
        "    10",
        "  ]",
        "}",
    ])


@pytest.mark.parametrize("source, text", [
    ("7", "7"),
    ("2.0", "2.0"),
    ("None", "null"),
    ('"_"', '"_"'),
    ('b"\\x00\\n"', '{\n  "bytes": "000a"\n}'),
    ("f(z=1, a=2)", '{\n  "args": [],\n  "call": {\n    "ref": "f"\n  },\n  "kwargs": {\n    "a": 2,\n'
                    '    "z": 1\n  },\n  "pos": [\n    0,\n    11\n  ]\n}'),
])
def test_compact_json_of_small_trees(pipeline, source, text):
    assert only(pipeline, source).to_json() == text


def test_equality_and_hash_are_by_identity(pipeline):
    a = only(pipeline, "1")
    b = only(pipeline, "1")
    assert a == a and a != b
    assert hash(a) == hash(a)
    assert len({a, b, a}) == 2


def test_the_class_cannot_be_called_subclassed_or_changed(pipeline):
    with pytest.raises(TypeError):
        IRNode()
    with pytest.raises(TypeError):
        type("Sub", (IRNode,), {})
    node = only(pipeline, "1")
    with pytest.raises(AttributeError):
        node.kind = "Float"
    with pytest.raises(AttributeError):
        node.extra = 1
    with pytest.raises(TypeError):
        pickle.dumps(node)
    assert IRNode.__module__ == "builtins", "the class declares no module of its own"
    assert IRNode.__doc__.startswith("Read-only wrapper around IR for Python inspection.")
    assert IRNode.to_json.__text_signature__ == "($self)"


def test_parse_to_ir_gives_one_node_per_statement_before_the_passes(pipeline):
    nodes = pipeline.parse_to_ir("x = 2 * 3\nx + 1", semantic=False)
    assert [repr(node) for node in nodes] == ["IRNode(SetLocals, 3 args)", "IRNode(Add, 2 args)"]
    assert repr(nodes[0].args[1]) == "IRNode(Mul, 2 args)", "no folding without the passes"


def test_parse_to_ir_with_the_passes_folds_constants_when_optimising(pipeline):
    assert repr(pipeline.parse_to_ir("x = 2 * 3")[0].args[1]) == "IRNode(6)"
    assert repr(pipeline.parse_to_ir('"a" + "b"', True)[0]) == 'IRNode("ab")'
    pipeline.set_optimize_enabled(False)
    assert repr(pipeline.parse_to_ir("x = 2 * 3", True)[0].args[1]) == "IRNode(Mul, 2 args)"


def test_parse_to_ir_of_an_empty_program_is_an_empty_list(pipeline):
    assert pipeline.parse_to_ir("", False) == []
    assert pipeline.parse_to_ir("# only a comment\n") == []


@pytest.mark.parametrize("args, error", [
    (("1 +",), RuntimeError),
    ((b"1",), TypeError),
    (("1", 1), TypeError),
    (("1", None), TypeError),
])
def test_parse_to_ir_refuses_bad_input(pipeline, args, error):
    with pytest.raises(error):
        pipeline.parse_to_ir(*args)


def test_prepared_ir_nodes_are_fresh_copies_of_the_prepared_program(pipeline):
    with pytest.raises(RuntimeError, match=r"^No prepared IR$"):
        pipeline.get_prepared_ir_nodes()
    pipeline.prepare("y = 3 * 4\ny")
    first = pipeline.get_prepared_ir_nodes()
    second = pipeline.get_prepared_ir_nodes()
    assert [repr(node) for node in first] == ["IRNode(SetLocals, 3 args)", "IRNode(ref=y)"]
    assert repr(first[0].args[1]) == "IRNode(12)", "the prepared program has been through the passes"
    assert all(a is not b for a, b in zip(first, second))
    assert [a.to_json() for a in first] == [b.to_json() for b in second]
    assert pipeline.execute_prepared() == 12, "inspecting leaves the prepared program in place"
    pipeline.reset()
    with pytest.raises(RuntimeError, match=r"^No prepared IR$"):
        pipeline.get_prepared_ir_nodes()


def test_process_input_level_one_gives_the_ir_before_any_pass():
    nodes = process_input(None, "x = 1", 1)
    assert isinstance(nodes, list) and len(nodes) == 1
    assert repr(nodes[0]) == "IRNode(SetLocals, 3 args)"
    (added,) = process_input(None, "2 * 3", 1)
    assert repr(added) == "IRNode(Mul, 2 args)"
    assert process_input(None, "a\nb\nc", 1)[2].name == "c"
    with pytest.raises(SyntaxError):
        process_input(None, "1 +", 1)


NESTED_KINDS = '''m = match v {
  0 => { 1 }
  "a" | "b" => { 2 }
  Light.Red => { 3 }
  Point{x, y} => { x }
  (first, *others) => { first }
  w => { w }
  _ => { 0 }
}
part = items[1:3]
plus = items.[+ 1]
'''


def nodes_by_kind(pipeline, source):
    found, stack = {}, list(pipeline.parse_to_ir(source, False))
    while stack:
        node = stack.pop()
        found.setdefault(node.kind, []).append(node)
        stack.extend(node.args)
        stack.extend(node.kwargs.values())
    return found


# kind, repr, what args holds (kinds of the children), name
NESTED = [
    ("PatternLiteral", "IRNode(PatternLiteral)", ["Int"], None),
    ("PatternVar", "IRNode(PatternVar)", [], "w"),
    ("PatternWildcard", "IRNode(PatternWildcard)", [], None),
    ("PatternOr", "IRNode(PatternOr)", ["PatternLiteral", "PatternLiteral"], None),
    ("PatternStruct", "IRNode(PatternStruct)", [], None),
    ("PatternEnum", "IRNode(PatternEnum)", [], None),
    ("Slice", "IRNode(Slice)", ["Int", "Int", "None"], None),
    # A broadcast's parts are not children.
    ("Broadcast", "IRNode(Broadcast)", [], None),
]


@pytest.mark.parametrize("kind, text, child_kinds, name", NESTED)
def test_nested_kinds_show_their_kind_and_children(pipeline, kind, text, child_kinds, name):
    found = nodes_by_kind(pipeline, NESTED_KINDS)
    candidates = found[kind]
    if name is not None:
        candidates = [node for node in candidates if node.name == name]
    node = next(node for node in candidates if [child.kind for child in node.args] == child_kinds)
    assert repr(node) == text
    assert node.value is None and node.opcode is None and node.tail is False
    assert (node.start_byte, node.end_byte) == (-1, -1)
    assert str(node) == node.to_json()
