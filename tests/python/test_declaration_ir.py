"""Declarations as Python sees their IR: struct, trait, union and enum declarations as the node
objects of TreeSitterParser.parse and through the IR JSON forms, their conversion errors as
ValueError with the converter's text, and programs holding them refused by the compilers, by
the construct's name, while the types cannot be built yet."""

import pytest

from morvel import nodes
from morvel._zolt import Pipeline, Ref, TreeSitterParser, ir_from_json, ir_to_json, ir_to_json_pretty
from morvel.semantic.opcode import OpCode


def only(source):
    (node,) = TreeSitterParser().parse(source, 1)
    return node


def test_struct_declaration_as_node_objects():
    source = "struct P extends(B) {\n  x\n  y = -1\n  @static make(a) => { a }\n  @abstract area(self)\n}"
    node = only(source)
    assert type(node) is nodes.Op and node.ident == OpCode.OP_STRUCT
    assert (node.start_byte, node.end_byte) == (0, len(source))
    name, fields, implements, extends, methods = node.args
    assert (name, implements, extends) == ("P", [], ["B"])
    assert type(fields) is tuple and type(methods) is list
    x_entry, (y_name, y_has_default, y_default) = fields
    assert x_entry == ("x", False, None)
    # A default that is an expression stays one: the negation of 1, neither a literal nor None.
    assert (y_name, y_has_default, y_default.ident, y_default.args) == ("y", True, OpCode.NEG, (1,))
    (make_name, make, make_static), area = methods
    assert (make_name, make_static, area) == ("make", True, ("area", None, False))
    assert make.ident == OpCode.OP_LAMBDA
    params, body = make.args
    assert params == ("a",) and type(params) is tuple
    assert body.ident == OpCode.OP_BLOCK and body.args == (Ref("a"),)
    # The method's lambda spans the method, its decorator included.
    start = source.index("@static")
    assert (make.start_byte, make.end_byte) == (start, source.index("}", start) + 1)


def test_trait_union_and_enum_declarations_as_node_objects():
    trait = only("trait T extends(A) { n = 0\n describe(self) => { 1 } }")
    assert trait.ident == OpCode.TRAIT_DEF
    name, extends, fields, ((method_name, describe, is_static),) = trait.args
    assert (name, extends, fields, method_name, is_static) == ("T", ["A"], (("n", True, 0),), "describe", False)
    # A trait method's parameters are a list and its lambda stands nowhere.
    assert describe.args[0] == ["self"] and (describe.start_byte, describe.end_byte) == (0, 0)

    union = only("union Option[T] { Some(v: List[ T ]); Empty }")
    assert union.ident == OpCode.UNION_DEF
    assert union.args == ("Option", ["T"], [("Some", [("v", "List[ T ]")]), ("Empty", [])])

    enum = only("enum Color { Red; Green }")
    assert enum.ident == OpCode.ENUM_DEF and enum.args == ("Color", ("Red", "Green"))


DECLARATIONS = [
    "struct P implements(Show) extends(Base) {\n  x\n  y = -1\n  op +(a, b) => { a }\n  @abstract area(self)\n}",
    "trait Show extends(Base) { label = \"?\"\n @static make(*args) => { args } }",
    "union Tree[T] { Leaf(value: T); Node(left: Tree[T], right: Tree[T]); Empty }",
    "enum Color { Red; Green; Blue }",
]


@pytest.mark.parametrize("source", DECLARATIONS)
@pytest.mark.parametrize("writer", [ir_to_json, ir_to_json_pretty])
def test_declarations_round_trip_through_json(source, writer):
    tree = TreeSitterParser().parse(source, 1)
    text = writer(tree)
    back = ir_from_json(text)
    assert back == tree
    assert writer(back) == text


@pytest.mark.parametrize(
    "source, message",
    [
        ("struct S { x = 1; y }", "non-default field 'y' follows default field"),
        ("struct S { op ~(a, b) => {} }", "invalid operator '~' with 2 param(s)"),
        ("struct S { @static make(self) => {} }", "@static method 'make' must not have 'self' parameter"),
        ("trait T { area(self) }", "trait method 'area' has no body (add @abstract or => {...})"),
        ("union U { A(x, x) }", "union 'U' variant 'A': duplicate field 'x'"),
        ("enum E { A; A }", "enum 'E': duplicate variant 'A'"),
    ],
)
def test_conversion_errors_are_value_errors(source, message):
    with pytest.raises(ValueError) as info:
        TreeSitterParser().parse(source, 1)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "source, expected",
    [
        ("struct P { x }\nP(7).x", 7),
        ("trait T { f(self) => { 2 } }\nstruct S implements(T) { }\nS().f()", 2),
        ("enum E { A; B }\nE.A == E.A", True),
        ("union U { A(v: int); B }\nmatch U.A(5) { U.A{v} => { v } _ => { 0 } }", 5),
    ],
)
def test_programs_with_declarations_run(source, expected):
    assert Pipeline().execute(source) == expected


def test_an_enum_variant_returned_by_a_run_arrives_as_its_variant_object():
    variant = Pipeline().execute("enum Colour { Red; Green }\nColour.Green")
    assert type(variant).__name__ == "MorvelEnumVariant"
    assert (variant.enum_name, variant.variant_name, str(variant)) == ("Colour", "Green", "Colour.Green")
