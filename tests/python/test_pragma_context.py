"""PragmaContext: the settings a program's pragmas adjust, each kind's checks and messages, the
queries, and the stack of saved states."""

import pytest

from morvel import _zolt, exc

K = _zolt.PragmaType


def pragma(kind, value, options=None, directive="d"):
    return _zolt.Pragma(kind, directive, value, {} if options is None else options)


@pytest.fixture
def ctx():
    return _zolt.PragmaContext()


def test_a_new_context_has_the_initial_settings(ctx):
    assert ctx.optimize_level == 0
    assert ctx.cache_enabled is True and ctx.tco_enabled is True
    assert (ctx.debug_mode, ctx.jit_enabled, ctx.jit_all, ctx.nd_memoize) == (False, False, False, False)
    assert ctx.nd_mode == "sequential" and ctx.nd_workers == 0 and ctx.nd_batch_size == 0
    assert ctx.warnings == {} and ctx.inline_hints == {} and ctx.pure_functions == set() and ctx.pragmas == []
    assert ctx.is_warning_enabled("anything") is True
    assert ctx.should_inline("f") == "auto"
    assert ctx.is_pure("f") is False
    other = _zolt.PragmaContext()
    assert other.warnings is not ctx.warnings and other.pure_functions is not ctx.pure_functions


# (kind, value, options, field, expected value of the field afterwards)
ACCEPTED = [
    (K.Optimize, 3, None, "optimize_level", 3),
    (K.Optimize, True, None, "optimize_level", 1),
    (K.Cache, False, None, "cache_enabled", False),
    (K.Debug, True, None, "debug_mode", True),
    (K.Tco, False, None, "tco_enabled", False),
    (K.Jit, True, None, "jit_enabled", True),
    (K.NdMode, "Thread", None, "nd_mode", "thread"),
    (K.NdMode, "PROCESS", None, "nd_mode", "process"),
    (K.NdWorkers, 0, None, "nd_workers", 0),
    (K.NdWorkers, 8, None, "nd_workers", 8),
    (K.NdMemoize, True, None, "nd_memoize", True),
    (K.NdBatchSize, 64, None, "nd_batch_size", 64),
]


@pytest.mark.parametrize("kind, value, options, field, expected", ACCEPTED)
def test_accepted_pragmas_set_their_field(ctx, kind, value, options, field, expected):
    record = pragma(kind, value, options)
    ctx.add(record)
    assert getattr(ctx, field) == expected
    assert ctx.pragmas == [record] and ctx.pragmas[0] is record


# Stands for options that are the object None (a missing options entry of a row means {}).
NONE = "options: None"

# (kind, value, options, exception class, exact message or None for "any")
REFUSED = [
    (K.Optimize, 4, None, exc.MorvelPragmaError, "Optimization level must be 0-3, got 4"),
    (K.Optimize, -1, None, exc.MorvelPragmaError, "Optimization level must be 0-3, got -1"),
    (K.Optimize, 2.0, None, exc.MorvelPragmaError, "Pragma 'optimize' requires an integer 0-3"),
    (K.Optimize, 2**40, None, exc.MorvelPragmaError, "Pragma 'optimize' requires an integer 0-3"),
    (K.Warning, 0, None, exc.MorvelPragmaError, "Pragma 'warning' requires True or False"),
    (K.Warning, True, NONE, TypeError, None),
    (K.Warning, True, [("name", "x")], TypeError, None),
    (K.Inline, "sometimes", None, exc.MorvelPragmaError, "Unknown inline hint: sometimes"),
    (K.Inline, "Sometimes", None, exc.MorvelPragmaError, "Unknown inline hint: sometimes"),
    (K.Inline, 1, None, TypeError, None),
    # The options' type is checked before the hint word.
    (K.Inline, "sometimes", "not a dict", TypeError, None),
    (K.Pure, 3, None, TypeError, None),
    (K.Pure, "f", 5, TypeError, None),
    (K.Cache, 1, None, exc.MorvelPragmaError, "Pragma 'cache' requires True or False"),
    (K.Debug, "yes", None, exc.MorvelPragmaError, "Pragma 'debug' requires True or False"),
    (K.Tco, None, None, exc.MorvelPragmaError, "Pragma 'tco' requires True or False"),
    (K.NdMemoize, 0, None, exc.MorvelPragmaError, "Pragma 'nd_memoize' requires True or False"),
    (K.Jit, "ALL", None, exc.MorvelPragmaError, 'Pragma \'jit\' requires True, False, or "all"'),
    (K.Jit, 1, None, exc.MorvelPragmaError, 'Pragma \'jit\' requires True, False, or "all"'),
    (K.NdMode, "threads", None, ValueError, "Unknown ND mode: threads. Use 'sequential', 'thread', or 'process'"),
    (K.NdMode, "Parallel", None, ValueError, "Unknown ND mode: parallel. Use 'sequential', 'thread', or 'process'"),
    (K.NdMode, 2, None, TypeError, None),
    (K.NdWorkers, -1, None, exc.MorvelPragmaError, "ND workers must be non-negative, got -1"),
    (K.NdWorkers, "4", None, exc.MorvelPragmaError, "Pragma 'nd_workers' requires an integer"),
    (K.NdBatchSize, -5, None, exc.MorvelPragmaError, "ND batch size must be non-negative, got -5"),
    (K.NdBatchSize, 1.0, None, exc.MorvelPragmaError, "Pragma 'nd_batch_size' requires an integer"),
]


def snapshot(ctx):
    names = ["optimize_level", "cache_enabled", "debug_mode", "tco_enabled", "jit_enabled", "jit_all", "nd_mode",
             "nd_workers", "nd_memoize", "nd_batch_size"]
    return ({n: getattr(ctx, n) for n in names}, dict(ctx.warnings), dict(ctx.inline_hints),
            set(ctx.pure_functions), len(ctx.pragmas))


@pytest.mark.parametrize("kind, value, options, error, message", REFUSED)
def test_refused_pragmas_raise_and_change_nothing(ctx, kind, value, options, error, message):
    before = snapshot(ctx)
    with pytest.raises(error) as raised:
        ctx.add(_zolt.Pragma(kind, "d", value, {} if options is None else None if options is NONE else options))
    if message is not None:
        assert str(raised.value) == message
    if error is ValueError:
        assert not isinstance(raised.value, exc.MorvelPragmaError)
    assert snapshot(ctx) == before


def test_the_directive_text_is_not_read(ctx):
    ctx.add(_zolt.Pragma(K.Tco, "optimize", False, {}))
    assert ctx.tco_enabled is False and ctx.optimize_level == 0
    with pytest.raises(exc.MorvelPragmaError, match="Pragma 'cache' requires"):
        ctx.add(_zolt.Pragma(K.Cache, "something else", 3, {}))


def test_add_takes_only_pragmas(ctx):
    with pytest.raises(TypeError):
        ctx.add("optimize")
    with pytest.raises(TypeError):
        ctx.add(None)


def test_pragma_errors_are_looked_up_in_the_host_package_when_raised(ctx, monkeypatch):
    class Replaced(Exception):
        pass

    monkeypatch.setattr(exc, "MorvelPragmaError", Replaced)
    with pytest.raises(Replaced, match="got 9"):
        ctx.add(pragma(K.Optimize, 9))
    monkeypatch.delattr(exc, "MorvelPragmaError")
    with pytest.raises(AttributeError):
        ctx.add(pragma(K.Optimize, 9))


def test_warnings_by_name_and_for_all(ctx):
    ctx.add(pragma(K.Warning, False, {"name": "shadowing"}))
    assert ctx.is_warning_enabled("shadowing") is False
    assert ctx.is_warning_enabled("unused") is True
    ctx.add(pragma(K.Warning, False))
    assert ctx.warnings == {"shadowing": False, "all": False}
    assert ctx.is_warning_enabled("unused") is False
    # A "name" that is not a str falls back to "all".
    ctx.add(pragma(K.Warning, True, {"name": 3}))
    assert ctx.warnings["all"] is True
    # The getter's dict is the live one; an entry that is not a bool counts as enabled.
    ctx.warnings["shadowing"] = 0
    assert ctx.is_warning_enabled("shadowing") is True


def test_inline_hints(ctx):
    ctx.add(pragma(K.Inline, "ALWAYS", {"function": "f"}))
    assert ctx.inline_hints == {"f": "always"}
    assert ctx.should_inline("f") == "always"
    ctx.add(pragma(K.Inline, "never"))
    assert ctx.inline_hints["__next__"] == "never"
    assert ctx.should_inline("g") == "auto"
    ctx.inline_hints["__default__"] = "never"
    assert ctx.should_inline("g") == "never"
    ctx.inline_hints["h"] = 5
    assert ctx.should_inline("h") == "auto"


def test_pure_functions_are_added_and_removed(ctx):
    ctx.add(pragma(K.Pure, "f"))
    assert ctx.is_pure("f") is True
    ctx.add(pragma(K.Pure, "f", {"enable": False}))
    assert ctx.is_pure("f") is False
    ctx.add(pragma(K.Pure, "g", {"enable": False}))  # not there: nothing happens
    ctx.add(pragma(K.Pure, "f", {"enable": 0}))
    assert ctx.pure_functions == {"f"}
    assert len(ctx.pragmas) == 4


def test_jit_all_and_back(ctx):
    ctx.add(pragma(K.Jit, "all"))
    assert (ctx.jit_enabled, ctx.jit_all) == (True, True)
    ctx.add(pragma(K.Jit, False))
    assert (ctx.jit_enabled, ctx.jit_all) == (False, False)


def test_an_unknown_pragma_is_recorded_and_changes_nothing(ctx):
    before = snapshot(ctx)
    record = pragma(K.Unknown, object(), options=42)
    ctx.add(record)
    assert ctx.pragmas == [record]
    assert snapshot(ctx)[:4] == before[:4]


def test_pop_on_an_empty_stack(ctx):
    with pytest.raises(exc.MorvelWeirdError, match="^No state to pop$"):
        ctx.pop_state()
    ctx.push_state()
    ctx.pop_state()
    with pytest.raises(exc.MorvelWeirdError, match="No state to pop"):
        ctx.pop_state()


def test_a_saved_state_shares_the_collections_and_copies_the_rest(ctx):
    ctx.add(pragma(K.NdMode, "thread"))
    warnings = ctx.warnings
    ctx.push_state()
    ctx.add(pragma(K.Optimize, 2))
    ctx.add(pragma(K.Warning, False, {"name": "x"}))
    ctx.add(pragma(K.NdMode, "process"))
    ctx.pop_state()
    assert ctx.optimize_level == 0 and ctx.nd_mode == "thread"
    # The warning went into the shared dict, so it outlives the pop; the pragmas stay recorded.
    assert ctx.warnings is warnings and ctx.is_warning_enabled("x") is False
    assert len(ctx.pragmas) == 4


def test_a_collection_replaced_after_a_push_is_put_back_by_the_pop(ctx):
    old = ctx.warnings
    pure = ctx.pure_functions
    ctx.push_state()
    ctx.warnings = {}
    ctx.pure_functions = ["f"]
    assert ctx.warnings is not old
    ctx.pop_state()
    assert ctx.warnings is old and ctx.pure_functions is pure


def test_nested_states_come_back_in_order(ctx):
    for level in (1, 2, 3):
        ctx.optimize_level = level
        ctx.push_state()
    ctx.optimize_level = 0
    assert [ctx.pop_state() or ctx.optimize_level for _ in range(3)] == [3, 2, 1]


def test_scalar_setters(ctx):
    ctx.nd_workers = -1  # the setters store what they are given
    ctx.optimize_level = 7
    ctx.nd_mode = "Whatever"
    ctx.jit_all = True
    assert (ctx.nd_workers, ctx.optimize_level, ctx.nd_mode, ctx.jit_all) == (-1, 7, "Whatever", True)
    for field, bad, error in [("optimize_level", "1", TypeError), ("nd_batch_size", 2**31, OverflowError),
                              ("tco_enabled", 1, TypeError), ("nd_mode", 3, TypeError),
                              ("cache_enabled", None, TypeError)]:
        before = getattr(ctx, field)
        with pytest.raises(error):
            setattr(ctx, field, bad)
        assert getattr(ctx, field) == before
    with pytest.raises(AttributeError):
        del ctx.nd_mode
    with pytest.raises(AttributeError):
        ctx.pragmas = []


def test_collection_setters_copy_what_they_are_given(ctx):
    class Sub(dict):
        pass

    given = Sub(a=True)
    ctx.warnings = given
    assert type(ctx.warnings) is dict and ctx.warnings == {"a": True} and ctx.warnings is not given
    ctx.inline_hints = {"f": "never"}
    assert ctx.should_inline("f") == "never"
    ctx.pure_functions = "abc"
    assert ctx.pure_functions == {"a", "b", "c"}
    ctx.pure_functions = {"f"}
    assert ctx.is_pure("f")


@pytest.mark.parametrize("field, bad", [("warnings", [1, 2]), ("inline_hints", None), ("pure_functions", 5),
                                        ("pure_functions", [[1]])])
def test_collection_setters_refuse_what_they_cannot_hold_and_keep_the_old_value(ctx, field, bad):
    ctx.add(pragma(K.Warning, False))
    ctx.add(pragma(K.Inline, "always", {"function": "f"}))
    ctx.add(pragma(K.Pure, "f"))
    before = getattr(ctx, field)
    with pytest.raises(TypeError):
        setattr(ctx, field, bad)
    assert getattr(ctx, field) is before


def test_queries_take_only_str(ctx):
    for query in (ctx.is_warning_enabled, ctx.should_inline, ctx.is_pure):
        with pytest.raises(TypeError):
            query(1)
    assert ctx.is_pure(func_name="f") is False


def test_a_context_inside_its_own_collections_is_collected():
    import gc
    import weakref

    probe = _zolt.PragmaContext()
    probe.warnings["self"] = probe
    probe.push_state()
    holder = [probe]
    probe.add(_zolt.Pragma(K.Unknown, "x", holder, holder))
    # No weak references to the class itself: watch a list the cycle holds instead.
    class Marker(list):
        pass

    marker = Marker()
    probe.pure_functions.add(id(marker))
    holder.append(marker)
    watch = weakref.ref(marker)
    del probe, holder, marker
    gc.collect()
    assert watch() is None


def test_documentation_of_the_class_its_methods_and_properties():
    C = _zolt.PragmaContext
    assert C.__doc__ == "Maintains pragma state during compilation/execution."
    assert C.__text_signature__ == "()"
    methods = {
        "add": ("($self, pragma)", "Add a pragma and apply its effects."),
        "push_state": ("($self)", "Push current state onto stack."),
        "pop_state": ("($self)", "Restore state from stack."),
        "is_warning_enabled": ("($self, name)", "Check if a warning is enabled."),
        "should_inline": ("($self, func_name)", "Get inline hint for a function."),
        "is_pure": ("($self, func_name)", "Check if function is marked as pure."),
    }
    for name, (signature, doc) in methods.items():
        assert getattr(C, name).__text_signature__ == signature, name
        assert getattr(C, name).__doc__ == doc, name
    assert C.pragmas.__doc__ == "Get pragmas as Python list."
    assert C.warnings.__doc__ == "Set warnings dict (replaces entire dict)."
    assert C.inline_hints.__doc__ == "Set inline hints dict (replaces entire dict)."
    assert C.pure_functions.__doc__ == "Set pure functions set (replaces entire set)."


def test_reentrant_access_during_add_fails_and_changes_nothing(ctx):
    class Peeking(str):
        def __hash__(self):
            ctx.optimize_level  # a read while add holds the context
            return str.__hash__(self)

    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        ctx.add(pragma(K.Pure, Peeking("f")))
    assert ctx.pure_functions == set() and ctx.pragmas == []


def test_a_write_to_a_pragma_from_its_own_repr_is_refused():
    record = _zolt.Pragma(K.Unknown, "x", None, {})

    class Meddling:
        def __repr__(self):
            record.line = 3
            return "m"

    record.value = Meddling()
    with pytest.raises(RuntimeError, match="Already borrowed"):
        repr(record)
    assert record.line is None
