"""The Python node classes of the engine module (Op, Ref, Identifier, Lvalue, Params, Member,
CallMember, Call, SetAttrTarget) and the host package's OpCode and node modules."""

import copy
import pickle

import pytest

from morvel import nodes
from morvel._zolt import Call, CallMember, Identifier, Lvalue, Member, Op, Params, Ref, SetAttrTarget
from morvel.semantic.opcode import OpCode

IDENT_ERROR = "ident must be either an integer opcode or a string opcode name"
ALL_CLASSES = [Op, Ref, Identifier, Lvalue, Params, Member, CallMember, Call, SetAttrTarget]


# ---- Op construction ----


def test_op_defaults_and_explicit_none_give_the_same_fields():
    for op in (Op(5), Op(5, None, None, None, None)):
        assert (op.ident, op.args, op.kwargs, op.tail, op.start_byte, op.end_byte) == (5, (), {}, False, -1, -1)
    assert Op(1).kwargs is not Op(1).kwargs


@pytest.mark.parametrize(
    "given, number",
    [
        ("add", OpCode.ADD),
        ("ADD", OpCode.ADD),
        ("Bool_Or", OpCode.OR),
        ("and", OpCode.AND),
        ("bool_not", OpCode.NOT),
        ("inv", OpCode.BNOT),
        ("bit_or", OpCode.BOR),
        ("bit_and", OpCode.BAND),
        ("bit_xor", OpCode.BXOR),
        ("BIT_XOR", OpCode.BXOR),
        ("Bit_Xor", OpCode.BXOR),
        ("xor", OpCode.XOR),
        ("set_local", OpCode.SET_LOCALS),
        ("op_if", OpCode.OP_IF),
        (OpCode.CALL, 61),
        (True, 1),
        (-7, -7),
        (2**31 - 1, 2**31 - 1),
    ],
)
def test_op_ident_resolution(given, number):
    op = Op(given)
    assert op.ident == number
    assert type(op.ident) is int


@pytest.mark.parametrize("given", [2**40, 2**31, -(2**31) - 1, 1.5, None, b"add", "\ud800"])
def test_op_ident_that_is_neither_number_nor_name(given):
    with pytest.raises(TypeError) as raised:
        Op(given)
    assert str(raised.value) == IDENT_ERROR


def test_op_unknown_name_raises_the_lookup_error():
    with pytest.raises(AttributeError, match="NO_SUCH_OP"):
        Op("no_such_op")


def test_op_bad_position_reported_before_bad_ident():
    with pytest.raises(TypeError) as raised:
        Op(1.5, start_byte="x")
    assert "while processing 'start_byte'" in raised.value.__notes__
    with pytest.raises(OverflowError):
        Op(1, end_byte=2**63)


def test_op_args_and_kwargs_are_stored_as_given():
    items = [1, 2]
    keywords = {"k": 1}
    op = Op(1, items, keywords)
    assert op.args is items and op.kwargs is keywords
    assert op.get_args() is items and op.get_kwargs() is keywords
    assert op.get_ident() == 1 and op.is_tail() is False


# ---- setters ----


def test_op_setters_convert_and_refuse_wrong_kinds():
    op = Op(1)
    op.ident = 40
    op.tail = True
    op.start_byte = 2**62
    op.end_byte = -1
    marker = object()
    op.args = marker
    assert (op.ident, op.tail, op.start_byte, op.args) == (40, True, 2**62, marker)
    for name, value, error in [
        ("ident", "Add", TypeError),
        ("ident", 2**31, OverflowError),
        ("tail", 1, TypeError),
        ("start_byte", 2**63, OverflowError),
        ("end_byte", 1.0, TypeError),
    ]:
        with pytest.raises(error):
            setattr(op, name, value)
    assert (op.ident, op.tail, op.start_byte, op.end_byte) == (40, True, 2**62, -1)


@pytest.mark.parametrize(
    "obj, name",
    [(Op(1), "args"), (Op(1), "tail"), (Call(1), "func"), (Params(), "kwargs"), (Member(1), "ident"),
     (CallMember(1), "params"), (SetAttrTarget(1, 2), "base")],
)
def test_deleting_an_attribute_fails(obj, name):
    with pytest.raises(AttributeError) as raised:
        delattr(obj, name)
    assert str(raised.value) == "can't delete attribute"


@pytest.mark.parametrize("obj, name", [(Ref("x"), "ident"), (Identifier("x"), "value"), (Lvalue("x"), "value")])
def test_names_are_read_only(obj, name):
    with pytest.raises(AttributeError):
        setattr(obj, name, "y")


def test_setters_store_without_tuple_wrapping():
    call = Call("f")
    call.args = [1]
    params = Params()
    params.args = 5
    assert call.args == [1] and params.args == 5


def test_call_member_params_must_be_params():
    member = CallMember("m")
    with pytest.raises(TypeError):
        member.params = 5
    with pytest.raises(TypeError) as raised:
        CallMember("m", 5)
    assert "while processing 'params'" in raised.value.__notes__
    replacement = Params((1,))
    member.params = replacement
    assert member.params is replacement


# ---- argument wrapping of Call and Params ----


@pytest.mark.parametrize("cls", [Call, Params])
def test_call_and_params_wrap_args_into_a_tuple(cls):
    def make(args=None, kwargs=None):
        return cls("f", args, kwargs) if cls is Call else cls(args, kwargs)

    items = [1]
    assert make(items).args == (items,) and make(items).args[0] is items
    given = (1, 2)
    assert make(given).args is given
    assert make(7).args == (7,)
    assert make().args == () and make().kwargs == {}
    assert make(None, None).kwargs == {}


def test_call_positions_start_unknown():
    call = Call("f", (1,), {"a": 2})
    assert (call.func, call.start_byte, call.end_byte) == ("f", -1, -1)


def test_call_member_default_params():
    member = CallMember("name")
    assert isinstance(member.params, Params)
    assert member.params.args == () and member.params.kwargs == {}
    assert repr(member) == "<CallMember 'name' () {}>"


# ---- Ref, Identifier, Lvalue construction ----


def test_ref_defaults_and_conversions():
    assert (Ref().ident, Ref().start_byte, Ref().end_byte) == ("", -1, -1)
    ref = Ref(ident="x", start_byte=3, end_byte=4)
    assert (ref.ident, ref.start_byte, ref.end_byte) == ("x", 3, 4)
    for kwargs, note in [
        ({"ident": None}, "ident"),
        ({"ident": "x", "start_byte": None}, "start_byte"),
        ({"ident": "x", "end_byte": "1"}, "end_byte"),
    ]:
        with pytest.raises(TypeError) as raised:
            Ref(**kwargs)
        assert f"while processing '{note}'" in raised.value.__notes__


@pytest.mark.parametrize("cls", [Identifier, Lvalue])
def test_identifier_and_lvalue_need_a_string(cls):
    assert cls("abc").value == "abc"
    with pytest.raises(TypeError) as raised:
        cls(1)
    assert "while processing 'value'" in raised.value.__notes__


# ---- texts ----


class LoudRepr:
    def __repr__(self):
        raise RuntimeError("repr failed")


@pytest.mark.parametrize(
    "obj, text",
    [
        (Op("add", (1, 2), {"a": 1}), "<Op ADD (1, 2) {'a': 1}>"),
        (Op(999), "<Op 999 () {}>"),
        (Op(0), "<Op 0 () {}>"),
        (Call("f", (1,)), "<Call 'f' (1,) {}>"),
        (CallMember("m", Params((1,), {"k": 2})), "<CallMember 'm' (1,) {'k': 2}>"),
        (Member("a"), "<Member 'a'>"),
        (Params([1]), "<Params ([1],) {}>"),
        (SetAttrTarget("o", ["a"]), "<SetAttrTarget 'o' ['a']>"),
        (Ref("total", 1, 5), "<Ref total>"),
        (Identifier("x"), "x"),
        (Lvalue("y"), "y"),
    ],
)
def test_repr(obj, text):
    assert repr(obj) == text
    assert str(obj) == text


def test_positions_and_tail_do_not_show():
    op = Op(1)
    op.tail = True
    op.start_byte = 9
    assert repr(op) == repr(Op(1))


@pytest.mark.parametrize("obj", [Op(1, (LoudRepr(),)), Call(LoudRepr()), Member(LoudRepr()), Params({}, LoudRepr())])
def test_repr_errors_propagate(obj):
    with pytest.raises(RuntimeError, match="repr failed"):
        repr(obj)


# ---- equality, ordering, hashing ----


def test_op_equality():
    first = Op(1, (1, 2), {"a": 1})
    second = Op(1, (1, 2), {"a": 1})
    second.tail = True
    second.start_byte = 4
    assert first == second and not (first != second)
    assert Op(1, (1,)) != Op(2, (1,))
    assert Op(1, (1,)) != Op(1, (2,))
    assert Op(1, (), {"a": 1}) != Op(1, (), {"a": 2})
    assert Op(1) != 1 and not (Op(1) == 1)


def test_op_equality_compares_kwargs_only_after_equal_args():
    class Exploding:
        def __eq__(self, other):
            raise ValueError("compared")

    assert Op(1, (1,), Exploding()) != Op(1, (2,), Exploding())
    with pytest.raises(ValueError, match="compared"):
        Op(1, (1,), Exploding()) == Op(1, (1,), {})
    # Different opcodes compare nothing else.
    assert Op(1, (Exploding(),)) != Op(2, (Exploding(),))


@pytest.mark.parametrize("operator", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_op_ordering_is_not_implemented(operator):
    with pytest.raises(TypeError) as raised:
        getattr(Op(1), operator)(Op(1))
    assert str(raised.value) == "Not implemented"


def test_ref_equality_and_hash():
    assert Ref("x", 1, 2) == Ref("x", 5, 9)
    assert hash(Ref("x", 1, 2)) == hash(Ref("x", 5, 9))
    assert Ref("x") != Ref("y")
    assert Ref("x") != "x" and not (Ref("x") == "x")
    with pytest.raises(TypeError):
        Ref("a") < Ref("b")


def test_names_equal_plain_strings_of_their_own_class_only():
    assert Identifier("a") == "a" and Lvalue("a") == "a"
    assert Identifier("a") == Identifier("a") and Lvalue("a") != Lvalue("b")
    assert Identifier("a") != Lvalue("a")
    assert Identifier("a") != Ref("a")
    assert Identifier("a") != 1
    with pytest.raises(TypeError):
        Identifier("a") < Identifier("b")


def name_hash_reference(text):
    """SipHash-1-3, zero key, over the UTF-8 bytes and 0xFF, as a signed 64-bit number."""

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & 0xFFFFFFFFFFFFFFFF

    data = text.encode() + b"\xff"
    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd(v0, v1, v2, v3):
        v0 = (v0 + v1) & 0xFFFFFFFFFFFFFFFF; v1 = rotl(v1, 13) ^ v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & 0xFFFFFFFFFFFFFFFF; v3 = rotl(v3, 16) ^ v2
        v0 = (v0 + v3) & 0xFFFFFFFFFFFFFFFF; v3 = rotl(v3, 21) ^ v0
        v2 = (v2 + v1) & 0xFFFFFFFFFFFFFFFF; v1 = rotl(v1, 17) ^ v2; v2 = rotl(v2, 32)
        return v0, v1, v2, v3

    tail_len = len(data) % 8
    for i in range(0, len(data) - tail_len, 8):
        m = int.from_bytes(data[i : i + 8], "little")
        v3 ^= m
        v0, v1, v2, v3 = rnd(v0, v1, v2, v3)
        v0 ^= m
    last = (len(data) & 0xFF) << 56 | int.from_bytes(data[len(data) - tail_len :], "little")
    v3 ^= last
    v0, v1, v2, v3 = rnd(v0, v1, v2, v3)
    v0 ^= last
    v2 ^= 0xFF
    for _ in range(3):
        v0, v1, v2, v3 = rnd(v0, v1, v2, v3)
    value = v0 ^ v1 ^ v2 ^ v3
    if value >= 2**63:
        value -= 2**64
    return -2 if value == -1 else value


@pytest.mark.parametrize("text", ["", "x", "total", "a_longer_name_than_eight", "éß"])
def test_ref_hash_is_the_fixed_key_hash(text):
    assert hash(Ref(text)) == name_hash_reference(text)


@pytest.mark.parametrize("text", ["", "x", "total", "a_longer_name_than_eight", "éß"])
@pytest.mark.parametrize("cls", [Identifier, Lvalue])
def test_names_equal_to_their_text_hash_as_it(cls, text):
    # Equal objects must hash alike, or dicts and sets keyed by names miss.
    node = cls(text)
    assert node == text and hash(node) == hash(text)
    assert {node: 1}[text] == 1 and {text: 2}[node] == 2
    assert len({node, text, cls(text)}) == 1


def test_op_is_unhashable():
    with pytest.raises(TypeError):
        hash(Op(1))
    with pytest.raises(TypeError):
        {Op(1)}


@pytest.mark.parametrize(
    "make", [lambda: Call("f", (1,)), lambda: Member("a"), lambda: CallMember("a"), lambda: SetAttrTarget(1, 2),
             lambda: Params((1,))]
)
def test_holders_compare_and_hash_by_identity(make):
    first, second = make(), make()
    assert first != second and first == first
    assert len({first, second}) == 2


def test_call_member_is_a_member():
    member = CallMember("m")
    assert isinstance(member, Member) and issubclass(CallMember, Member)
    member.ident = "n"
    assert member.ident == "n" and repr(member) == "<CallMember 'n' () {}>"
    assert CallMember.__text_signature__ == "(ident, params=None)"
    assert CallMember.__doc__ == "Method call member: .method(args)"


# ---- pickling ----


def test_op_pickles_every_field():
    op = Op("call", ["f", 1], {"k": 2}, 3, 8)
    op.tail = True
    assert op.__getnewargs__() == (0,)
    state = op.__getstate__()
    assert list(state) == ["ident", "args", "kwargs", "tail", "start_byte", "end_byte"]
    assert state["args"] is op.args
    for back in (pickle.loads(pickle.dumps(op)), copy.deepcopy(op)):
        assert (back.ident, back.args, back.kwargs, back.tail, back.start_byte, back.end_byte) == (
            61, ["f", 1], {"k": 2}, True, 3, 8)


def test_op_setstate_conversions_and_partial_assignment():
    op = Op(1)
    with pytest.raises(TypeError) as raised:
        op.__setstate__([1])
    assert "while processing 'state'" in raised.value.__notes__
    with pytest.raises(TypeError):
        op.__setstate__({"ident": 4, "args": (9,), "kwargs": {}, "tail": 1, "start_byte": 0, "end_byte": 0})
    # Fields before the failing key keep their new values.
    assert op.ident == 4 and op.args == (9,)
    with pytest.raises(OverflowError):
        op.__setstate__({"ident": 2**32})
    with pytest.raises(KeyError):
        op.__setstate__({"ident": 2})
    assert op.ident == 2 and repr(op) == "<Op SUB (9,) {}>"


def test_ref_and_params_pickle_through_their_state():
    ref = Ref("x", 1, 2)
    assert ref.__getstate__() == {"ident": "x", "start_byte": 1, "end_byte": 2}
    back = pickle.loads(pickle.dumps(ref))
    assert (back.ident, back.start_byte, back.end_byte) == ("x", 1, 2)
    with pytest.raises(KeyError):
        Ref().__setstate__({"ident": "y"})
    params = Params([1], {"a": 2})
    assert params.__getnewargs__() == (params.args, params.kwargs)
    back = pickle.loads(pickle.dumps(params))
    assert (back.args, back.kwargs) == (([1],), {"a": 2})
    params.__setstate__({"args": [5], "kwargs": None})
    assert params.args == [5] and params.kwargs is None


def test_holders_pickle_through_their_constructor_arguments():
    call = Call("f", (1,), {"a": 2})
    call.start_byte, call.end_byte = 4, 9
    back = pickle.loads(pickle.dumps(call))
    assert (back.func, back.args, back.kwargs, back.start_byte, back.end_byte) == ("f", (1,), {"a": 2}, -1, -1)
    member = pickle.loads(pickle.dumps(CallMember("m", Params((1,)))))
    assert member.ident == "m" and member.params.args == (1,)
    assert pickle.loads(pickle.dumps(Member("a"))).ident == "a"
    target = pickle.loads(pickle.dumps(SetAttrTarget("o", ("a",))))
    assert (target.base, target.members) == ("o", ("a",))
    for cls in (Identifier, Lvalue):
        back = pickle.loads(pickle.dumps(cls("n")))
        assert type(back) is cls and back.value == "n"


# ---- classes ----


def test_classes_report_the_engine_module():
    for cls in ALL_CLASSES:
        assert cls.__module__ == "morvel._zolt"


@pytest.mark.parametrize("cls", [Op, Member])
def test_subclassable_classes(cls):
    class Derived(cls):
        pass

    made = Derived(1)
    assert isinstance(made, cls)
    assert made.ident == 1


@pytest.mark.parametrize("cls", [Ref, Identifier, Lvalue, Params, Call, SetAttrTarget, CallMember])
def test_other_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_published_signatures():
    assert Op.__text_signature__ == "(ident, args=None, kwargs=None, start_byte=None, end_byte=None)"
    assert Call.__doc__ == "Function call: func(args, kwargs)"
    assert Ref.__doc__ == "Represents a reference to an identifier in the AST."
    assert Op.get_ident.__text_signature__ == "($self)"
    assert Op.__setstate__.__text_signature__ == "($self, state)"


# ---- host package ----


def test_opcode_names_are_upper_case_and_numbers_fit():
    for member in OpCode:
        assert member.name == member.name.upper()
        assert -(2**31) <= int(member) < 2**31
    assert OpCode(61).name == "CALL" and OpCode(41).name == "SLICE"
    assert OpCode.XOR is OpCode.BXOR


def test_host_nodes_module_offers_the_engine_classes():
    assert nodes.Op is Op and nodes.Ref is Ref
    assert nodes.PatternStruct("P", ["x"], None).fields == ["x"]
    assert nodes.Broadcast(None, "+", 1, True).is_if is True
    assert nodes.PatternOr((nodes.PatternWildcard(),)) == nodes.PatternOr((nodes.PatternWildcard(),))


def test_writing_an_object_while_it_is_being_read_fails():
    op = Op(1)

    class Meddler:
        def __eq__(self, other):
            op.ident = 2
            return True

    op.args = (Meddler(),)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        op == Op(1, (0,))
    assert op.ident == 1

    params = Params()

    class Reader:
        def __repr__(self):
            params.args = ()
            return "r"

    params.kwargs = Reader()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        repr(params)


@pytest.mark.parametrize(
    "cls, signature, doc",
    [
        (Op, "(ident, args=None, kwargs=None, start_byte=None, end_byte=None)", ""),
        (Call, "(func, args=None, kwargs=None)", "Function call: func(args, kwargs)"),
        (Ref, "(ident=..., start_byte=..., end_byte=...)", "Represents a reference to an identifier in the AST."),
        (Identifier, "(value)", "Identifier token (wrapper around string)."),
        (Lvalue, "(value)", "Left-value in assignment (wrapper around string)."),
        (Member, "(ident)", "Attribute access member: .attr"),
        (CallMember, "(ident, params=None)", "Method call member: .method(args)"),
        (SetAttrTarget, "(base, members)", "Target for attribute assignment: obj.attr = value"),
        (Params, "(args=None, kwargs=None)", "Parameter container for function/method calls."),
    ],
)
def test_every_class_publishes_its_signature_and_documentation(cls, signature, doc):
    assert cls.__text_signature__ == signature
    assert (cls.__doc__ or "") == doc


@pytest.mark.parametrize(
    "make, full_state, key",
    [
        (lambda: Op(1, (1,), {}, 2, 3),
         {"ident": 5, "args": (7,), "kwargs": {"k": 1}, "tail": True, "start_byte": 4, "end_byte": 6}, "args"),
        (lambda: Ref("x", 1, 2), {"ident": "y", "start_byte": 3, "end_byte": 4}, "start_byte"),
        (lambda: Params((1,), {}), {"args": (2,), "kwargs": {"a": 1}}, "kwargs"),
    ],
)
def test_setstate_without_a_key_fails_and_leaves_the_object_usable(make, full_state, key):
    obj = make()
    partial = {name: value for name, value in full_state.items() if name != key}
    with pytest.raises(KeyError, match=key):
        obj.__setstate__(partial)
    # The object still reads, prints and takes a whole state afterwards.
    repr(obj)
    obj.__setstate__(full_state)
    assert obj.__getstate__() == full_state
