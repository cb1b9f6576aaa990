"""The Python classes of user types as the engine module offers them: TraitRegistry, which Python
code can make, and the shapes of the classes that only the engine makes."""

import pytest

from morvel import _zolt
from morvel._zolt import MorvelEnumVariant, MorvelStructType, MorvelUnionType, TraitRegistry


def test_a_new_trait_registry_is_empty_and_clearing_it_keeps_it_so():
    registry = TraitRegistry()
    assert registry.len() == 0
    assert isinstance(registry.len(), int)
    assert registry.is_empty() is True
    assert registry.clear() is None
    assert (registry.len(), registry.is_empty()) == (0, True)


def test_trait_registry_methods_and_constructor_take_no_arguments():
    registry = TraitRegistry()
    for call in (lambda: TraitRegistry(1), lambda: registry.len(1), lambda: registry.clear(x=1)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize(
    "member, signature, doc",
    [
        (TraitRegistry, "()", "Registry for trait definitions."),
        (TraitRegistry.len, "($self)", "Get number of registered traits."),
        (TraitRegistry.is_empty, "($self)", ""),
        (TraitRegistry.clear, "($self)", "Clear all trait definitions."),
        (MorvelUnionType.variants, "($self)",
         "Return variant names in declaration order. Used by the linter\nexhaustiveness check."),
        (MorvelStructType.__dir__, "($self)", ""),
    ],
)
def test_text_signatures_and_docstrings(member, signature, doc):
    assert member.__text_signature__ == signature
    assert (member.__doc__ or "") == doc


@pytest.mark.parametrize(
    "cls, module, doc",
    [
        (TraitRegistry, "builtins", "Registry for trait definitions."),
        (MorvelEnumVariant, "builtins",
         "Opaque Python object representing an enum variant.\n"
         "Equality is by (enum_name, variant_name), not by string content."),
        (MorvelUnionType, "builtins",
         "Python-visible namespace object for a tagged union.\n\n"
         "Holds an ordered map of variant names so the linter and pattern\n"
         "exhaustiveness check can enumerate variants in declaration order."),
        (MorvelStructType, "morvel._zolt",
         "Callable struct type for AST mode. Replaces `dataclasses.make_dataclass`.\n\n"
         "Acts as the constructor: `Point(1, 2)` calls `MorvelStructType.__call__`\n"
         "which creates a `MorvelStructProxy` with the field values."),
    ],
)
def test_class_modules_and_docstrings(cls, module, doc):
    assert cls.__module__ == module
    assert cls.__doc__ == doc


@pytest.mark.parametrize("cls", [MorvelEnumVariant, MorvelUnionType, MorvelStructType])
def test_only_the_engine_makes_the_other_user_type_objects(cls):
    with pytest.raises(TypeError, match="cannot create"):
        cls()


def test_the_enum_type_class_is_not_a_module_attribute():
    assert not hasattr(_zolt, "MorvelEnumType")


@pytest.mark.parametrize("cls", [TraitRegistry, MorvelEnumVariant, MorvelUnionType, MorvelStructType])
def test_user_type_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
