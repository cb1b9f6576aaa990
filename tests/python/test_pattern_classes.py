"""The seven pattern classes of the engine module: construction and defaults, attributes, texts,
equality and hashing within one class, pickling and copying, and their kinds."""

import copy
import pickle

import pytest

from morvel import _zolt, nodes
from morvel._zolt import (
    PatternEnum,
    PatternLiteral,
    PatternOr,
    PatternStruct,
    PatternTuple,
    PatternVar,
    PatternWildcard,
)

CLASSES = [PatternWildcard, PatternLiteral, PatternVar, PatternOr, PatternTuple, PatternStruct, PatternEnum]


def sample_objects():
    """One object of each class, with fields that tell it apart from its class's defaults."""
    return [
        PatternWildcard(),
        PatternLiteral(5),
        PatternVar("n"),
        PatternOr((PatternLiteral(1), PatternLiteral(2))),
        PatternTuple((PatternVar("a"), ("*", "rest"))),
        PatternStruct("Option", ["value"], "Some"),
        PatternEnum("Color", "Red"),
    ]


def test_kinds_follow_the_class_order():
    for number, obj in enumerate(sample_objects()):
        assert obj.pattern_tag() == number
        assert type(obj.pattern_tag()) is int


def test_classes_are_engine_classes_and_the_host_nodes_module_offers_them():
    for cls in CLASSES:
        assert cls.__module__ == "morvel._zolt"
        assert getattr(nodes, cls.__name__) is cls
        with pytest.raises(TypeError):
            type("Derived", (cls,), {})


def test_defaults_when_arguments_are_left_out():
    assert PatternLiteral().value is None
    assert PatternVar().name == ""
    assert PatternOr().patterns is None and PatternTuple().patterns is None
    empty = PatternStruct()
    assert (empty.name, empty.fields, empty.variant) == ("", None, None)
    assert (PatternEnum().enum_name, PatternEnum().variant_name) == ("", "")


def test_arguments_by_keyword_and_attributes_return_what_was_given():
    fields = ["x", "y"]
    struct = PatternStruct(name="Point", fields=fields, variant=None)
    assert struct.fields is fields and struct.variant is None
    patterns = [PatternVar("a")]
    assert PatternTuple(patterns=patterns).patterns is patterns
    assert PatternOr(patterns=patterns).patterns is patterns
    value = object()
    assert PatternLiteral(value=value).value is value
    assert PatternEnum(variant_name="V", enum_name="E").enum_name == "E"


@pytest.mark.parametrize(
    "make, argument",
    [
        (lambda: PatternVar(None), "name"),
        (lambda: PatternVar(3), "name"),
        (lambda: PatternStruct(None), "name"),
        (lambda: PatternStruct("P", [], 7), "variant"),
        (lambda: PatternEnum(1, "V"), "enum_name"),
        (lambda: PatternEnum("E", None), "variant_name"),
    ],
)
def test_text_arguments_refuse_other_types_naming_the_argument(make, argument):
    with pytest.raises(TypeError) as raised:
        make()
    assert f"while processing '{argument}'" in raised.value.__notes__


def test_attributes_are_read_only():
    for obj, attribute in [(PatternVar("n"), "name"), (PatternLiteral(1), "value"), (PatternEnum("E", "V"), "enum_name")]:
        with pytest.raises(AttributeError):
            setattr(obj, attribute, "other")


@pytest.mark.parametrize(
    "obj, text",
    [
        (PatternWildcard(), "<PatternWildcard>"),
        (PatternLiteral("s"), "<PatternLiteral 's'>"),
        (PatternVar("n"), "<PatternVar n>"),
        (PatternOr((PatternWildcard(),)), "<PatternOr (<PatternWildcard>,)>"),
        (PatternTuple(), "<PatternTuple None>"),
        (PatternStruct("Point", ["x"]), "<PatternStruct Point>"),
        (PatternStruct("Option", ["v"], "Some"), "<PatternStruct Option.Some>"),
        (PatternEnum("Color", "Red"), "<PatternEnum Color.Red>"),
    ],
)
def test_texts(obj, text):
    assert repr(obj) == text and str(obj) == text


def test_equality_within_one_class_only():
    for left, right in zip(sample_objects(), sample_objects()):
        assert left == right and not (left != right)
        assert hash(left) == hash(right)
    # Equal fields in different classes never make equal objects.
    assert PatternOr((1,)) != PatternTuple((1,))
    assert PatternVar("x") != "x" and "x" != PatternVar("x")
    assert PatternLiteral(1) != 1
    assert PatternVar("a") != PatternVar("b")
    assert PatternEnum("E", "A") != PatternEnum("E", "B")
    with pytest.raises(TypeError):
        PatternVar("a") < PatternVar("b")


def test_fixed_hashes_and_what_they_cover():
    assert hash(PatternWildcard()) == 305419896
    assert hash(PatternTuple()) == hash(None)
    assert hash(PatternLiteral("text")) == hash("text")
    # Fields take no part in a struct pattern's hash, but do in its equality.
    a, b = PatternStruct("P", ["x"], "V"), PatternStruct("P", ["y"], "V")
    assert a != b and hash(a) == hash(b)
    # No variant and an empty variant are different patterns.
    none, empty = PatternStruct("P", [], None), PatternStruct("P", [], "")
    assert none != empty and hash(none) != hash(empty)
    # The same texts hash the same in every process: the key is fixed.
    assert hash(PatternVar("n")) == hash(PatternVar("n"))
    assert hash(PatternEnum("Ab", "c")) != hash(PatternEnum("A", "bc"))


def test_held_objects_that_cannot_be_hashed_or_compared_raise():
    with pytest.raises(TypeError):
        hash(PatternTuple([PatternVar("a")]))
    with pytest.raises(TypeError):
        hash(PatternLiteral(_zolt.Op(1)))
    assert PatternTuple([PatternVar("a")]) == PatternTuple([PatternVar("a")])

    class Sore:
        def __eq__(self, other):
            raise ValueError("no comparing")

        __hash__ = object.__hash__

    with pytest.raises(ValueError, match="no comparing"):
        PatternLiteral(Sore()) == PatternLiteral(Sore())


@pytest.mark.parametrize("obj", sample_objects() + [PatternStruct("P", ["x"]), PatternTuple()])
def test_pickling_and_copying_keep_every_field(obj):
    for again in (pickle.loads(pickle.dumps(obj)), copy.copy(obj), copy.deepcopy(obj)):
        assert type(again) is type(obj) and again == obj
    if isinstance(obj, PatternStruct):
        assert pickle.loads(pickle.dumps(obj)).variant == obj.variant


def test_state_dicts():
    assert PatternWildcard().__getstate__() is None
    assert PatternStruct("P", ["x"], None).__getstate__() == {"name": "P", "fields": ["x"], "variant": None}
    assert list(PatternStruct("P", ["x"], "V").__getstate__()) == ["name", "fields", "variant"]
    assert PatternEnum("E", "V").__getstate__() == {"enum_name": "E", "variant_name": "V"}
    struct = PatternStruct()
    struct.__setstate__({"name": "Q", "fields": ("a",)})
    assert (struct.name, struct.fields, struct.variant) == ("Q", ("a",), None)


def test_bad_states_fail_in_order_and_leave_the_object_usable():
    struct = PatternStruct("P", ["x"], "V")
    with pytest.raises(TypeError):
        struct.__setstate__(["not", "a", "dict"])
    with pytest.raises(KeyError):
        struct.__setstate__({"name": "Q"})
    with pytest.raises(TypeError):
        struct.__setstate__({"name": "Q", "fields": [], "variant": 3})
    assert (struct.name, struct.fields, struct.variant) == ("P", ["x"], "V")
    var = PatternVar("n")
    with pytest.raises(KeyError):
        var.__setstate__({})
    assert var.name == "n"
    PatternWildcard().__setstate__("anything")
