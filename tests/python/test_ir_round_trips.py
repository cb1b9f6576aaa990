"""Round trips between the IR's three forms: JSON text, Python objects and the parser's output.
Every node kind is read from JSON and written back; every kind of Python object that reading
makes converts back to an equal object; the parser's node objects for a program of every
construct (and for every program fixture) survive JSON; and mutated JSON never crashes the
reader, only raises a Python error."""

import decimal
import pathlib
import random
import re

import pytest

from morvel._zolt import (
    Op,
    PatternEnum,
    PatternLiteral,
    PatternOr,
    PatternStruct,
    PatternTuple,
    PatternVar,
    PatternWildcard,
    Ref,
    TreeSitterParser,
    ir_from_json,
    ir_to_json,
    ir_to_json_compact,
    ir_to_json_pretty,
)
from morvel.nodes import Broadcast

NOP = '{"Op":{"opcode":"Nop","args":[],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}}'

# One document per node kind, and the document written back from the objects it reads as.
# Kinds the Python objects cannot tell apart come back as their stand-in: a name as a string,
# a program as a list, a call and a slice as operations.
EVERY_KIND = {
    "Int": ('{"Int":-7}', None),
    "Float": ('{"Float":2.5}', None),
    "String": ('{"String":"a\\"b"}', None),
    "Bytes": ('{"Bytes":[0,255]}', None),
    "Bool": ('{"Bool":false}', None),
    "None": ('"None"', None),
    "Decimal": ('{"Decimal":"1.10"}', None),
    "Imaginary": ('{"Imaginary":"2.5"}', None),
    "Op": ('{"Op":{"opcode":"Add","args":[{"Int":1}],"kwargs":{"b":{"Int":2},"a":"None"},"tail":true,'
           '"start_byte":3,"end_byte":9}}', None),
    "Identifier": ('{"Identifier":"x"}', '{"String":"x"}'),
    "Ref": ('{"Ref":["x",-1,4]}', None),
    "List": ('{"List":[{"Int":1},{"List":[]}]}', None),
    "Program": ('{"Program":[{"Int":1}]}', '{"List":[{"Int":1}]}'),
    "Tuple": ('{"Tuple":[{"Int":1},{"String":"a"}]}', None),
    "Dict": ('{"Dict":[[{"String":"k"},{"Int":2}],[{"Int":1},"None"]]}', None),
    "Set": ('{"Set":[{"Int":3}]}', None),
    "Call": ('{"Call":{"func":{"Ref":["f",0,1]},"args":[{"Int":1}],"kwargs":{"k":{"Int":2}},'
             '"start_byte":0,"end_byte":9,"tail":true}}',
             '{"Op":{"opcode":"Call","args":[{"Ref":["f",0,1]},{"Int":1}],"kwargs":{"k":{"Int":2}},"tail":true,'
             '"start_byte":0,"end_byte":9}}'),
    "PatternLiteral": ('{"PatternLiteral":{"Int":1}}', None),
    "PatternVar": ('{"PatternVar":"v"}', None),
    "PatternWildcard": ('"PatternWildcard"', None),
    "PatternOr": ('{"PatternOr":[{"PatternVar":"a"},"PatternWildcard"]}', None),
    "PatternTuple": ('{"PatternTuple":[{"PatternVar":"a"},{"PatternLiteral":"None"}]}', None),
    "PatternStruct": ('{"PatternStruct":{"name":"P","variant":"V","fields":["x","y"]}}', None),
    "PatternEnum": ('{"PatternEnum":{"enum_name":"E","variant_name":"A"}}', None),
    "Slice": ('{"Slice":{"start":{"Int":1},"stop":"None","step":{"Int":-1}}}',
              '{"Op":{"opcode":"Slice","args":[{"Int":1},"None",{"Int":-1}],"kwargs":{},"tail":false,'
              '"start_byte":0,"end_byte":0}}'),
    "Broadcast": ('{"Broadcast":{"target":{"Ref":["xs",0,2]},"operator":{"String":"-"},"operand":null,'
                  '"broadcast_type":"Unary"}}', None),
    "BigInt": ('{"BigInt":"-123456789012345678901234567890"}', None),
}

BROADCAST_KINDS = ["Binary", "Unary", "If", "Lambda", "NDMap", "NDRecursion"]


def kind_names_the_reader_knows():
    with pytest.raises(ValueError) as raised:
        ir_from_json('{"NoSuchKind":1}')
    return re.findall(r"`(\w+)`", str(raised.value).split("expected", 1)[1])


def test_the_table_covers_every_kind_the_reader_knows():
    assert sorted(kind_names_the_reader_knows()) == sorted(EVERY_KIND)


@pytest.mark.parametrize("kind", EVERY_KIND)
def test_every_kind_read_from_json_is_written_back(kind):
    text, written_back = EVERY_KIND[kind]
    obj = ir_from_json(text)
    again = ir_to_json(obj)
    assert again == (written_back or text)
    # The text written back reads as an equal object of the same class, in every layout.
    back = ir_from_json(again)
    assert back == obj and type(back) is type(obj)
    assert ir_from_json(ir_to_json_pretty(obj)) == obj
    assert ir_to_json_compact(obj) == ir_to_json_compact(back)


@pytest.mark.parametrize("broadcast_type", BROADCAST_KINDS)
def test_every_broadcast_kind_survives_python(broadcast_type):
    text = ('{"Broadcast":{"target":null,"operator":{"Int":1},"operand":{"Int":2},"broadcast_type":"%s"}}'
            % broadcast_type)
    obj = ir_from_json(text)
    assert type(obj) is Broadcast and obj.broadcast_type == broadcast_type
    assert obj.is_filter is (broadcast_type == "If")
    assert ir_to_json(obj) == text


def python_object_of_every_kind():
    op = Op(3, (1, Ref("x", 2, 3)), {"z": b"\x01", "a": [None]}, 4, 8)
    op.tail = True
    return {
        "int": 5,
        "big int": -(2**100),
        "float": -0.0,
        "str": "é\n",
        "bytes": b"\x00\xff",
        "bool": True,
        "None": None,
        "Decimal": decimal.Decimal("-0.00"),
        "complex": -3.5j,
        "Op": op,
        "Ref": Ref("y", -1, 7),
        "list": [1, [2, []]],
        "tuple": (1, ("a",), ()),
        "dict": {"k": (1, 2), 3: {4: None}},
        "set": {1, "two", (3,)},
        "PatternLiteral": PatternLiteral("s"),
        "PatternVar": PatternVar("v"),
        "PatternWildcard": PatternWildcard(),
        "PatternOr": PatternOr((PatternLiteral(1), PatternLiteral(2))),
        "PatternTuple": PatternTuple((PatternVar("a"), PatternWildcard())),
        "PatternStruct": PatternStruct("P", ["a", "b"], None),
        "PatternEnum": PatternEnum("Light", "Red"),
        "Broadcast": Broadcast(Ref("xs"), Op(62, (("x",), Ref("x")), {}), None, False, "Lambda"),
        "slice op": Op(41, (None, 2, None), {}, 0, 0),
    }


@pytest.mark.parametrize("name", python_object_of_every_kind())
def test_python_objects_of_every_kind_come_back_equal(name):
    obj = python_object_of_every_kind()[name]
    for writer in (ir_to_json, ir_to_json_pretty):
        back = ir_from_json(writer(obj))
        assert back == obj and type(back) is type(obj)
        if isinstance(obj, (set, frozenset)):
            # A set's item order follows its insertion history and the str hash seed, so the
            # rebuilt set may list its items in another order.
            assert ir_from_json(ir_to_json(back)) == obj
        else:
            assert ir_to_json(back) == ir_to_json(obj)
    if isinstance(obj, Op):
        # Op equality leaves out the positions and the tail mark; the text keeps them.
        back = ir_from_json(ir_to_json(obj))
        assert (back.tail, back.start_byte, back.end_byte) == (obj.tail, obj.start_byte, obj.end_byte)


def self_containing_objects():
    table = {}
    table["me"] = table
    alternatives = []
    either = PatternOr(alternatives)
    alternatives.append(either)
    broadcast = Broadcast(None, "+", None, False)
    broadcast.target = broadcast
    literal_items = []
    literal = PatternLiteral(literal_items)
    literal_items.append(literal)
    return {"dict": table, "PatternOr": either, "Broadcast": broadcast, "PatternLiteral": literal}


@pytest.mark.parametrize("name", self_containing_objects())
def test_objects_that_contain_themselves_stop_at_the_depth_limit(name):
    with pytest.raises(RecursionError, match="nested too deeply"):
        ir_to_json(self_containing_objects()[name])


def test_imaginary_magnitudes_keep_their_value():
    for value in [0.0, 1.0, -2.5, 1e-300, 1.5e300, float("inf"), -float("inf")]:
        back = ir_from_json(ir_to_json(complex(0.0, value)))
        assert back == complex(0.0, value)
    back = ir_from_json(ir_to_json(complex(0.0, float("nan"))))
    assert back.real == 0.0 and back.imag != back.imag


# A program with every construct of the language: the parser's node objects for it must be of
# the classes the conversion names, and must survive a JSON round trip whole.
EVERY_CONSTRUCT = '''
pragma("optimize", True)
x = 1 + 2 * 3 - -4 // 2 % 5 ** 2
y = x / 2
big = 123456789012345678901234567890
d = 1.10d
z = 2.5j
raw = b"\\x00"
flags = (not True) and (x or None) and (1 < 2 <= 3 != 4) and (x is None) and (x in [1]) and (~x & 1 | 2 ^ 3 << 1 >> 1)
items = [1, 2.5, "s", None]
pair = tuple(1, 2)
table = {"a": 1, "b": [2]}
unique = set(1, 2)
part = items[1:3]
items[0] = items[-1]
text = f"x is {x} and {y + 1}"
add = (a, b = 1, *rest) => { a + b }
twice = (f, v) => { return f(f(v)) }
if x > 1 { print("big") } elif x < 0 { print("negative") } else { print("small") }
n = 0
while n < 3 { n = n + 1; if n == 2 { continue }; if n > 5 { break } }
for i, j in [tuple(1, 2)] { print(i, j, sep="-") }
try { raise ValueError("no") } except { e: ValueError => { print(e) } } finally { print("done") }
enum Light { Red; Green }
struct Point { x; y = 0; norm(self) => { self.x * self.x } }
trait Named { name(self) => { "n" } }
union Shape { Circle(radius); Square(side) }
p = Point(1, 2)
p.x = 3
kind = match p {
    0 => { "zero" }
    "a" | "b" => { "letter" }
    Light.Red => { "red" }
    Point{x, y} if x == y => { "diagonal" }
    Shape.Circle{radius} => { radius }
    (first, *others) => { first }
    v => { v }
    _ => { "other" }
}
plus = items.[+ 1]
negated = items.[- ]
kept = items.[if > 1]
mapped = items.[(v) => { v * 2 }]
nd = ~>([1, 2], (v) => { v + 1 })
rec = ~~(4, (k, recur) => { if k == 0 { 0 } else { k + recur(k - 1) } })
empty = ~[]
print(type(x), globals(), locals())
'''

# The language has no set literal (it writes set(...)), so a program never makes a Python set.
PYTHON_CLASSES = {
    int, float, str, bytes, bool, type(None), decimal.Decimal, complex, list, tuple, dict, Op, Ref, Broadcast,
    PatternLiteral, PatternVar, PatternWildcard, PatternOr, PatternTuple, PatternStruct, PatternEnum,
}


def classes_in(obj, seen):
    stack = [obj]
    while stack:
        current = stack.pop()
        seen.add(type(current))
        if isinstance(current, (list, tuple, set)):
            stack.extend(current)
        elif isinstance(current, dict):
            stack.extend(current.keys())
            stack.extend(current.values())
        elif isinstance(current, Op):
            stack.append(current.args)
            stack.append(current.kwargs)
        elif isinstance(current, Broadcast):
            stack.extend(value for value in (current.target, current.operator, current.operand) if value is not None)
        elif isinstance(current, PatternLiteral):
            stack.append(current.value)
        elif isinstance(current, (PatternOr, PatternTuple)):
            stack.append(current.patterns)


def test_every_construct_gives_the_named_classes_and_survives_json():
    statements = TreeSitterParser().parse(EVERY_CONSTRUCT, 3)
    # One statement a line, but the match spans ten lines.
    assert len(statements) == EVERY_CONSTRUCT.strip().count("\n") + 1 - 9
    seen = set()
    classes_in(statements, seen)
    # Every class the conversion names occurs, and nothing else.
    assert seen == PYTHON_CLASSES
    for writer in (ir_to_json, ir_to_json_pretty):
        back = ir_from_json(writer(statements))
        assert back == statements
        assert ir_to_json(back) == ir_to_json(statements)


@pytest.mark.parametrize("level", [1, 2, 3, 7, -5])
def test_every_level_above_zero_gives_the_same_objects(level):
    parser = TreeSitterParser()
    assert ir_to_json(parser.parse(EVERY_CONSTRUCT, level)) == ir_to_json(parser.parse(EVERY_CONSTRUCT, 3))


FIXTURES = sorted((pathlib.Path(__file__).parent.parent / "programs").rglob("*.mrv"))


def test_every_program_fixture_survives_json():
    parser = TreeSitterParser()
    checked = 0
    for path in FIXTURES:
        try:
            statements = parser.parse(path.read_text(), 3)
        except (SyntaxError, ValueError):
            continue  # fixtures of syntax errors
        back = ir_from_json(ir_to_json(statements))
        assert back == statements, path.name
        assert ir_to_json(back) == ir_to_json(statements), path.name
        checked += 1
    assert checked >= len(FIXTURES) * 3 // 4


# ---- mutated JSON ----

SEEDS = [text for text, _ in EVERY_KIND.values()] + [
    ir_to_json(TreeSitterParser().parse(EVERY_CONSTRUCT, 3)[-12]),
    ir_to_json_pretty(python_object_of_every_kind()["Op"]),
    '{"List":[' + NOP + "," + NOP + "]}",
]

TOKENS = ['"', "{", "}", "[", "]", ",", ":", "null", "true", "-", "0", "1e999", "\\u", '"None"', '"Op"',
          '"Int"', "-9223372036854775809", "18446744073709551616", "\x00", "é", "\ud7ff", " "]


def mutate(rng, text):
    for _ in range(rng.randint(1, 2)):
        position = rng.randint(0, len(text))
        choice = rng.randint(0, 5)
        if choice == 0 and text:
            text = text[:position] + text[position + 1:]
        elif choice == 1:
            text = text[:position] + rng.choice(TOKENS) + text[position:]
        elif choice == 2 and text:
            text = text[:position] + chr(rng.randint(0, 0x7F)) + text[position + 1:]
        elif choice == 3:
            text = text[:position]
        elif choice == 4 and text:
            start = rng.randint(0, len(text) - 1)
            run = text[start:start + rng.randint(1, 12)]
            text = text[:position] + run * rng.randint(1, 30) + text[position:]
        else:
            a, b = sorted((rng.randint(0, len(text)), rng.randint(0, len(text))))
            text = text[:a] + text[b:a:-1] + text[b:]
    return text


def test_mutated_json_raises_python_errors_only():
    rng = random.Random(20261216)
    read = refused = 0
    for case in range(20000):
        text = mutate(rng, rng.choice(SEEDS))
        try:
            obj = ir_from_json(text)
        except ValueError as error:
            message = str(error)
            assert message.startswith("JSON deserialization error: ") or message.startswith("invalid imaginary: "), \
                (case, text, message)
            refused += 1
            continue
        except TypeError as error:
            # A dict read with a key Python cannot hash, such as a list.
            assert "unhashable" in str(error), (case, text, error)
            refused += 1
            continue
        except decimal.InvalidOperation:
            # A decimal text that Python's decimal module does not read.
            refused += 1
            continue
        read += 1
        # Whatever was read is written back, and the text written reads back to the same text
        # (compared as text: a NaN read from the text is never equal to itself).
        again = ir_to_json(obj)
        assert ir_to_json(ir_from_json(again)) == again, (case, text)
    # The mutations reach both sides.
    assert read > 400 and refused > 15000
