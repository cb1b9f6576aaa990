"""The read-only namespaces RUNTIME and ND, and the runtime introspection object."""

import gc
import weakref

import pytest

import morvel._zolt as zolt
from morvel._zolt import FrozenNamespace, MorvelRuntime, build_nd, build_runtime


@pytest.fixture(params=["runtime", "nd"])
def namespace_case(request):
    if request.param == "runtime":
        return build_runtime(), "RUNTIME", {"smallint_max": 2**46 - 1, "smallint_min": -(2**46)}
    return build_nd(), "ND", {"sequential": "sequential", "thread": "thread", "process": "process"}


def test_entries_are_read_as_attributes(namespace_case):
    ns, _, entries = namespace_case
    for key, value in entries.items():
        got = getattr(ns, key)
        assert got == value and type(got) is type(value)


def test_dir_lists_the_keys_sorted_and_nothing_else(namespace_case):
    ns, _, entries = namespace_case
    assert ns.__dir__() == sorted(entries)
    assert dir(ns) == sorted(entries)


def test_repr_names_every_key_in_order(namespace_case):
    ns, name, entries = namespace_case
    assert repr(ns) == name + "(" + ", ".join(f"{name}.{k}" for k in sorted(entries)) + ")"


def test_runtime_repr_text():
    assert repr(build_runtime()) == "RUNTIME(RUNTIME.smallint_max, RUNTIME.smallint_min)"
    assert repr(build_nd()) == "ND(ND.process, ND.sequential, ND.thread)"


@pytest.mark.parametrize("missing", ["nd_mode", "SMALLINT_MAX", "smallint", "smallint_max ", "", "é\ud800"])
def test_missing_entries_name_the_namespace(missing):
    with pytest.raises(AttributeError) as info:
        getattr(build_runtime(), missing)
    assert str(info.value) == f"'RUNTIME' has no attribute '{missing}'"


def test_missing_nd_entry():
    with pytest.raises(AttributeError) as info:
        build_nd().smallint_max
    assert str(info.value) == "'ND' has no attribute 'smallint_max'"


def test_class_members_come_before_entries():
    ns = build_runtime()
    assert ns.__class__ is FrozenNamespace
    assert callable(ns.__dir__)


def test_non_string_attribute_names_keep_the_lookup_error():
    with pytest.raises(TypeError):
        getattr(build_runtime(), 3)


@pytest.mark.parametrize("name", ["smallint_max", "new_name", "__dir__"])
def test_namespaces_cannot_be_changed(name):
    ns = build_runtime()
    with pytest.raises(AttributeError):
        setattr(ns, name, 1)
    with pytest.raises(AttributeError):
        delattr(ns, name)
    assert ns.smallint_max == 2**46 - 1


def test_each_build_gives_a_new_object_with_equal_entries():
    a, b = build_runtime(), build_runtime()
    assert a is not b
    assert dir(a) == dir(b)
    assert [getattr(a, k) for k in dir(a)] == [getattr(b, k) for k in dir(b)]
    assert build_nd() is not build_nd()


def test_builders_take_no_arguments():
    for builder in (build_runtime, build_nd):
        with pytest.raises(TypeError):
            builder(1)
        with pytest.raises(TypeError):
            builder(name="x")


def test_frozen_namespace_class_facts():
    assert FrozenNamespace.__module__ == "morvel._zolt"
    assert FrozenNamespace.__qualname__ == "FrozenNamespace"
    assert FrozenNamespace.__doc__ == "Read-only namespace for builtin constants."
    with pytest.raises(TypeError):
        FrozenNamespace()
    with pytest.raises(TypeError):
        type("Sub", (FrozenNamespace,), {})
    assert FrozenNamespace.__dir__.__text_signature__ == "($self)"
    assert build_runtime.__text_signature__ == "()" and build_nd.__text_signature__ == "()"
    assert build_runtime.__self__ is zolt


# ---- MorvelRuntime ----

DEFAULTS = {"jit": True, "tco": True, "cache": True, "debug": False, "optimize": 3,
            "modules": [], "version": "0.1.1", "extensions": []}


@pytest.mark.parametrize("make", [lambda: MorvelRuntime(), lambda: MorvelRuntime(None),
                                  lambda: MorvelRuntime(pragma_context=None)])
def test_defaults_without_a_pragma_context(make):
    rt = make()
    for name, value in DEFAULTS.items():
        got = getattr(rt, name)
        assert got == value and type(got) is type(value), name


@pytest.mark.parametrize("bad", [0, "ctx", object(), {}])
def test_constructor_refuses_other_objects(bad):
    with pytest.raises(TypeError) as info:
        MorvelRuntime(bad)
    assert str(info.value).startswith("argument 'pragma_context': ")
    assert "PragmaContext" in str(info.value)


@pytest.mark.parametrize("bad", [None, 1, object()])
def test_set_pragma_context_refuses_and_keeps_the_defaults(bad):
    rt = MorvelRuntime()
    with pytest.raises(TypeError) as info:
        rt._set_pragma_context(bad)
    assert str(info.value).startswith("argument 'pc': ")
    assert (rt.jit, rt.optimize) == (True, 3)


def test_an_attached_pragma_context_is_read_at_each_call():
    from morvel._zolt import Pragma, PragmaContext, PragmaType

    pc = PragmaContext()
    pc.add(Pragma(PragmaType.Optimize, "optimize", 2, {}))
    rt = MorvelRuntime()
    rt._set_pragma_context(pc)
    assert (rt.optimize, rt.jit, rt.tco, rt.cache, rt.debug) == (2, False, True, True, False)
    pc.optimize_level = 1
    pc.add(Pragma(PragmaType.Jit, "jit", True, {}))
    pc.add(Pragma(PragmaType.Tco, "tco", False, {}))
    pc.add(Pragma(PragmaType.Cache, "cache", False, {}))
    pc.add(Pragma(PragmaType.Debug, "debug", True, {}))
    assert (rt.optimize, rt.jit, rt.tco, rt.cache, rt.debug) == (1, True, False, False, True)
    # Made with its context; another one replaces it, and None cannot detach it.
    other = PragmaContext()
    made = MorvelRuntime(pc)
    assert made.optimize == 1
    made._set_pragma_context(other)
    assert made.optimize == 0
    with pytest.raises(TypeError):
        made._set_pragma_context(None)
    assert made.optimize == 0 and made.jit is False


def test_modules_keep_first_registration_order_without_repeats():
    rt = MorvelRuntime()
    for name in ["io", "sys", "io", "json", "sys"]:
        assert rt._add_module(name) is None
    assert rt.modules == ["io", "sys", "json"]


def test_modules_getter_returns_a_new_list():
    rt = MorvelRuntime()
    rt._add_module("io")
    listed = rt.modules
    listed.append("evil")
    assert rt.modules == ["io"] and rt.modules is not rt.modules


@pytest.mark.parametrize("bad", [1, None, b"io"])
def test_add_module_takes_only_str(bad):
    rt = MorvelRuntime()
    with pytest.raises(TypeError) as info:
        rt._add_module(bad)
    assert str(info.value).startswith("argument 'name': ")
    assert rt.modules == []


class Extension:
    def __init__(self, name):
        self.name = name

    def to_dict(self):
        return {"name": self.name}


class Context:
    def __init__(self, extensions):
        self._extensions = extensions


def test_extensions_follow_the_contexts_order():
    rt = MorvelRuntime()
    rt._set_context(Context({"b": Extension("b"), "a": Extension("a")}))
    assert rt.extensions == [{"name": "b"}, {"name": "a"}]


def test_set_context_replaces_the_previous_one():
    rt = MorvelRuntime()
    rt._set_context(Context({"x": Extension("x")}))
    rt._set_context(Context({}))
    assert rt.extensions == []


def test_context_without_extensions_raises_attribute_error():
    rt = MorvelRuntime()
    rt._set_context(object())
    with pytest.raises(AttributeError):
        rt.extensions
    rt._set_context(None)
    with pytest.raises(AttributeError):
        rt.extensions


@pytest.mark.parametrize(
    "extensions, error",
    [
        ([Extension("a")], AttributeError),  # a list has no values()
        ({"a": object()}, AttributeError),  # an item without to_dict()
        ({"a": Extension("a"), "b": 5}, AttributeError),
    ],
)
def test_errors_of_the_walk_propagate_unchanged(extensions, error):
    rt = MorvelRuntime()
    rt._set_context(Context(extensions))
    with pytest.raises(error):
        rt.extensions


def test_exception_from_to_dict_propagates():
    class Failing:
        def to_dict(self):
            raise KeyError("boom")

    rt = MorvelRuntime()
    rt._set_context(Context({"f": Failing()}))
    with pytest.raises(KeyError):
        rt.extensions


def test_changing_the_object_while_it_is_read_is_refused():
    rt = MorvelRuntime()

    class Reentrant:
        def to_dict(self):
            rt._add_module("late")
            return {}

    rt._set_context(Context({"r": Reentrant()}))
    with pytest.raises(RuntimeError) as info:
        rt.extensions
    assert str(info.value) == "Already borrowed"
    assert rt.modules == []


def test_a_context_that_refers_back_is_collected():
    rt = MorvelRuntime()
    ctx = Context({})
    ctx.runtime = rt
    rt._set_context(ctx)
    probe = weakref.ref(ctx)
    del rt, ctx
    gc.collect()
    assert probe() is None


def test_runtime_class_facts():
    rt = MorvelRuntime()
    assert repr(rt) == "<MorvelRuntime>"
    assert MorvelRuntime.__module__ == "morvel._zolt"
    assert MorvelRuntime.__text_signature__ == "(pragma_context=None)"
    assert MorvelRuntime.__doc__.startswith("Runtime introspection object exposed as `morvel` builtin in Morvel code.\n\n")
    with pytest.raises(TypeError):
        type("Sub", (MorvelRuntime,), {})
    for name in DEFAULTS:
        with pytest.raises(AttributeError):
            setattr(rt, name, 1)
    with pytest.raises(AttributeError):
        rt.anything = 1
    assert MorvelRuntime._set_context.__text_signature__ == "($self, ctx)"
    assert MorvelRuntime._set_pragma_context.__doc__.endswith("Set the pragma context (called after Morvel init).")
    assert MorvelRuntime._add_module.__doc__.endswith("Register a loaded module.")


def test_type_names_carry_the_module():
    assert str(MorvelRuntime) == "<class 'morvel._zolt.MorvelRuntime'>"
    assert str(FrozenNamespace) == "<class 'morvel._zolt.FrozenNamespace'>"
