"""IR turned into Python node objects: through TreeSitterParser.parse at the levels above 0 and
through Pipeline.prepared_ir_to_op."""

import decimal
import sys
import types

import pytest

from morvel import nodes
from morvel._zolt import Op, Pipeline, Ref, TreeSitterParser
from morvel.semantic.opcode import OpCode


@pytest.fixture
def parser():
    return TreeSitterParser()


def only(parser, source, level=3):
    (result,) = parser.parse(source, level)
    return result


def walk_ops(obj):
    if isinstance(obj, Op):
        yield obj
        yield from walk_ops(obj.args)
    elif isinstance(obj, (tuple, list)):
        for item in obj:
            yield from walk_ops(item)


def test_operation_keeps_number_operands_and_positions(parser):
    op = only(parser, "1 + 2")
    assert type(op) is nodes.Op
    assert (op.ident, op.args, op.kwargs, op.start_byte, op.end_byte, op.tail) == (OpCode.ADD, (1, 2), {}, 0, 5, False)
    assert type(op.args) is tuple and type(op.kwargs) is dict


def test_call_becomes_an_op_with_the_callee_first(parser):
    op = only(parser, "f(1, k=2)")
    assert op.ident == 61
    assert op.args == (Ref("f"), 1) and op.kwargs == {"k": 2}
    assert (op.start_byte, op.end_byte) == (0, 9)


def test_slice_becomes_an_op_without_positions(parser):
    item = only(parser, "x[1:]")
    assert item.ident == OpCode.GETITEM
    piece = item.args[1]
    assert (piece.ident, piece.args, piece.kwargs, piece.start_byte, piece.end_byte) == (41, (1, None, None), {}, 0, 0)


@pytest.mark.parametrize(
    "source, value",
    [("2.5j", 2.5j), ("42", 42), ("1.5", 1.5), ("True", True), ('"s"', "s"), ("None", None),
     ("9223372036854775808", 2**63), ("12345678901234567890123", 12345678901234567890123)],
)
def test_literals_become_plain_values(parser, source, value):
    result = only(parser, source)
    assert result == value and type(result) is type(value)


def test_a_big_literal_passes_python_s_limit_on_decimal_digits(parser):
    # Python refuses int(text) beyond 4,300 digits; the literal's value still arrives whole.
    result = only(parser, "1" + "0" * 5000)
    assert type(result) is int and result == 10**5000


def test_decimal_keeps_its_text(parser):
    result = only(parser, "1.10d")
    assert isinstance(result, decimal.Decimal) and str(result) == "1.10"


def test_names_become_refs_with_positions(parser):
    ref = only(parser, "-total").args[0]
    assert type(ref) is nodes.Ref
    assert (ref.ident, ref.start_byte, ref.end_byte) == ("total", 1, 6)


def test_tuples_and_lists_keep_their_python_types(parser):
    assign = only(parser, "y = [1, 2]")
    assert assign.ident == OpCode.SET_LOCALS
    targets, value, _ = assign.args
    assert targets == (Ref("y"),) and type(targets) is tuple
    assert value.ident == OpCode.LIST_LITERAL and value.args == (1, 2)


def test_broadcast_is_built_by_the_host_class(parser):
    made = only(parser, "xs.[+ 1]")
    assert type(made) is nodes.Broadcast
    assert (made.target, made.operator, made.operand, made.is_if) == (Ref("xs"), "+", 1, False)


def test_comments_vanish_while_a_literal_none_stays(parser):
    assert parser.parse("# only a comment", 3) == []
    assert parser.parse("", 3) == []
    assert parser.parse("None\n# c\n1", 3) == [None, 1]


def test_levels_above_zero_agree(parser):
    source = "a = 1\nf(a)\nxs.[- 2]"
    results = [parser.parse(source, level) for level in (1, 2, 3, 7)]
    for other in results[1:]:
        assert [type(x) for x in other] == [type(x) for x in results[0]]
        assert repr(other) == repr(results[0])


def test_syntax_errors_stop_every_level(parser):
    for level in (0, 1, 3):
        with pytest.raises(SyntaxError):
            parser.parse("(1, ", level)


# ---- the host module's classes are looked up and called ----


class Recorded:
    def __init__(self, *args):
        self.args = args


@pytest.fixture
def recording_nodes(monkeypatch):
    fake = types.ModuleType("morvel.nodes")
    calls = []

    def recorder(name):
        def make(*args):
            calls.append((name, args))
            return Recorded(*args)

        return make

    fake.Op = recorder("Op")
    fake.Ref = recorder("Ref")
    fake.Broadcast = recorder("Broadcast")
    monkeypatch.setitem(sys.modules, "morvel.nodes", fake)
    return fake, calls


def test_op_and_ref_are_called_with_their_positional_arguments(parser, recording_nodes):
    fake, calls = recording_nodes
    made = only(parser, "-x")
    assert [name for name, _ in calls] == ["Ref", "Op"]
    assert calls[0][1] == ("x", 1, 2)
    number, args, kwargs, start, end = calls[1][1]
    assert (number, kwargs, start, end) == (OpCode.NEG, {}, 0, 2)
    assert type(args) is tuple and len(args) == 1 and isinstance(args[0], Recorded)
    assert made.tail is False


def test_calls_use_the_engine_op_not_the_host_one(parser, recording_nodes):
    _, calls = recording_nodes
    made = only(parser, "f()")
    assert type(made) is Op and made.ident == 61
    assert [name for name, _ in calls] == ["Ref"]


def test_a_raising_constructor_or_missing_class_propagates(parser, recording_nodes):
    fake, _ = recording_nodes

    def refuse(*args):
        raise LookupError("no refs today")

    fake.Ref = refuse
    with pytest.raises(LookupError, match="no refs today"):
        parser.parse("-x", 3)
    del fake.Op
    with pytest.raises(AttributeError):
        parser.parse("1 + 2", 3)


def test_failed_import_of_the_host_module_propagates(parser, monkeypatch):
    monkeypatch.setitem(sys.modules, "morvel.nodes", None)
    with pytest.raises(ImportError):
        parser.parse("1", 3)


# ---- Pipeline.prepared_ir_to_op ----


def test_prepared_ir_to_op_needs_prepared_ir():
    with pytest.raises(RuntimeError, match="^No prepared IR$"):
        Pipeline().prepared_ir_to_op()


def test_prepared_ir_to_op_converts_a_copy_with_tail_marks():
    pipeline = Pipeline()
    pipeline.prepare("g = (n) => { return g(n) }")
    first = pipeline.prepared_ir_to_op()
    second = pipeline.prepared_ir_to_op()
    assert repr(first) == repr(second)
    marks = [(op.ident, op.tail) for op in walk_ops(first)]
    assert (61, True) in marks
    assert [ident for ident, _ in marks][:2] == [OpCode.SET_LOCALS, OpCode.OP_LAMBDA]
    assert all(not tail for ident, tail in marks if ident != 61)
