"""VMFunction pickling: a compiled function travels with its code and the values it captured,
binds its own name again when it is loaded, and runs in a fresh process as it runs here. What
cannot travel fails at pickling time with the pickling error, and a tampered pickle is refused
by the verifying code-object constructor instead of crashing."""

import concurrent.futures
import gc
import io
import multiprocessing
import pickle
import random
import struct
import threading
import weakref

import pytest

from helper_threads import no_collection_beside, run_on_thread
import morvel.nd
from morvel._zolt import ClosureScope, CodeObject, Pipeline, VMFunction

PROTOCOLS = [2, 3, 4, 5]


# The programs of the functions made here: a function calls the functions of its program
# through the program's table, which lives with the program.
PROGRAMS = []


def made(source):
    """The value of the program's last line, run on a pipeline of its own."""
    PROGRAMS.append(Pipeline())
    return PROGRAMS[-1].execute(source)


def round_trip(function, protocol):
    return pickle.loads(pickle.dumps(function, protocol=protocol))


# source whose last line is the function, the call's arguments, the expected result
ROUND_TRIPS = [
    ("plain", "sq = (x) => { x * x }\nsq", (7,), 49),
    ("int and big int", "mk = (a, b) => { (x) => { a + b + x } }\nmk(2, 2 ** 90)", (1,), 2 ** 90 + 3),
    ("float and complex", "mk = (a, b) => { () => { tuple(a * 2, b) } }\nmk(1.25, 3 + 4j)", (), (2.5, 3 + 4j)),
    ("text and bool", 'mk = (s, t) => { () => { tuple(s, t) } }\nmk("hé", True)', (), ("hé", True)),
    ("containers", 'mk = (l, d, t) => { () => { tuple(l, d["k"], t) } }\nmk([1, [2]], dict(k = "v"), tuple(3, 4))', (),
     ([1, [2]], "v", (3, 4))),
    ("a top-level named recursive function", "fib = (n) => { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\nfib",
     (12,), 144),
    ("a nested named recursive function",
     "make = () => {\n  base = 1\n  fact = (n) => { if n <= 1 { base } else { n * fact(n - 1) } }\n  fact\n}\nmake()",
     (6,), 720),
    ("a closure capturing another function",
     "add = (k) => { (x) => { x + k } }\ntwice = (f) => { (x) => { f(f(x)) } }\ntwice(add(5))", (1,), 11),
    ("what enclosing functions captured",
     "outer = () => {\n  a = 1\n  middle = () => {\n    b = 2\n    (c) => { a * 100 + b * 10 + c }\n  }\n  middle()\n}\n"
     "outer()", (3,), 123),
    ("an inner binding hides an outer one of the same name",
     "outer = () => {\n  a = 1\n  middle = () => {\n    a = 2\n    () => { a }\n  }\n  middle()\n}\nouter()", (), 2),
    ("defaults", 'greet = (name, greeting = "hello") => { f"{greeting}, {name}" }\ngreet', ("ann",), "hello, ann"),
    ("*args", "first_and_rest = (first, *rest) => { tuple(first, rest) }\nfirst_and_rest", (1, 2, 3), (1, [2, 3])),
    ("builtins", 'count = (s) => { len(str(s)) + abs(-1) }\ncount', (1234,), 5),
]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("label, source, args, expected", ROUND_TRIPS, ids=[row[0] for row in ROUND_TRIPS])
def test_a_loaded_function_gives_what_the_original_gives(label, source, args, expected, protocol):
    original = made(source)
    loaded = round_trip(original, protocol)
    assert type(loaded) is VMFunction and loaded is not original
    assert loaded.name == original.name
    assert loaded.vm_code.bytecode == original.vm_code.bytecode
    assert original(*args) == expected
    assert loaded(*args) == expected
    # A loaded function pickles again, and still calls itself after the second load.
    assert round_trip(loaded, protocol)(*args) == expected


def test_the_pickle_form_is_the_class_the_code_and_the_captured_names():
    fact = made("make = () => {\n  base = 1\n  fact = (n) => { if n <= 1 { base } else { n * fact(n - 1) } }\n"
                "  fact\n}\nmake()")
    cls, (code, scope, context), state = fact.__reduce__()
    assert cls is VMFunction and code is fact.vm_code and context is None and state is True
    assert type(scope) is ClosureScope
    # The function's own name is bound after the scope was made: it is left out, and comes back
    # by __setstate__.
    assert repr(scope) == '<ClosureScope captured=["base"]>'
    assert scope._resolve("base") == 1


def test_set_state_says_why_it_binds_the_name_again():
    assert VMFunction.__setstate__.__doc__ == (
        "Restore the let-rec self-binding after unpickling: serialization\nomits it (it would cycle), so named "
        "lambdas re-bind themselves here.")
    # The state is not read: any state re-binds the name.
    fib = made("fib = (n) => { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\nfib")
    cls, arguments, _ = fib.__reduce__()
    rebuilt = cls(*arguments)
    rebuilt.__setstate__({"ignored": 1})
    assert rebuilt(10) == 55


def test_a_function_made_with_a_closure_scope_pickles_that_scope():
    code = made("k = 0\nadd_k = (x) => { x + k }\nadd_k").vm_code
    given = ClosureScope({"k": 10})
    function = VMFunction(code, given)
    assert function(1) == 11
    assert function.__reduce__()[1][1] is given
    assert round_trip(function, 5)(2) == 12


@pytest.mark.parametrize("closure", [{"k": 10}, [("k", 10)], 5])
def test_the_constructor_refuses_a_closure_that_is_no_closure_scope(closure):
    code = made("k = 0\nadd_k = (x) => { x + k }\nadd_k").vm_code
    with pytest.raises(TypeError, match="^Expected ClosureScope for py_scope_to_native$"):
        VMFunction(code, closure)


def test_a_function_captured_through_the_constructor_outlives_its_program():
    inner = made("triple = (x) => { x * 3 }\ntriple")
    code = made("f = 0\napply = (x) => { f(x) + 1 }\napply").vm_code
    function = VMFunction(code, ClosureScope({"f": inner}))
    del inner
    gc.collect()
    assert function(2) == 7
    assert round_trip(function, 4)(3) == 10


class Tracked:
    """A captured value whose end a weak reference sees."""

    def __init__(self, size):
        self.size = size

    def __len__(self):
        return self.size


def test_a_loaded_named_function_is_freed_with_what_it_captured():
    # Its closure binds its name to itself: a cycle that the collector must be able to end.
    fact = made("make = (base) => {\n  fact = (n) => { if n <= 1 { len(base) } else { n * fact(n - 1) } }\n"
                "  fact\n}\nmake")(Tracked(2))
    loaded = round_trip(fact, 5)
    gc.collect()
    # Collecting while it is held leaves it whole.
    assert loaded(4) == 48
    seen = weakref.ref(loaded.closure_scope._resolve("base"))
    assert seen() is not None
    del loaded
    gc.collect()
    assert seen() is None


def locked():
    return made("keep = (v) => { () => { v } }\nkeep")(threading.Lock())


STRUCTS = "struct Point {\n  x\n  y\n}\n"


@pytest.mark.parametrize("source_or_maker, text", [
    (locked, "cannot pickle '_thread.lock' object"),
    (STRUCTS + "keep = (p) => { () => { p.x } }\nkeep(Point(1, 2))", "cannot pickle 'morvel._zolt.MorvelStruct' object"),
    (STRUCTS + "keep = (t) => { (a) => { t(a, a) } }\nkeep(Point)",
     "cannot pickle 'morvel._zolt.MorvelStructType' object"),
])
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_captured_value_that_cannot_travel_fails_the_pickling(source_or_maker, text, protocol):
    function = source_or_maker() if callable(source_or_maker) else made(source_or_maker)
    with pytest.raises(TypeError, match=text):
        pickle.dumps(function, protocol=protocol)


def test_a_loaded_function_sees_the_builtins_but_not_its_modules_globals():
    uses = made("base = 100\nhelper = (x) => { x * 10 }\nuses = (n) => { helper(n) + base }\nuses")
    assert uses(2) == 120
    loaded = round_trip(uses, 5)
    # Globals are not captured values: the pickle of the scope leaves its parent out.
    with pytest.raises(RuntimeError, match="^NameError: name 'helper' is not defined"):
        loaded(2)


# ---- in a fresh process ----

RECURSIONS = [
    ("fib = (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\nfib", 15, 610),
    ("mk = (k) => { (n, recur) => { if n == 0 { k } else { recur(n - 1) * 2 } } }\nmk(5)", 3, 40),
    ("f = (s, recur) => { if len(s) == 0 { [] } else { [s[0]] + recur(s[1:]) } }\nf", "abc", ["a", "b", "c"]),
    ("make = (step) => { (n, recur) => { if n == 0 { 0 } else { step(n) + recur(n - 1) } } }\n"
     "down = (n) => { if n <= 1 { n } else { down(n - 1) + 1 } }\nmake(down)", 4, 10),
]

MAPS = [
    ("sq = (x) => { x * x }\nsq", [0, 1, 2, 12], [0, 1, 4, 144]),
    ("fact = (n) => { if n <= 1 { 1 } else { n * fact(n - 1) } }\nfact", [1, 5, 20], [1, 120, 2432902008176640000]),
    ('mk = (sep) => { (w) => { f"{w}{sep}{w}" } }\nmk("-")', ["ab", "xyz"], ["ab-ab", "xyz-xyz"]),
    ("pick = (d, key = \"a\", *rest) => { tuple(d[key], len(rest)) }\npick", [{"a": 1}], [(1, 0)]),
]


@pytest.fixture(scope="module")
def pool():
    context = multiprocessing.get_context("spawn")
    # The pool's threads live across the module's tests.
    with no_collection_beside(), concurrent.futures.ProcessPoolExecutor(
            max_workers=2, mp_context=context, initializer=morvel.nd._worker_init) as executor:
        yield executor


@pytest.mark.parametrize("source, seed, expected", RECURSIONS)
def test_a_recursion_runs_in_a_worker_as_it_runs_here(pool, source, seed, expected):
    function = made(source)
    assert morvel.nd._worker_execute_simple(seed, function) == expected
    assert pool.submit(morvel.nd._worker_execute_simple, seed, function).result() == expected


@pytest.mark.parametrize("source, items, expected", MAPS)
def test_a_function_mapped_in_workers_gives_what_it_gives_here(pool, source, items, expected):
    function = made(source)
    assert [function(item) for item in items] == expected
    assert [future.result() for future in [pool.submit(function, item) for item in items]] == expected


def test_a_worker_sees_the_builtins_but_not_the_modules_globals(pool):
    uses = made("base = 100\ndown = (n, recur) => { if n == 0 { base } else { recur(n - 1) + 1 } }\ndown")
    with pytest.raises(RuntimeError, match="NameError: name 'base' is not defined"):
        pool.submit(morvel.nd._worker_execute_simple, 3, uses).result()
    counts = made("count = (s) => { len(s) * 2 }\ncount")
    assert pool.submit(counts, "abc").result() == 6


def test_an_error_in_a_worker_comes_back_as_it_is_raised_here(pool):
    failing = made("f = (n, recur) => { if n == 0 { 1 / 0 } else { recur(n - 1) } }\nf")
    with pytest.raises(RuntimeError, match="ZeroDivisionError") as here:
        morvel.nd._worker_execute_simple(2, failing)
    with pytest.raises(RuntimeError, match="ZeroDivisionError") as there:
        pool.submit(morvel.nd._worker_execute_simple, 2, failing).result()
    assert str(there.value) == str(here.value)


def test_pickling_on_another_thread_keeps_the_captured_functions():
    twice = made("add = (k) => { (x) => { x + k } }\ntwice = (f) => { (x) => { f(f(x)) } }\ntwice(add(5))")
    # The process pool pickles its tasks on a thread of its own, which runs no program.
    sent = run_on_thread(pickle.dumps, twice)
    assert pickle.loads(sent)(1) == 11


# ---- tampered pickles ----

FUZZ_SEEDS = [
    "fib = (n) => { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\nfib",
    "mk = (a, b) => { (x, y = 2, *rest) => { tuple(a + x, b, y, rest) } }\nmk(1, [2, 3])",
    "add = (k) => { (x) => { x + k } }\ntwice = (f) => { (x) => { f(f(x)) } }\ntwice(add(5))",
    'make = () => {\n  base = dict(k = "v")\n  fact = (n) => { if n <= 1 { base["k"] } else { fact(n - 1) } }\n  fact\n}\nmake()',
]
FUZZ_ARGS = [(6,), (1,), (2,), (3,)]
ENGINE_CLASSES = {"VMFunction": VMFunction, "CodeObject": CodeObject, "ClosureScope": ClosureScope}
REFUSALS = (pickle.UnpicklingError, ValueError, TypeError, OverflowError, KeyError, IndexError, EOFError,
            AttributeError, UnicodeDecodeError, RuntimeError, MemoryError, RecursionError, struct.error)


class EngineOnly(pickle._Unpickler):
    """Loads only the engine's own classes: a tampered pickle can name no other callable. The
    Python unpickler keeps its memo in a dict: the C one grows an array to a memo index, and a
    tampered index costs gigabytes before the pickle fails."""

    def refuse_bytearray(self):
        # The Python unpickler makes a bytearray of the stated length before it reads: a tampered
        # length asks for gigabytes. A VMFunction's pickle holds none.
        raise pickle.UnpicklingError("no bytearray in a VMFunction")

    dispatch = dict(pickle._Unpickler.dispatch)
    dispatch[pickle.BYTEARRAY8[0]] = refuse_bytearray

    def find_class(self, module, name):
        if module == "morvel._zolt" and name in ENGINE_CLASSES:
            return ENGINE_CLASSES[name]
        raise pickle.UnpicklingError(f"{module}.{name} is not allowed")


def instructions(code):
    """The code's instructions and constants, nested code included."""
    return code.bytecode, tuple(instructions(c) if isinstance(c, CodeObject) else repr(c) for c in code.constants)


def mutations(data, rng, count):
    """Byte flips, replaced bytes, truncations, dropped and doubled runs of the pickle."""
    for _ in range(count):
        blob = bytearray(data)
        kind = rng.randrange(5)
        at = rng.randrange(len(blob))
        if kind == 0:
            blob[at] ^= 1 << rng.randrange(8)
        elif kind == 1:
            blob[at] = rng.choice([0, 1, 0x7F, 0x80, 0xFF, rng.randrange(256)])
        elif kind == 2:
            del blob[at:]
        elif kind == 3:
            del blob[at:at + rng.randrange(1, 8)]
        else:
            blob[at:at] = blob[at:at + rng.randrange(1, 8)]
        yield bytes(blob)


@pytest.mark.parametrize("protocol", [2, 5])
@pytest.mark.parametrize("index", range(len(FUZZ_SEEDS)))
def test_a_tampered_pickle_is_refused_or_runs_never_crashes(index, protocol):
    from test_code_object_fuzz import may_loop

    original = made(FUZZ_SEEDS[index])
    data = pickle.dumps(original, protocol=protocol)
    expected = original(*FUZZ_ARGS[index])
    assert EngineOnly(io.BytesIO(data)).load()(*FUZZ_ARGS[index]) == expected
    rng = random.Random(index * 10 + protocol)
    loaded_functions = refused = 0
    for blob in mutations(data, rng, 400):
        try:
            loaded = EngineOnly(io.BytesIO(blob)).load()
        except REFUSALS:
            refused += 1
            continue
        if not isinstance(loaded, VMFunction):
            continue
        loaded_functions += 1
        # Code whose instructions or constants changed is verified and loaded, but not run: a
        # changed jump or bound could make it loop or recurse for long. Changed names, slots,
        # counts, defaults and captured values run.
        if may_loop(loaded.vm_code) or instructions(loaded.vm_code) != instructions(original.vm_code):
            continue
        try:
            loaded(*FUZZ_ARGS[index])
        except REFUSALS:
            pass
    # Most mutations break the pickle or the code; some leave a function that loads.
    assert refused > 0 and loaded_functions > 0
