"""PragmaType, Pragma and pragma_directives(): the kinds of pragma, one pragma as written and
the list of directive names."""

import pytest

from morvel import _zolt

PragmaType = _zolt.PragmaType
Pragma = _zolt.Pragma

# (number, CamelCase name, UPPER name) of every member, in ascending number order.
MEMBERS = [
    (1, "Optimize", "OPTIMIZE"), (2, "Warning", "WARNING"), (3, "Inline", "INLINE"), (4, "Pure", "PURE"),
    (5, "Cache", "CACHE"), (6, "Debug", "DEBUG"), (7, "Tco", "TCO"), (8, "Jit", "JIT"),
    (10, "NdMode", "ND_MODE"), (11, "NdWorkers", "ND_WORKERS"), (12, "NdMemoize", "ND_MEMOIZE"),
    (13, "NdBatchSize", "ND_BATCH_SIZE"), (14, "Unknown", "UNKNOWN"),
]

DIRECTIVES = ["optimize", "warning", "inline", "pure", "cache", "debug", "tco", "jit", "nd_mode", "nd_workers",
              "nd_memoize", "nd_batch_size"]


@pytest.mark.parametrize("number, name, upper", MEMBERS)
def test_each_member_has_its_number_names_and_repr(number, name, upper):
    member = getattr(PragmaType, name)
    assert getattr(PragmaType, upper) is member
    assert member.value == number and int(member) == number
    assert repr(member) == str(member) == f"PragmaType.{name}"
    assert member == number and not (member != number)
    assert member != number + 1


def test_all_variants_are_the_singletons_in_number_order():
    variants = PragmaType.all_variants()
    assert len(variants) == 13
    assert [v.value for v in variants] == [m[0] for m in MEMBERS]
    for variant, (_, name, _) in zip(variants, MEMBERS):
        assert variant is getattr(PragmaType, name)
    assert variants[7] is PragmaType.Jit and variants[8] is PragmaType.NdMode and variants[-1] is PragmaType.Unknown
    assert 9 not in [v.value for v in variants]
    assert PragmaType.all_variants() is not variants


def test_comparisons_and_hashing():
    assert PragmaType.Optimize == True  # noqa: E712 - a bool is the integer 1
    assert PragmaType.Optimize != "optimize"
    assert PragmaType.Optimize != PragmaType.Warning
    assert PragmaType.Optimize != 2**70
    with pytest.raises(TypeError):
        PragmaType.Optimize < PragmaType.Warning  # noqa: B015
    with pytest.raises(TypeError):
        hash(PragmaType.Tco)
    with pytest.raises(TypeError):
        {PragmaType.Tco}


def test_the_class_has_no_constructor_and_no_subclasses():
    with pytest.raises(TypeError):
        PragmaType()
    with pytest.raises(TypeError):
        type("Sub", (PragmaType,), {})
    assert PragmaType.__module__ == "morvel._zolt"


def test_a_pragma_keeps_what_it_was_made_with():
    options = {}
    pragma = Pragma(PragmaType.Optimize, "optimize", 2, options)
    assert pragma.line is None
    assert pragma.type is PragmaType.Optimize
    assert pragma.directive == "optimize" and pragma.value == 2
    assert pragma.options is options
    options["k"] = 1
    assert pragma.options == {"k": 1}
    assert repr(pragma) == "<Pragma optimize=2>"
    assert repr(Pragma(PragmaType.NdMode, "nd_mode", "thread", {}, line=3)) == "<Pragma nd_mode='thread'>"
    # The kind and the directive need not agree.
    assert Pragma(PragmaType.Tco, "optimize", True, None).type is PragmaType.Tco
    assert Pragma(type=PragmaType.Jit, directive="jit", value="all", options={}, line=-1).line == -1


@pytest.mark.parametrize("arguments, error", [
    ((1, "optimize", 2, {}), TypeError),
    (("Optimize", "optimize", 2, {}), TypeError),
    ((PragmaType.Optimize, 5, 2, {}), TypeError),
    ((PragmaType.Optimize, "optimize", 2, {}, 2**31), OverflowError),
    ((PragmaType.Optimize, "optimize", 2, {}, "3"), TypeError),
    ((PragmaType.Optimize, "optimize", 2), TypeError),
])
def test_refused_constructor_arguments(arguments, error):
    with pytest.raises(error):
        Pragma(*arguments)


def test_an_int_type_names_the_classes_in_its_message():
    with pytest.raises(TypeError, match="'int' object is not an instance of 'PragmaType'"):
        Pragma(1, "optimize", 2, {})


def test_every_field_can_be_replaced_and_a_refused_value_changes_nothing():
    pragma = Pragma(PragmaType.Optimize, "optimize", 2, {}, line=4)
    pragma.type = PragmaType.Debug
    pragma.directive = "debug"
    marker = object()
    pragma.value = marker
    pragma.options = [1]
    pragma.line = None
    assert (pragma.type, pragma.directive, pragma.value, pragma.options, pragma.line) == (
        PragmaType.Debug, "debug", marker, [1], None)
    for field, bad, error in [("type", 4, TypeError), ("directive", b"x", TypeError), ("line", 2**40, OverflowError),
                              ("line", 1.5, TypeError)]:
        with pytest.raises(error):
            setattr(pragma, field, bad)
    assert (pragma.type, pragma.directive, pragma.line) == (PragmaType.Debug, "debug", None)
    with pytest.raises(AttributeError):
        del pragma.value


def test_the_repr_of_a_value_that_refuses_its_repr_raises():
    class Stubborn:
        def __repr__(self):
            raise ValueError("no repr")

    with pytest.raises(ValueError, match="no repr"):
        repr(Pragma(PragmaType.Unknown, "x", Stubborn(), {}))


def test_pragma_directives_is_a_new_list_of_the_table():
    first = _zolt.pragma_directives()
    assert first == DIRECTIVES
    first.append("extra")
    assert _zolt.pragma_directives() == DIRECTIVES
    with pytest.raises(TypeError):
        _zolt.pragma_directives(1)


def test_the_analysis_names_the_same_directives():
    with pytest.raises(RuntimeError) as refused:
        _zolt.Pipeline().execute('pragma("fast", True)\n')
    assert "Known: " + ", ".join(DIRECTIVES) in str(refused.value)


def test_class_and_member_documentation():
    assert PragmaType.__doc__ == "Types of pragmas supported."
    assert PragmaType.value.__doc__ == "Get the integer value of this pragma type."
    assert PragmaType.all_variants.__doc__ == "Return all enum variants as a list."
    assert Pragma.__doc__ == "Represents a pragma directive."
    assert Pragma.__text_signature__ == "(type, directive, value, options, line=None)"
    assert _zolt.pragma_directives.__text_signature__ == "()"
    for cls in (PragmaType, Pragma, _zolt.PragmaContext):
        assert cls.__module__ == "morvel._zolt"
        assert cls.__qualname__ == cls.__name__
