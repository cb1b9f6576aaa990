"""The JSON module functions: how Python node objects become IR (seen through the texts they
write), the default and compact forms in both layouts, the reader's errors, round trips, and
the functions' registration."""

import decimal
import inspect

import pytest

from morvel import _zolt
from morvel.nodes import Broadcast
from morvel._zolt import (
    Call,
    Identifier,
    Lvalue,
    Op,
    PatternEnum,
    PatternLiteral,
    PatternOr,
    PatternStruct,
    PatternTuple,
    PatternVar,
    PatternWildcard,
    Pipeline,
    Ref,
    TreeSitterParser,
    ir_from_json,
    ir_to_json,
    ir_to_json_compact,
    ir_to_json_compact_pretty,
    ir_to_json_pretty,
)


class Plain:
    """An object with the given attributes and nothing else."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)

    def __repr__(self):
        return "Plain()"


class MyIdentifier(Plain):
    pass


class FakeRef(Plain):
    pass


class BroadcastLike(Plain):
    pass


class Raising:
    ident = 1

    @property
    def args(self):
        raise KeyError("no args here")


ADD_OF_ONE_AND_X = '{"Op":{"opcode":"Add","args":[{"Int":1},{"Ref":["x",4,5]}],"kwargs":{},"tail":false,"start_byte":0,"end_byte":5}}'

# Python object, default form (minified)
CONVERSIONS = [
    (True, '{"Bool":true}'),
    (1, '{"Int":1}'),
    (-(2**63), '{"Int":-9223372036854775808}'),
    (2**63, '{"BigInt":"9223372036854775808"}'),
    (-(2**63) - 1, '{"BigInt":"-9223372036854775809"}'),
    (2**70, '{"BigInt":"1180591620717411303424"}'),
    (10**500, '{"BigInt":"1' + "0" * 500 + '"}'),
    (1.5, '{"Float":1.5}'),
    (1e16, '{"Float":1e+16}'),
    (float("nan"), '{"Float":null}'),
    ("a\tb\x01é", '{"String":"a\\tb\\u0001é"}'),
    (b"\x00\xff", '{"Bytes":[0,255]}'),
    (None, '"None"'),
    ((1, "a", None), '{"Tuple":[{"Int":1},{"String":"a"},"None"]}'),
    ([b"x"], '{"List":[{"Bytes":[120]}]}'),
    ([], '{"List":[]}'),
    (slice(1, None, 2), '{"Slice":{"start":{"Int":1},"stop":"None","step":{"Int":2}}}'),
    (Op(1, (1, Ref("x", 4, 5)), {}, 0, 5), ADD_OF_ONE_AND_X),
    (
        Plain(ident=1, args=(1, 2), kwargs=None, tail=1, start_byte=None, end_byte=7),
        '{"Op":{"opcode":"Add","args":[{"Int":1},{"Int":2}],"kwargs":{},"tail":false,"start_byte":0,"end_byte":7}}',
    ),
    (
        Plain(ident=72, args=[], kwargs={"b": 1, "a": True}, tail=True, start_byte=-4, end_byte=2**64),
        '{"Op":{"opcode":"UnionDef","args":[],"kwargs":{"b":{"Int":1},"a":{"Bool":true}},"tail":true,"start_byte":0,"end_byte":0}}',
    ),
    (Plain(ident=True, args="not a sequence", kwargs=[1], tail=False),
     '{"Op":{"opcode":"Add","args":[],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}}'),
    (MyIdentifier(name="x"), '{"Identifier":"x"}'),
    (FakeRef(ident="x", start_byte=None, end_byte=5), '{"Ref":["x",-1,5]}'),
    (Ref("y"), '{"Ref":["y",-1,-1]}'),
    # The engine's Identifier keeps its name in `value`.
    (Identifier("x"), '{"Identifier":"x"}'),
    # Every object that reading JSON makes is taken back: complex magnitudes, decimals, sets,
    # dicts, patterns and broadcasts.
    (2.5j, '{"Imaginary":"2.5"}'),
    (-1j, '{"Imaginary":"-1.0"}'),
    (complex(0, float("inf")), '{"Imaginary":"inf"}'),
    (decimal.Decimal("1.10"), '{"Decimal":"1.10"}'),
    (decimal.Decimal("-Infinity"), '{"Decimal":"-Infinity"}'),
    ({1, 2}, '{"Set":[{"Int":1},{"Int":2}]}'),
    (frozenset(), '{"Set":[]}'),
    ({"b": 1, 2: [None]}, '{"Dict":[[{"String":"b"},{"Int":1}],[{"Int":2},{"List":["None"]}]]}'),
    ({}, '{"Dict":[]}'),
    (PatternWildcard(), '"PatternWildcard"'),
    (PatternLiteral(-3), '{"PatternLiteral":{"Int":-3}}'),
    (PatternVar("v"), '{"PatternVar":"v"}'),
    (PatternOr((PatternLiteral(1), PatternVar("y"))), '{"PatternOr":[{"PatternLiteral":{"Int":1}},{"PatternVar":"y"}]}'),
    (PatternTuple([PatternWildcard()]), '{"PatternTuple":["PatternWildcard"]}'),
    (PatternStruct("P", ["x", "y"], "V"), '{"PatternStruct":{"name":"P","variant":"V","fields":["x","y"]}}'),
    (PatternStruct("P"), '{"PatternStruct":{"name":"P","variant":null,"fields":[]}}'),
    (PatternEnum("E", "A"), '{"PatternEnum":{"enum_name":"E","variant_name":"A"}}'),
    (Broadcast(Ref("xs"), "+", 1, False),
     '{"Broadcast":{"target":{"Ref":["xs",-1,-1]},"operator":{"String":"+"},"operand":{"Int":1},"broadcast_type":"Binary"}}'),
    (Broadcast(None, ">", None, True),
     '{"Broadcast":{"target":null,"operator":{"String":">"},"operand":null,"broadcast_type":"If"}}'),
    (Broadcast([1], "-", None, False, "Unary"),
     '{"Broadcast":{"target":{"List":[{"Int":1}]},"operator":{"String":"-"},"operand":null,"broadcast_type":"Unary"}}'),
    # A broadcast-like object of another class, without a kind: is_if decides.
    (BroadcastLike(target=1, operator="+", operand=None, is_if=True),
     '{"Broadcast":{"target":{"Int":1},"operator":{"String":"+"},"operand":null,"broadcast_type":"If"}}'),
]


@pytest.mark.parametrize("obj, text", CONVERSIONS)
def test_objects_become_the_expected_nodes(obj, text):
    assert ir_to_json(obj) == text


# Python object, exception type, message
REFUSALS = [
    # An imaginary node is a magnitude alone: a complex number with a real part has none.
    (1 + 2j, ValueError, "Cannot convert Python object to IR: (1+2j)"),
    (complex(float("nan"), 1), ValueError, "Cannot convert Python object to IR: (nan+1j)"),
    ({"a": 1 + 2j}, ValueError, "Cannot convert Python object to IR: (1+2j)"),
    ({1 + 2j}, ValueError, "Cannot convert Python object to IR: (1+2j)"),
    (Plain(ident=73), ValueError, "Cannot convert Python object to IR: Plain()"),
    (Plain(ident="Add"), ValueError, "Cannot convert Python object to IR: Plain()"),
    (Plain(ident=0, name="x"), ValueError, "Cannot convert Python object to IR: Plain()"),
    (MyIdentifier(), ValueError, "Cannot convert Python object to IR: Plain()"),
    # A left-value names an assignment target: there is no IR node of its own.
    (Lvalue("x"), ValueError, "Cannot convert Python object to IR: x"),
    (Call("f", (), {}), ValueError, "Cannot convert Python object to IR: "),
    ([1, {"k": Plain(ident=0)}], ValueError, "Cannot convert Python object to IR: Plain()"),
    (PatternOr(5), TypeError, "PatternOr patterns must be a tuple or a list, not 'int'"),
    (PatternTuple(None), TypeError, "PatternTuple patterns must be a tuple or a list, not 'NoneType'"),
    (PatternStruct("P", "xy"), TypeError, "PatternStruct fields must be a list of names, not 'str'"),
    (PatternStruct("P", ["x", 1]), TypeError, "'int' object is not an instance of 'str'"),
    (PatternLiteral(1 + 2j), ValueError, "Cannot convert Python object to IR: (1+2j)"),
    (Broadcast(1, "+", 1, False, "Sideways"), ValueError, "unknown broadcast type: Sideways"),
    (Broadcast(1, "+", 1, False, 3), TypeError, "'int' object is not an instance of 'str'"),
    (Broadcast(1, 1 + 2j, 1, False), ValueError, "Cannot convert Python object to IR: (1+2j)"),
    (MyIdentifier(name=5), TypeError, "'int' object is not an instance of 'str'"),
    (FakeRef(ident=b"x"), TypeError, "'bytes' object is not an instance of 'str'"),
    (Plain(ident=1, args=(), kwargs={1: 2}, tail=False), TypeError, "'int' object is not an instance of 'str'"),
    (Plain(ident=1, args=(), tail=False), AttributeError, "kwargs"),
    (Raising(), KeyError, "no args here"),
]


@pytest.mark.parametrize("obj, error, message", REFUSALS)
@pytest.mark.parametrize("writer", [ir_to_json, ir_to_json_pretty, ir_to_json_compact, ir_to_json_compact_pretty])
def test_unconvertible_objects_raise_from_every_writer(writer, obj, error, message):
    with pytest.raises(error) as raised:
        writer(obj)
    assert message in str(raised.value)


def test_nesting_is_bounded():
    deep = 0
    for _ in range(999):
        deep = [deep]
    assert ir_to_json(deep).startswith('{"List":[' * 999)
    with pytest.raises(RecursionError, match="more than 1000 levels"):
        ir_to_json([deep])
    itself = []
    itself.append(itself)
    with pytest.raises(RecursionError):
        ir_to_json(itself)


@pytest.mark.parametrize("writer", [ir_to_json_pretty, ir_to_json_compact_pretty])
def test_indented_text_of_the_deepest_tree_stays_linear(writer):
    deep = 0
    for _ in range(999):
        deep = [deep]
    text = writer(deep)
    lines = text.split("\n")
    # The indentation stops at 32 levels, far above the nesting of the lists.
    widest = max(len(line) - len(line.lstrip(" ")) for line in lines)
    assert widest == 64 and max(len(line) for line in lines) <= 64 + 12
    assert len(text) <= 30 * len(ir_to_json(deep))


def test_ir_nodes_are_copied_whole():
    (node,) = Pipeline().parse_to_ir("f(1, k=2)")
    assert ir_to_json(node) == (
        '{"Call":{"func":{"Ref":["f",0,1]},"args":[{"Int":1}],"kwargs":{"k":{"Int":2}},'
        '"start_byte":0,"end_byte":9,"tail":false}}'
    )
    assert ir_to_json([node, node]).count('"Call"') == 2


def test_indented_default_form():
    assert ir_to_json_pretty(Op(1, (1, Ref("x", 4, 5)), {}, 0, 5)) == "\n".join(
        [
            "{",
            '  "Op": {',
            '    "opcode": "Add",',
            '    "args": [',
            "      {",
            '        "Int": 1',
            "      },",
            "      {",
            '        "Ref": [',
            '          "x",',
            "          4,",
            "          5",
            "        ]",
            "      }",
            "    ],",
            '    "kwargs": {},',
            '    "tail": false,',
            '    "start_byte": 0,',
            '    "end_byte": 5',
            "  }",
            "}",
        ]
    )
    assert ir_to_json_pretty(7) == '{\n  "Int": 7\n}'
    assert ir_to_json_pretty(None) == '"None"'
    assert ir_to_json_pretty(Op(30, (), {}, 0, 0)) == (
        '{\n  "Op": {\n    "opcode": "Nop",\n    "args": [],\n    "kwargs": {},\n    "tail": false,\n'
        '    "start_byte": 0,\n    "end_byte": 0\n  }\n}'
    )


def tail_op():
    op = Op(1, (1, Ref("x", 4, 5)), {"b": 1, "a": "_"}, 0, 0)
    op.tail = True
    return op


# Python object, compact form minified, compact form indented
COMPACT = [
    (Op(1, (1, Ref("x", 4, 5)), {}, 0, 5), '{"args":[1,{"ref":"x"}],"kwargs":{},"op":"Add","pos":[0,5]}', None),
    (tail_op(), '{"args":[1,{"ref":"x"}],"kwargs":{"a":"_","b":1},"op":"Add","tail":true}', None),
    (Op(1, (), {}, 0, 3), '{"args":[],"kwargs":{},"op":"Add","pos":[0,3]}', None),
    ((1, 2), "[1,2]", "[\n  1,\n  2\n]"),
    ((), "[]", "[]"),
    ([2.0, 2], '{"list":[2.0,2]}', '{\n  "list": [\n    2.0,\n    2\n  ]\n}'),
    (b"\x00\n\xff", '{"bytes":"000aff"}', '{\n  "bytes": "000aff"\n}'),
    (None, "null", "null"),
    (float("inf"), "null", "null"),
    (1e16, "1e+16", "1e+16"),
    (slice(None, 2, None), '{"slice":[null,2,null]}', None),
]


@pytest.mark.parametrize("obj, minified, indented", COMPACT)
def test_compact_form(obj, minified, indented):
    assert ir_to_json_compact(obj) == minified
    if indented is not None:
        assert ir_to_json_compact_pretty(obj) == indented


def test_compact_indented_op():
    assert ir_to_json_compact_pretty(Op(1, (1, Ref("x", 4, 5)), {}, 0, 5)) == "\n".join(
        ["{", '  "args": [', "    1,", "    {", '      "ref": "x"', "    }", "  ],", '  "kwargs": {},',
         '  "op": "Add",', '  "pos": [', "    0,", "    5", "  ]", "}"]
    )


PREFIX = "JSON deserialization error: "

# text, reader message (after the prefix)
READ_ERRORS = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("42", "expected value at line 1 column 1"),
    ('"Int"', "invalid type: unit variant, expected newtype variant"),
    ('"None" 1', "trailing characters at line 1 column 8"),
    ('{"Float": null}', "invalid type: unit value, expected f64 at line 1 column 14"),
    ('{"Dict":[[{"Int":1}]]}', "Dict entry must be [key, value]"),
    ('{"List":[{"Dict":[[{"Int":1},{"Int":2},{"Int":3}]]}]}', "Dict entry must be [key, value] at line 1 column 50"),
    ('{"Op":{"opcode":"Add","args":[],"kwargs":{},"start_byte":0,"end_byte":0}}', "missing field `tail` at line 1 column 72"),
    ('{"Op":["Add",[],{},false,0]}', "invalid length 5, expected struct variant IR::Op with 6 elements at line 1 column 27"),
    ('{"Op":["Add",[],{},false,0,0,null]}', "trailing characters at line 1 column 30"),
    ('{"Op":["Add",[],{},false,-1,0]}', "invalid value: integer `-1`, expected usize at line 1 column 27"),
    ('{"args":[],"kwargs":{},"op":"Add"}', "unknown variant `args`, expected one of `Int`, `Float`, `String`, "),
    ('{"Int":1e3}', "invalid type: floating point `1000.0`, expected i64 at line 1 column 10"),
]


@pytest.mark.parametrize("text, message", READ_ERRORS)
def test_reader_errors(text, message):
    with pytest.raises(ValueError) as raised:
        ir_from_json(text)
    assert str(raised.value).startswith(PREFIX + message)


def op_chain(levels):
    inner = '{"Op":{"opcode":"Nop","args":[],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}}'
    head = '{"Op":{"opcode":"Neg","args":['
    tail = '],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}}'
    return head * (levels - 1) + inner + tail * (levels - 1)


def test_reader_nesting_budget():
    result = ir_from_json(op_chain(42))
    for _ in range(41):
        assert result.ident == 7
        (result,) = result.args
    assert result.ident == 30
    with pytest.raises(ValueError, match="^JSON deserialization error: recursion limit exceeded at line 1 column"):
        ir_from_json(op_chain(43))
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        ir_from_json('{"List":[' * 100000)


def test_reader_argument():
    assert ir_from_json(json='{"Int":5}') == 5
    with pytest.raises(TypeError, match="^argument 'json': 'bytes' object is not an instance of 'str'"):
        ir_from_json(b'{"Int":5}')
    with pytest.raises(TypeError):
        ir_from_json()
    with pytest.raises(UnicodeEncodeError):
        ir_from_json('{"String":"\ud800"}')


class Text(str):
    pass


# text, Python value
READS = [
    ('"None"', None),
    ('{"None": null}', None),
    (Text('{"Bool":true}'), True),
    ('{"Float":1}', 1.0),
    ('{"Tuple":[{"Int":1},{"String":"a"}]}', (1, "a")),
    ('{"Set":[{"Int":1},{"Int":1}]}', {1}),
    ('{"Dict":[[{"String":"k"},{"Int":2}]]}', {"k": 2}),
    ('{"Imaginary":"2.5"}', 2.5j),
    ('{"Op":["Add",[{"Int":1}],{},false,0,0]}', Op(1, (1,), {}, 0, 0)),
    ('{"Op":{"opcode":{"Sub":null},"args":[],"kwargs":{"x":{"Int":1},"x":{"Int":2}},"tail":true,"start_byte":1,"end_byte":2,"note":[1]}}',
     Op(2, (), {"x": 2}, 1, 2)),
]


@pytest.mark.parametrize("text, value", READS)
def test_reader_values(text, value):
    read = ir_from_json(text)
    assert read == value
    assert type(read) is type(value)


ROUND_TRIP_SOURCES = [
    "1 + 2 * x",
    "if a < 2 { a } else { -a }",
    "while n > 0 { n = n - 1 }",
    "[1, 2.5, \"s\", true, nil]",
    "y = x[1:3]",
    "for i in xs { print(i, sep=\"-\") }",
    "a.b = 3",
]


@pytest.mark.parametrize("source", ROUND_TRIP_SOURCES)
@pytest.mark.parametrize("writer", [ir_to_json, ir_to_json_pretty])
def test_round_trip_keeps_trees_and_positions(source, writer):
    tree = TreeSitterParser().parse(source, 1)
    text = writer(tree)
    back = ir_from_json(text)
    assert back == tree
    assert writer(back) == text


def test_call_nodes_come_back_as_call_operations():
    (node,) = Pipeline().parse_to_ir("f(1)")
    back = ir_from_json(ir_to_json(node))
    assert isinstance(back, Op) and back.ident == 61
    assert back.args[1] == 1


def test_functions_are_registered_in_order_with_their_signatures():
    names = ["ir_to_json", "ir_to_json_pretty", "ir_to_json_compact", "ir_to_json_compact_pretty", "ir_from_json"]
    positions = [_zolt.__all__.index(name) for name in names]
    assert positions == list(range(positions[0], positions[0] + 5))
    assert _zolt.__all__[positions[0] - 1] == "SetAttrTarget"
    docs = {
        "ir_to_json": ("obj", "Convert Python IR to JSON"),
        "ir_to_json_pretty": ("obj", "Convert Python IR to pretty JSON"),
        "ir_to_json_compact": ("obj", "Convert Python IR to compact JSON (minified)"),
        "ir_to_json_compact_pretty": ("obj", "Convert Python IR to compact JSON (pretty-printed)"),
        "ir_from_json": ("json", "Convert JSON to Python IR (Op nodes)"),
    }
    for name, (parameter, doc) in docs.items():
        function = getattr(_zolt, name)
        assert list(inspect.signature(function).parameters) == [parameter]
        assert function.__doc__ == doc
        assert function.__module__ == "morvel._zolt"
    assert ir_to_json(obj=1) == '{"Int":1}'
    with pytest.raises(TypeError):
        ir_to_json(1, 2)
