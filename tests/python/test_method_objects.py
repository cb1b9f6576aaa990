"""MorvelMethod and BoundMorvelMethod from Python: the descriptor, calls that pass the
instance first, their attributes and texts, and the classes that Python cannot instantiate."""

import gc
import weakref

import pytest

from morvel._zolt import BoundMorvelMethod, MorvelMethod, MorvelStruct, SuperProxy


def echo(*args, **kwargs):
    return args, kwargs


class Holder:
    method = MorvelMethod(echo)


def test_read_through_an_instance_the_method_binds_to_it_and_through_the_class_it_is_itself():
    holder = Holder()
    bound = holder.method
    assert isinstance(bound, BoundMorvelMethod)
    assert bound.instance is holder and bound.func is echo
    assert Holder.method is Holder.__dict__["method"]
    assert isinstance(Holder.method, MorvelMethod)
    assert Holder.method.__get__(None, Holder) is Holder.method
    assert Holder.method.__get__(holder, Holder).instance is holder
    # Every read makes a new bound method.
    assert holder.method is not holder.method


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda m: m(), ((), {})),
        (lambda m: m(1), ((1,), {})),
        (lambda m: m(1, key=2), ((1,), {"key": 2})),
        (lambda m: m(*[1, 2, 3]), ((1, 2, 3), {})),
        (lambda m: m(**{"a": 1, "b": 2}), ((), {"a": 1, "b": 2})),
    ],
)
def test_a_bound_call_passes_the_instance_first_then_the_arguments_as_given(call, expected):
    holder = Holder()
    args, kwargs = call(holder.method)
    assert args[0] is holder
    assert (args[1:], kwargs) == expected


def test_an_exception_of_the_function_passes_through_unchanged():
    class Boom(Exception):
        pass

    error = Boom("inside")

    def fail(self, *args):
        raise error

    class Owner:
        method = MorvelMethod(fail)

    with pytest.raises(Boom) as raised:
        Owner().method(1)
    assert raised.value is error


def test_any_object_is_accepted_and_calling_a_non_callable_raises_python_s_type_error():
    wrapped = MorvelMethod(42)
    assert wrapped.func == 42
    bound = wrapped.__get__(object(), None)
    with pytest.raises(TypeError, match="not callable"):
        bound()


@pytest.mark.parametrize(
    "make",
    [lambda: MorvelMethod(), lambda: MorvelMethod(echo, echo), lambda: MorvelMethod(fn=echo)],
    ids=["no argument", "two arguments", "other keyword"],
)
def test_the_constructor_takes_exactly_func(make):
    with pytest.raises(TypeError):
        make()
    assert MorvelMethod(func=echo).func is echo


def test_texts_and_docstrings():
    assert repr(MorvelMethod(echo)) == "<MorvelMethod>"
    assert repr(Holder().method) == "<BoundMorvelMethod>"
    assert MorvelMethod.__doc__ == "Unbound method descriptor: wraps a function and implements __get__."
    assert MorvelMethod.__text_signature__ == "(func)"
    assert BoundMorvelMethod.__doc__ == "Bound method: prepends instance as first argument on call."
    assert SuperProxy.__doc__ == (
        "Proxy for `super` keyword: provides access to parent methods bound to the current instance."
    )
    for cls in (MorvelMethod, BoundMorvelMethod, SuperProxy, MorvelStruct):
        assert cls.__module__ == "morvel._zolt"


@pytest.mark.parametrize("cls", [BoundMorvelMethod, SuperProxy, MorvelStruct])
def test_classes_without_a_python_constructor_refuse_instantiation(cls):
    with pytest.raises(TypeError):
        cls()


def test_attributes_are_read_only():
    bound = Holder().method
    with pytest.raises(AttributeError):
        bound.func = echo
    with pytest.raises(AttributeError):
        bound.instance = None
    with pytest.raises(AttributeError):
        MorvelMethod(echo).func = echo


def test_a_cycle_through_a_bound_method_is_collected():
    class Node:
        method = MorvelMethod(echo)

    node = Node()
    node.keep = node.method  # node -> bound method -> node
    collected = []
    probe = weakref.ref(node, lambda _: collected.append(True))
    del node
    gc.collect()
    assert collected == [True] and probe() is None
