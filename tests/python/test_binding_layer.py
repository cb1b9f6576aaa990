"""The binding layer over the CPython C API, through the samples of the test-only module
_bindingtest: argument extraction and conversion errors, heap types, borrow flags, thread-bound
classes, GIL guards and the queue of drops made without the GIL, once-cells, enum singletons,
type-creation failures and expression evaluation."""

import gc
import inspect
import sys
import threading
import time
import weakref
from contextlib import contextmanager

import pytest
from helper_threads import HelperThread, run_on_thread


@pytest.fixture(scope="module")
def bt(bindingtest):
    return bindingtest


@contextmanager
def unraisable_reports():
    """Collects what sys.unraisablehook receives inside the block."""
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append((report.exc_type, str(report.exc_value), report.exc_value))
    try:
        yield reports
    finally:
        sys.unraisablehook = previous


def run_in_thread(target):
    """Runs target() on a helper thread; returns what it returned or raised (any BaseException)."""
    try:
        return {"value": run_on_thread(target)}
    except BaseException as error:  # the panic error is a BaseException on purpose
        return {"error": error}


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# ---- argument binding ----


def convert_all_twin(flag, small, byte, ratio, text, maybe=None, counter=None, *, label=None, strict=False):
    """A Python function with the same parameters, for CPython's own messages."""


BINDING_CASES = [
    ((), {}),
    ((True, 1, 2), {}),
    ((True, 1, 2, 0.5), {}),
    ((True, 1, 2, 0.5, "x", None, None, "extra"), {}),
    ((True, 1, 2, 0.5, "x"), {"bogus": 1}),
    ((True, 1, 2, 0.5, "x"), {"flag": True}),
    ((True, 1, 2, 0.5), {"text": "x", "ratio": 1.0}),
]


@pytest.mark.parametrize("args, kwargs", BINDING_CASES)
def test_binding_errors_read_like_cpython(bt, args, kwargs):
    ours = error_of(lambda: bt.convert_all(*args, **kwargs))
    python = error_of(lambda: convert_all_twin(*args, **kwargs))
    assert type(ours) is TypeError
    assert str(ours) == str(python).replace("convert_all_twin()", "convert_all()")


def test_binding_error_texts(bt):
    cases = [
        (lambda: bt.convert_all(), "convert_all() missing 5 required positional arguments: "
                                   "'flag', 'small', 'byte', 'ratio', and 'text'"),
        (lambda: bt.convert_all(True, 1, 2, 0.5), "convert_all() missing 1 required positional argument: 'text'"),
        (lambda: bt.convert_all(True, 1, 2, 0.5, "x", bogus=1),
         "convert_all() got an unexpected keyword argument 'bogus'"),
        (lambda: bt.convert_all(True, 1, 2, 0.5, "x", flag=True),
         "convert_all() got multiple values for argument 'flag'"),
        (lambda: bt.convert_all(True, 1, 2, 0.5, "x", None, None, "label"),
         "convert_all() takes from 5 to 7 positional arguments but 8 were given"),
        (lambda: bt.positional_only(a=1, b=2, c=3),
         "positional_only() got some positional-only arguments passed as keyword arguments: 'a'"),
        (lambda: bt.widths(1, 2, 3, 4, 5), "widths() takes 4 positional arguments but 5 were given"),
        (lambda: bt.Counter(0).increment(1, 2),
         "Counter.increment() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: bt.Counter(start=1, stop=2), "Counter() got an unexpected keyword argument 'stop'"),
        (lambda: bt.Counter(0)(), "Counter.__call__() missing 1 required positional argument: 'offset'"),
        # Functions without parameters take CPython's own METH_NOARGS path.
        (lambda: bt.nothing(1), "_bindingtest.nothing() takes no arguments (1 given)"),
        (lambda: bt.Counter(0).get(1), "Counter.get() takes no arguments (1 given)"),
    ]
    for call, message in cases:
        error = error_of(call)
        assert type(error) is TypeError
        assert str(error) == message


def test_arguments_by_position_keyword_and_keyword_only(bt):
    counter = bt.Counter(3)
    assert bt.convert_all(True, -5, 255, 0.25, "héllo") == (True, -5, 255, 0.25, "héllo", None, None, "none", False)
    assert bt.convert_all(
        text="t", ratio=2, byte=0, small=7, flag=False, maybe=9, counter=counter, label="L", strict=True
    ) == (False, 7, 0, 2.0, "t", 9, 3, "L", True)
    # None means absent for optional parameters.
    assert bt.convert_all(True, 1, 1, 1.0, "x", None, None, label=None) == (True, 1, 1, 1.0, "x", None, None, "none", False)
    assert bt.positional_only(1, 2, c=3) == (1, 2, 3)


def test_star_args_and_star_kwargs(bt):
    assert bt.gather(1) == (1, (), ",", None)
    assert bt.gather(1, 2, 3, sep="-", x=4) == (1, (2, 3), "-", {"x": 4})
    # A keyword that names the *args parameter is an ordinary extra keyword, as in CPython.
    assert bt.gather(first=1, rest=2) == (1, (), ",", {"rest": 2})
    assert str(error_of(lambda: bt.gather())) == "gather() missing 1 required positional argument: 'first'"
    assert str(error_of(lambda: bt.gather(1, first=2))) == "gather() got multiple values for argument 'first'"


# ---- conversions ----


CONVERSION_ERRORS = [
    ({"flag": 1}, "argument 'flag': 'int' object is not an instance of 'bool'"),
    ({"strict": 0}, "argument 'strict': 'int' object is not an instance of 'bool'"),
    ({"small": "1"}, "argument 'small': 'str' object cannot be interpreted as an integer"),
    ({"small": 1.5}, "argument 'small': 'float' object cannot be interpreted as an integer"),
    ({"ratio": "x"}, "argument 'ratio': must be real number, not str"),
    ({"text": 5}, "argument 'text': 'int' object is not an instance of 'str'"),
    ({"text": None}, "argument 'text': 'None' is not an instance of 'str'"),
    ({"maybe": "x"}, "argument 'maybe': 'str' object cannot be interpreted as an integer"),
    ({"counter": 5}, "argument 'counter': 'int' object is not an instance of 'Counter'"),
    ({"label": 3}, "argument 'label': 'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("override, message", CONVERSION_ERRORS)
def test_conversion_errors_name_the_argument(bt, override, message):
    arguments = {"flag": True, "small": 1, "byte": 1, "ratio": 1.0, "text": "x"}
    arguments.update(override)
    error = error_of(lambda: bt.convert_all(**arguments))
    assert type(error) is TypeError
    assert str(error) == message
    name = next(iter(override))
    assert error.__notes__ == [f"while processing '{name}'"]
    assert type(error.__cause__) is TypeError  # the converter's own error


WIDTH_LIMITS = [
    ("i8", -128, 127),
    ("u16", 0, 65535),
    ("i64", -(2**63), 2**63 - 1),
    ("u64", 0, 2**64 - 1),
]


@pytest.mark.parametrize("name, low, high", WIDTH_LIMITS)
def test_integers_of_each_width(bt, name, low, high):
    position = ["i8", "u16", "i64", "u64"].index(name)

    def call(value):
        args = [0, 0, 0, 0]
        args[position] = value
        return bt.widths(*args)[position]

    assert call(low) == low
    assert call(high) == high
    for outside in (low - 1, high + 1, 2**200, -(2**200)):
        error = error_of(lambda: call(outside))
        assert type(error) is OverflowError
        assert str(error) == "out of range integral type conversion attempted"
        assert error.__notes__ == [f"while processing '{name}'"]


def test_uint8_range_and_index_protocol(bt):
    class Seven:
        def __index__(self):
            return 7

    assert bt.convert_all(True, Seven(), Seven(), 1, "x")[1:4] == (7, 7, 1.0)
    for outside in (-1, 256):
        error = error_of(lambda: bt.convert_all(True, 1, outside, 1.0, "x"))
        assert type(error) is OverflowError
        assert str(error) == "out of range integral type conversion attempted"


def test_strings_are_utf8_and_lone_surrogates_fail(bt):
    assert bt.utf8_length("é€") == 5
    error = error_of(lambda: bt.utf8_length("a\ud800"))
    assert type(error) is UnicodeEncodeError
    assert error.__notes__ == ["while processing 'text'"]


def test_sequences_lists_dicts_and_floats(bt):
    assert bt.sum_values([1, 2, 3]) == 6
    assert bt.sum_values((4, 5)) == 9
    assert str(error_of(lambda: bt.sum_values("12"))) == "argument 'values': Can't extract `str` to `Vec`"
    assert str(error_of(lambda: bt.sum_values(5))) == "argument 'values': 'int' object is not an instance of 'Sequence'"
    assert str(error_of(lambda: bt.sum_values([1, "2"]))) == (
        "argument 'values': 'str' object cannot be interpreted as an integer"
    )
    assert bt.scale(1.5, [1, 2], {"a": 1}) == "15:2:1"
    assert str(error_of(lambda: bt.scale(1, (1,), {}))) == "argument 'items': 'tuple' object is not an instance of 'list'"
    assert str(error_of(lambda: bt.scale(1, [], []))) == "argument 'table': 'list' object is not an instance of 'dict'"


def test_return_values(bt):
    assert bt.maybe_text(True) == "given"
    assert bt.maybe_text(False) is None
    made = bt.counter_from_cpp(4)
    assert type(made) is bt.Counter and made.get() == 4
    assert bt.nothing() == "nothing"
    assert bt.send_signal() is None  # void


# ---- heap types ----


def test_type_names_and_modules(bt):
    assert bt.type_name_of(bt.Counter(0)) == "_bindingtest.Counter"
    assert bt.Counter.__module__ == "_bindingtest"
    assert bt.Counter.__name__ == bt.Counter.__qualname__ == "Counter"
    assert bt.type_name_of(bt.Plain()) == "Plain"
    assert repr(bt.Plain) == "<class 'Plain'>"
    assert bt.Plain().number == 0


def test_text_signatures_and_docstrings(bt):
    assert str(inspect.signature(bt.Counter)) == "(start=0)"
    assert bt.Counter.__doc__ == "Counts up from `start`."
    assert str(inspect.signature(bt.convert_all)) == (
        "(flag, small, byte, ratio, text, maybe=None, counter=None, *, label=None, strict=False)"
    )
    assert bt.convert_all.__doc__ == "Convert every argument and return them as a tuple."
    assert str(inspect.signature(bt.Counter(0).increment)) == "(by=None)"
    assert str(inspect.signature(bt.Counter.increment)) == "(self, /, by=None)"
    assert str(inspect.signature(bt.gather)) == "(first, *rest, sep=None, **options)"


def test_module_functions_are_bound_to_the_module(bt):
    assert bt.convert_all.__self__ is bt
    assert bt.convert_all.__module__ == "_bindingtest"


def test_classes_are_closed(bt):
    with pytest.raises(TypeError):

        class Sub(bt.Counter):
            pass

    counter = bt.Counter(0)
    assert not hasattr(counter, "__dict__")
    with pytest.raises(AttributeError):
        counter.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(counter)
    with pytest.raises(TypeError):
        bt.Counter.LIMIT = 1
    assert str(error_of(lambda: bt.Color())) == "cannot create '_bindingtest.Color' instances"


def test_classes_can_opt_in_to_subclasses_dict_and_weakrefs(bt):
    class Sub(bt.Open):
        def twice(self):
            return 2 * self.get()

    sub = Sub(4)
    assert sub.twice() == 8 and isinstance(sub, bt.Open)
    opened = bt.Open(3)
    opened.extra = "kept"
    assert opened.extra == "kept" and vars(opened) == {"extra": "kept"}
    probe = weakref.ref(opened)
    assert probe() is opened
    opened.itself = opened  # a cycle through the instance dict
    del opened
    gc.collect()
    assert probe() is None
    sub_probe = weakref.ref(sub)
    del sub
    gc.collect()
    assert sub_probe() is None


def test_class_attributes_in_order(bt):
    assert bt.Counter.LIMIT == 1000
    assert bt.Counter.COUNTS is True
    names = list(vars(bt.Counter))
    assert names.index("LIMIT") < names.index("COUNTS")


def test_properties(bt):
    counter = bt.Counter(1)
    counter.value = 5
    assert counter.value == 5 and counter.get() == 5
    assert str(error_of(lambda: setattr(counter, "value", "x"))) == (
        "argument 'value': 'str' object cannot be interpreted as an integer"
    )
    assert type(error_of(lambda: setattr(counter, "step", 2**40))) is OverflowError
    error = error_of(lambda: setattr(counter, "step", 0))
    assert type(error) is ValueError and str(error) == "step must not be 0"
    counter.step = 3
    assert counter.increment() == 8
    assert type(error_of(lambda: delattr(counter, "value"))) is TypeError
    assert bt.Counter.value.__doc__ == "The count."


def test_slots(bt):
    counter = bt.Counter(7)
    assert repr(counter) == "Counter(7)"
    assert hash(counter) == 7
    assert hash(bt.Counter(-1)) == -2  # -1 is reserved for errors
    assert counter == bt.Counter(7)
    assert counter != bt.Counter(8)
    assert counter != 7
    assert counter(5) == 12
    assert counter(offset=1) == 8


def test_mapping_sequence_number_and_iteration_slots(bt):
    tally = bt.Tally()
    assert not tally and len(tally) == 0
    tally["b"] = 2
    tally["a"] = 1
    assert tally and len(tally) == 2
    assert tally["b"] == 2
    assert "a" in tally and "z" not in tally
    assert list(tally) == ["a", "b"]
    words = iter(tally)
    assert iter(words) is words and next(words) == "a" and next(words) == "b"
    with pytest.raises(StopIteration):
        next(words)
    assert str(tally) == "a=1 b=2"
    assert int(tally) == 3
    other = bt.Tally()
    other["a"] = 5
    assert str(tally + other) == "a=6 b=2"
    assert type(error_of(lambda: tally + 1)) is TypeError  # NotImplemented both ways
    del tally["a"]
    assert list(tally) == ["b"]
    error = error_of(lambda: tally["a"])
    assert type(error) is KeyError and error.args == ("a",)
    assert type(error_of(lambda: tally.__delitem__("a"))) is KeyError
    assert str(error_of(lambda: tally.__setitem__(1, 1))) == "argument 'key': 'int' object is not an instance of 'str'"
    assert str(error_of(lambda: tally.__setitem__("x", "y"))) == (
        "argument 'value': 'str' object cannot be interpreted as an integer"
    )
    assert str(error_of(lambda: 3 in tally)) == "argument 'item': 'int' object is not an instance of 'str'"


def test_static_and_class_methods(bt):
    assert bt.Counter.from_text("12").get() == 12
    assert bt.Counter(0).from_text("3").get() == 3
    assert str(error_of(lambda: bt.Counter.from_text("1x"))) == "not a count: '1x'"
    assert bt.Counter.kind() == "kind of _bindingtest.Counter"
    assert bt.Counter(0).kind() == "kind of _bindingtest.Counter"
    assert str(inspect.signature(bt.Counter.from_text)) == "(text)"


def test_a_second_module_object_shares_the_classes(bt):
    import importlib.util

    spec = importlib.util.spec_from_file_location("_bindingtest", bt.__file__)
    fresh = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(fresh)
    assert fresh is not bt
    assert fresh.Counter is bt.Counter and fresh.Color is bt.Color
    assert fresh.Color.Red is bt.Color.Red
    assert fresh.convert_all is not bt.convert_all
    assert fresh.convert_all.__self__ is fresh
    assert fresh.__all__ == bt.__all__


def test_objects_holding_python_objects_are_collected(bt):
    class Marker:
        pass

    marker = Marker()
    marker.box = bt.Box(marker)  # a cycle through the C++ object
    assert marker.box.item is marker
    probe = weakref.ref(marker)
    del marker
    gc.collect()
    assert probe() is None


# ---- borrow flags ----


def test_borrow_conflicts(bt):
    counter = bt.Counter(2)
    error = error_of(lambda: counter.call_while_exclusive(counter.get))
    assert type(error) is RuntimeError and str(error) == "Already mutably borrowed"
    error = error_of(lambda: counter.call_while_shared(counter.increment))
    assert type(error) is RuntimeError and str(error) == "Already borrowed"
    error = error_of(lambda: counter.call_while_shared(lambda: setattr(counter, "value", 0)))
    assert type(error) is RuntimeError and str(error) == "Already borrowed"
    # Shared holds go together; every hold ended with its call.
    assert counter.call_while_shared(counter.get) == 2
    assert counter.increment() == 3
    # The argument is held shared while the method wants the object exclusively.
    assert str(error_of(lambda: counter.merge(counter))) == "Already borrowed"
    counter.merge(bt.Counter(10))
    assert counter.get() == 13


# ---- thread-bound classes ----


def test_panic_exception_is_a_base_exception_of_module_morvel(bt):
    panic = bt.panic_exception()
    assert panic.__name__ == "PanicException"
    assert panic.__module__ == "morvel"
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert bt.panic_exception() is panic


def test_use_from_another_thread_panics(bt):
    bound = bt.BoundObject("main")
    assert bound.ping() == "pong from main"
    outcome = run_in_thread(bound.ping)
    error = outcome["error"]
    assert type(error) is bt.panic_exception()
    assert not isinstance(error, Exception)
    assert str(error) == "_bindingtest::threads::BoundObject is unsendable, but sent to another thread"
    # Objects made on the other thread belong to it.
    assert run_in_thread(lambda: bt.BoundObject("other").ping()) == {"value": "pong from other"}


def test_drop_on_another_thread_leaks_and_reports(bt):
    # Earlier tests' garbage goes first: the helper thread's collections would count it here.
    gc.collect()
    destroyed = bt.bound_objects_destroyed()
    holder = [bt.BoundObject("leaked")]
    def drop():
        holder.pop()  # the last reference goes here

    with unraisable_reports() as reports:
        run_in_thread(drop)
    assert [(kind, text) for kind, text, _ in reports] == [
        (RuntimeError, "_bindingtest::threads::BoundObject is unsendable, but is being dropped on another thread")
    ]
    assert bt.bound_objects_destroyed() == destroyed
    # On its own thread the contents are destroyed.
    local = bt.BoundObject("local")
    del local
    assert bt.bound_objects_destroyed() == destroyed + 1


# ---- GIL and deferred drops ----


def test_gil_is_released_while_native_code_waits(bt):
    def signaller():
        while not bt.native_waiting():
            pass  # needs the GIL: runs only while the waiting call released it
        bt.send_signal()

    thread = HelperThread(signaller).start()
    assert bt.wait_for_signal_without_gil(60.0) is True
    thread.join()


class Marker:
    pass


def test_drop_without_gil_is_queued_until_the_gil_returns(bt):
    items = [Marker()]
    probe = weakref.ref(items[0])
    assert bt.drop_popped_without_gil(items) == 1
    assert probe() is None  # done when the layer took the GIL back
    assert bt.pending_decrefs() == 0


def test_drop_on_a_native_thread_waits_for_a_drain(bt):
    items = [Marker()]
    probe = weakref.ref(items[0])
    assert bt.drop_on_native_thread(items) == 1
    assert probe() is not None
    assert bt.pending_decrefs() == 1
    bt.drain_pending_decrefs()
    assert probe() is None
    assert bt.pending_decrefs() == 0


def test_native_thread_takes_the_gil(bt):
    assert bt.call_from_native_thread(lambda: 42) == 42
    error = error_of(lambda: bt.call_from_native_thread(lambda: 1 / 0))
    assert str(error) == "callback failed on the native thread: ZeroDivisionError: division by zero"


# ---- once-cells ----


def test_once_cell_concurrent_first_use(bt):
    before = bt.once_initialisations()
    start = threading.Barrier(8)
    results = []

    def slow_init():
        time.sleep(0.05)  # releases the GIL: the other threads reach the cell meanwhile
        return object()

    def worker():
        start.wait()
        results.append(bt.once_value(0, slow_init))

    threads = [HelperThread(worker).start() for _ in range(8)]
    for thread in threads:
        thread.join()
    assert len(results) == 8
    assert all(result is results[0] for result in results)
    assert bt.once_initialisations() == before + 1


def test_once_cell_failure_leaves_it_empty(bt):
    with pytest.raises(ZeroDivisionError):
        bt.once_value(1, lambda: 1 / 0)
    assert bt.once_value(1, lambda: "second try") == "second try"
    assert bt.once_value(1, lambda: 1 / 0) == "second try"


def test_once_cell_recursive_use_fails(bt):
    error = error_of(lambda: bt.once_value(2, lambda: bt.once_value(2, lambda: "inner")))
    assert type(error) is RuntimeError
    assert str(error) == "a once-initialised cell was used during its own initialisation"
    assert bt.once_value(2, lambda: "outer") == "outer"


# ---- enum classes ----


def test_enum_singletons(bt):
    Color = bt.Color
    assert Color.Red is Color.RED
    assert Color.Green is Color.GREEN
    assert not hasattr(Color, "BLUE")
    assert bt.color_of(0) is Color.Red
    assert bt.color_of(5) is Color.Blue
    assert [c for c in bt.all_colors()] == [Color.Red, Color.Green, Color.Blue]
    assert all(a is b for a, b in zip(bt.all_colors(), (Color.RED, Color.GREEN, Color.Blue)))
    assert repr(Color.GREEN) == "Color.Green"
    assert Color.Blue.number == 5 and Color.Red.is_warm() and not Color.Blue.is_warm()
    assert bt.color_number(Color.Blue) == 5
    assert str(error_of(lambda: bt.color_number(5))) == "argument 'color': 'int' object is not an instance of 'Color'"
    assert str(error_of(lambda: bt.color_of(2))) == "no color has the number 2"
    assert type(error_of(lambda: Color())) is TypeError


# ---- type-creation failures ----


def test_type_creation_failure_and_retry(bt):
    bt.set_fragile_failure(True)
    try:
        error = error_of(bt.fragile_class)
        assert type(error) is RuntimeError
        assert str(error) == "An error occurred while initializing class Fragile"
        assert type(error.__cause__) is RuntimeError
        assert str(error.__cause__) == "An error occurred while initializing `Fragile.__dict__`"
        assert type(error.__cause__.__cause__) is ValueError
        assert str(error.__cause__.__cause__) == "the setting is refused"

        # Needed elsewhere: reported as unraisable, then the layer's internal error.
        with unraisable_reports() as reports:
            error = error_of(bt.make_fragile)
        assert type(error) is bt.panic_exception()
        assert str(error) == "failed to create type object for `Fragile`"
        assert [(kind, text) for kind, text, _ in reports] == [
            (RuntimeError, "An error occurred while initializing class Fragile")
        ]
        assert str(reports[0][2].__cause__.__cause__) == "the setting is refused"
    finally:
        bt.set_fragile_failure(False)

    fragile = bt.fragile_class()
    assert fragile.FIRST == 1 and fragile.SETTING == 42
    assert bt.fragile_class() is fragile
    made = bt.make_fragile()
    assert type(made) is fragile and made.number == 7


MISMATCHED_ROWS = [
    "cannot bind `two_numbers`: the text signature names 1 parameter(s), the C++ function takes 2",
    "cannot bind `one_number`: parameter 'a' has a default but its C++ type cannot be left out (use std::optional)",
    'cannot bind `one_number`: its docstring has no text signature "one_number(...)\\n--\\n\\n" naming its parameters',
]


@pytest.mark.parametrize("which, message", list(enumerate(MISMATCHED_ROWS)))
def test_rows_that_do_not_match_their_function_are_refused(bt, which, message):
    error = error_of(lambda: bt.add_mismatched_row(which))
    assert type(error) is RuntimeError
    assert str(error) == message


# ---- evaluation ----


def test_evaluate_in_main(bt):
    import __main__

    assert bt.evaluate("1 + 2") == 3
    __main__.binding_probe = 21
    try:
        assert bt.evaluate("binding_probe * 2") == 42
    finally:
        del __main__.binding_probe
    error = error_of(lambda: bt.evaluate("1 +"))
    assert type(error) is SyntaxError and error.filename == "<string>"
