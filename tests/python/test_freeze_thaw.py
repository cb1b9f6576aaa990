"""freeze and thaw: the byte form, round trips of every kind, refusals, and hostile input."""

import enum
import math
import random
import re
import struct
import sys

import pytest

from morvel._zolt import freeze, thaw


def stable_id(value):
    """A test id without object addresses, so every run (and every worker) collects the same ids."""
    return re.sub(r" at 0x[0-9a-f]+", "", repr(value))


def uleb(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def zigzag(n):
    return (n << 1) ^ (n >> 63)


def same_shape(a, b):
    """Equal values of exactly the same types all the way down (floats compared by bits)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same_shape(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_shape(a[k], b[k]) for k in a)
    return a == b


ROUND_TRIPS = [
    0, 1, -1, 2**46 - 1, -(2**46), 2**46, -(2**46) - 1, 2**63 - 1, -(2**63),
    0.0, -0.0, 1.5, -1e308, 5e-324, math.inf, -math.inf,
    "", "plain", "é", "日本語", "emoji \U0001F600", "nul\x00inside",
    b"", b"\x00\xff\x80", bytes(range(256)),
    True, False, None,
    [], (), {}, [1, [2, [3, []]]], (1, ("a", (b"b",))),
    {"b": 1, "a": 2, 3: [None], (1, 2): {"x": 1.5}},
    [{"k": (True, None)}, (), [[], {}]],
]


@pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
def test_round_trip_keeps_value_and_type(value):
    back = thaw(freeze(value))
    assert same_shape(back, value), (back, value)


@pytest.mark.parametrize(
    "value, encoded",
    [
        (None, b"\x04"),
        (True, b"\x03\x01"),
        (False, b"\x03\x00"),
        (0, b"\x00\x00"),
        (-1, b"\x00\x01"),
        (1, b"\x00\x02"),
        (2**63 - 1, b"\x00" + uleb(zigzag(2**63 - 1))),
        (-(2**63), b"\x00" + uleb(2**64 - 1)),
        (1.5, b"\x01" + struct.pack("<d", 1.5)),
        ("é", b"\x02\x02\xc3\xa9"),
        (b"ab", b"\x09\x02ab"),
        ([1, "a"], b"\x05\x02\x00\x02\x02\x01a"),
        ((None,), b"\x06\x01\x04"),
        ({"k": False}, b"\x07\x01\x02\x01k\x03\x00"),
        ({7}, b"\x08\x01\x00\x0e"),
    ],
    ids=repr,
)
def test_byte_form(value, encoded):
    assert freeze(value) == encoded
    assert freeze(obj=value) == encoded
    assert same_shape(thaw(data=encoded), value)


def test_bool_is_not_an_int():
    assert freeze(True)[0] == 3 and freeze(1)[0] == 0
    assert thaw(freeze(True)) is True
    assert type(thaw(freeze(1))) is int


@pytest.mark.parametrize("big", [2**63, -(2**63) - 1, 10**40, -(10**40)])
def test_ints_beyond_64_bits_are_refused(big):
    with pytest.raises(OverflowError) as info:
        freeze([1, big])
    assert str(info.value) == "integer too large to freeze (max i64)"


@pytest.mark.parametrize(
    "bits",
    [0x7FF8000000000000, 0x7FF8000000000001, 0xFFF8000000000ABC, 0x7FFFFFFFFFFFFFFF, 0x7FF4000000000000],
    ids=hex,
)
def test_nan_payload_bits_survive(bits):
    nan = struct.unpack("<d", struct.pack("<Q", bits))[0]
    encoded = freeze(nan)
    assert encoded == b"\x01" + struct.pack("<Q", bits)
    assert struct.unpack("<Q", struct.pack("<d", thaw(encoded)))[0] == bits


class Colour(enum.IntEnum):
    RED = 7


class MyStr(str):
    pass


class ShoutingStr(str):
    def __str__(self):
        return self.upper() + "!"


class MyBytes(bytes):
    pass


class MyFloat(float):
    pass


class MyList(list):
    pass


class MyTuple(tuple):
    pass


class MyDict(dict):
    pass


class MyInt(int):
    pass


@pytest.mark.parametrize(
    "value, plain",
    [
        (Colour.RED, 7),
        (MyInt(-3), -3),
        (MyStr("text"), "text"),
        (ShoutingStr("hey"), "HEY!"),
        (MyBytes(b"\x01"), b"\x01"),
        (MyFloat(2.5), 2.5),
        (MyList([1, MyStr("a")]), [1, "a"]),
        (MyTuple((1, 2)), (1, 2)),
        (MyDict(a=1), {"a": 1}),
        (frozenset(), set()),
        (frozenset({1}), {1}),
        ({1, 2, 3}, {1, 2, 3}),
    ],
    ids=repr,
)
def test_subclasses_thaw_as_the_plain_type(value, plain):
    back = thaw(freeze(value))
    assert type(back) is type(plain)
    assert back == plain


def test_lone_surrogates_become_replacement_characters():
    assert thaw(freeze("a\ud800b\udfff")) == "a\ufffdb\ufffd"
    assert freeze("\ud800") == b"\x02\x03\xef\xbf\xbd"


def test_str_subclass_whose_str_raises_stores_a_placeholder(monkeypatch):
    class Broken(str):
        def __str__(self):
            raise ValueError("no text")

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info))
    assert thaw(freeze([Broken("x")])) == ["<unprintable Broken object>"]
    assert len(seen) == 1 and isinstance(seen[0].exc_value, ValueError)


def test_dict_order_is_kept():
    keys = ["z", "a", "m", 3, -1, (1,)]
    back = thaw(freeze({k: i for i, k in enumerate(keys)}))
    assert list(back) == keys and list(back.values()) == list(range(len(keys)))


def test_repeated_key_keeps_its_last_value():
    data = b"\x07\x03" + freeze("k") + freeze(1) + freeze("j") + freeze(2) + freeze("k") + freeze(3)
    back = thaw(data)
    assert back == {"k": 3, "j": 2} and list(back) == ["k", "j"]


def test_set_order_and_repeats_from_bytes():
    assert thaw(b"\x08\x03" + freeze(1) + freeze(1) + freeze(2)) == {1, 2}


def test_frozensets_where_python_needs_a_hashable_value_thaw_as_frozensets():
    value = {frozenset({1, 2}): "key", (1, frozenset({3})): "tuple key"}
    back = thaw(freeze(value))
    assert back == value
    assert all(type(k) in (frozenset, tuple) for k in back)
    nested = thaw(freeze({frozenset({frozenset({1})})}))
    assert type(nested) is set
    (inner,) = nested
    assert type(inner) is frozenset and inner == frozenset({frozenset({1})})
    # Away from such places a set stays a mutable set.
    listed = thaw(freeze([frozenset({1}), (frozenset({2}),)]))
    assert type(listed[0]) is set and type(listed[1][0]) is set


@pytest.mark.parametrize(
    "value, name",
    [
        (1 + 2j, "complex"),
        (object(), "object"),
        (bytearray(b"x"), "bytearray"),
        (memoryview(b"x"), "memoryview"),
        (range(3), "range"),
        (Colour, "EnumType"),
        ([1, {"k": [object()]}], "object"),
        ({(1, 2j): 0}, "complex"),
    ],
    ids=stable_id,
)
def test_other_types_are_refused(value, name):
    with pytest.raises(TypeError) as info:
        freeze(value)
    assert str(info.value) == f"cannot freeze type '{name}'"


def nest(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


def test_nesting_up_to_the_bound_round_trips():
    value = nest(999, 0)  # the leaf sits at level 1000
    assert thaw(freeze(value)) == value
    assert thaw(freeze(nest(999, []))) == nest(999, [])  # the empty list is level 1000


@pytest.mark.parametrize("depth", [1000, 100_000])
def test_nesting_past_the_bound_is_refused(depth):
    with pytest.raises(RecursionError) as info:
        freeze(nest(depth, 0))
    assert "1000" in str(info.value)


def test_self_containing_values_are_refused():
    lst = []
    lst.append(lst)
    d = {}
    d["self"] = [d]
    for value in (lst, d, (1, [lst])):
        with pytest.raises(ValueError) as info:
            freeze(value)
        assert str(info.value) == "cannot freeze a container that contains itself"


def test_shared_but_acyclic_parts_freeze_twice():
    part = [1, 2]
    assert thaw(freeze([part, part, {"p": part}])) == [[1, 2], [1, 2], {"p": [1, 2]}]


class Mutating(str):
    """A str whose str() runs `action` first, changing whatever it closes over."""

    def __new__(cls, text, action):
        made = super().__new__(cls, text)
        made.action = action
        return made

    def __str__(self):
        self.action()
        return "seen"

    __hash__ = str.__hash__


def list_cleared():
    victim = []
    victim.extend([Mutating("c", victim.clear), 1, 2, 3])
    return victim


def list_grown():
    victim = [1]
    victim.append(Mutating("c", lambda: victim.append(0)))
    return victim


def dict_grown():
    victim = {}
    victim[Mutating("k", lambda: victim.update(x=1))] = 1
    return victim


def dict_shrunk():
    victim = {"a": 0}
    victim["k"] = Mutating("v", lambda: victim.pop("a"))
    return victim


def set_grown():
    victim = set()
    victim.add(Mutating("e", lambda: victim.add(99)))
    return victim


@pytest.mark.parametrize(
    "build, kind",
    [(list_cleared, "list"), (list_grown, "list"), (dict_grown, "dict"), (dict_shrunk, "dict"), (set_grown, "et")],
)
def test_containers_changing_size_while_frozen_are_refused(build, kind):
    with pytest.raises(RuntimeError) as info:
        freeze(build())
    assert "changed size" in str(info.value)
    assert kind in str(info.value)


def test_a_str_subclass_may_change_other_containers():
    other = [1, 2]
    assert thaw(freeze([Mutating("x", other.clear), other])) == ["seen", []]


def test_trailing_bytes_are_ignored():
    assert thaw(freeze([1, 2]) + b"\xff\xff garbage") == [1, 2]
    assert thaw(freeze(None) + freeze(1)) is None


def test_bytes_subclass_is_accepted_by_thaw():
    assert thaw(MyBytes(freeze("x"))) == "x"


@pytest.mark.parametrize("data", [bytearray(b"\x04"), memoryview(b"\x04"), "\x04", 4, None, [4]], ids=stable_id)
def test_thaw_takes_only_bytes(data):
    with pytest.raises(TypeError) as info:
        thaw(data)
    assert str(info.value).startswith("argument 'data': ")


def test_argument_counts():
    with pytest.raises(TypeError):
        freeze()
    with pytest.raises(TypeError):
        freeze(1, 2)
    with pytest.raises(TypeError):
        thaw()
    with pytest.raises(TypeError):
        thaw(b"\x04", b"\x04")


END = "Hit the end of buffer, expected more data"
BAD_TAG = "Deserialization error: invalid variant tag"
BAD_VARINT = "Variable-length integer did not terminate within its maximum length"
TOO_DEEP = "Deserialization error: data nested too deeply"


@pytest.mark.parametrize(
    "data, text",
    [
        (b"", END),
        (b"\x00", END),
        (b"\x00\x80", END),
        (b"\x01\x00\x00\x00", END),
        (b"\x02\x05abc", END),
        (b"\x05\x02\x04", END),
        (b"\x07\x01\x04", END),
        (b"\x03", END),
        (b"\x03\x02", "Found a bool that wasn't 0 or 1"),
        (b"\x03\xff", "Found a bool that wasn't 0 or 1"),
        (b"\x02\x01\xff", "Tried to parse invalid utf-8"),
        (b"\x02\x03\xed\xa0\x80", "Tried to parse invalid utf-8"),
        (b"\x0a", BAD_TAG),
        (b"\x05\x01\x0f", BAD_TAG),
        (b"\x80\x01", BAD_TAG),
        (b"\x00" + b"\xff" * 10 + b"\x01", BAD_VARINT),
        (b"\x80\x80\x80\x80\x80\x01", BAD_VARINT),
        (b"\x05" + b"\xff" * 11, BAD_VARINT),
    ],
    ids=repr,
)
def test_bad_bytes_raise_serialization_errors(data, text):
    with pytest.raises(RuntimeError) as info:
        thaw(data)
    assert str(info.value) == f"serialization error: {text}"


SAMPLE = {
    "ints": [0, -1, 2**63 - 1, -(2**63)],
    "float": -2.5,
    "text": "héllo \U0001F600",
    "bytes": b"\x00\x01",
    "flags": (True, False, None),
    "set": {1, 2},
    (1, 2): [[], {}, ()],
}


def test_every_prefix_of_a_valid_encoding_is_refused():
    data = freeze(SAMPLE)
    assert same_shape(thaw(data), SAMPLE)
    for cut in range(len(data)):
        with pytest.raises(RuntimeError) as info:
            thaw(data[:cut])
        assert str(info.value) == f"serialization error: {END}", cut


def test_random_mutations_never_crash():
    data = bytearray(freeze(SAMPLE))
    rng = random.Random(20261215)
    outcomes = set()
    for _ in range(3000):
        mutated = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            mutated[rng.randrange(len(mutated))] = rng.randrange(256)
        try:
            thaw(bytes(mutated))
            outcomes.add("value")
        except RuntimeError as error:
            assert str(error).startswith("serialization error: ")
            outcomes.add("refused")
        except TypeError as error:
            # A mutated key can become an unhashable list or dict.
            assert "unhashable" in str(error)
            outcomes.add("unhashable")
    assert {"value", "refused"} <= outcomes


@pytest.mark.parametrize(
    "data",
    [
        b"\x05" + uleb(2**62),
        b"\x06" + uleb(2**64 - 1),
        b"\x07" + uleb(2**40) + b"\x04",
        b"\x08" + uleb(10**12) + b"\x04\x04",
        b"\x02" + uleb(2**63),
        b"\x09" + uleb(2**40) + b"abc",
        b"\x05\x05" + (b"\x05" + uleb(2**30)) * 5,
    ],
    ids=lambda d: d[:12].hex(),
)
def test_oversized_lengths_fail_without_allocating(data):
    with pytest.raises(RuntimeError) as info:
        thaw(data)
    assert str(info.value) == f"serialization error: {END}"


@pytest.mark.parametrize("opener", [b"\x05\x01", b"\x06\x01", b"\x08\x01", b"\x07\x01\x04"], ids=bytes.hex)
def test_nesting_bomb_is_refused(opener):
    with pytest.raises(RuntimeError) as info:
        thaw(opener * 200_000 + b"\x04")
    assert str(info.value) == f"serialization error: {TOO_DEEP}"


def test_deepest_accepted_nesting_thaws():
    assert thaw(b"\x05\x01" * 999 + b"\x04") == nest(999, None)
    with pytest.raises(RuntimeError):
        thaw(b"\x05\x01" * 1000 + b"\x04")


@pytest.mark.parametrize(
    "data",
    [
        b"\x07\x01" + freeze([1]) + freeze(0),
        b"\x07\x01" + freeze({}) + freeze(0),
        b"\x08\x01" + freeze([]),
        b"\x07\x01\x06\x01" + freeze([]) + freeze(0),
    ],
    ids=bytes.hex,
)
def test_unhashable_keys_from_bytes_raise_type_error(data):
    with pytest.raises(TypeError) as info:
        thaw(data)
    assert "unhashable" in str(info.value)


def test_docstrings_and_signatures():
    assert freeze.__text_signature__ == "(obj)"
    assert thaw.__text_signature__ == "(data)"
    assert "freeze(value) -> bytes" in freeze.__doc__
    assert "thaw(bytes) -> value" in thaw.__doc__


def test_scripts_reach_freeze_and_thaw_as_builtins():
    from morvel._zolt import Pipeline

    pipeline = Pipeline()
    assert pipeline.execute('thaw(freeze([1, "a", {"k": 2.5}, None]))') == [1, "a", {"k": 2.5}, None]
    assert pipeline.execute("freeze(-1)") == b"\x00\x01"
