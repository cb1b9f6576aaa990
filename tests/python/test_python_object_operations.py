"""Operations on Python objects compared with CPython: method calls, item reads and stores,
membership and concatenation on objects set from Python, exact builtins and subclasses alike.
Each row is an expression both languages write the same way; it runs as a program over the
globals of its group and must give what Python's `eval` of it gives over the same objects (its
value, the objects it changed, or its error's kind and message)."""

import collections
import gc
import sys

import pytest

from morvel._zolt import Pipeline


class Missing(dict):
    def __missing__(self, key):
        return f"missing {key}"


class Shadowed(dict):
    def __getitem__(self, key):
        return "shadowed"

    def get(self, key, default=None):
        return "own get"

    def __contains__(self, key):
        return key == "only"


class Logged(list):
    def append(self, item):
        super().append(("logged", item))

    def __getitem__(self, index):
        return ("item", super().__getitem__(index))


class Stamped(dict):
    def __setitem__(self, key, value):
        super().__setitem__(key, ("stamped", value))


class Loud(str):
    def upper(self):
        return "LOUD"

    def __add__(self, other):
        return "added"


class Touchy:
    """A key whose hash or equality test raises, and a value whose formatting raises."""

    def __init__(self, fail_on):
        self.fail_on = fail_on

    def __hash__(self):
        if self.fail_on == "hash":
            raise ValueError("no hash today")
        return 1

    def __eq__(self, other):
        if self.fail_on == "eq":
            raise LookupError("no equality today")
        return self is other

    def __format__(self, spec):
        raise ValueError(f"cannot format with {spec!r}")

    def __repr__(self):
        return f"Touchy({self.fail_on})"


OWN = object()


class MyInt(int):
    pass


class MyFloat(float):
    pass


def fresh_globals():
    return {
        "d": {"a": 1, "b": 2, (1, 2): "pair"},
        "xs": [10, 20, 30],
        "t": (1, "two", 3.0),
        "s": "héllo",
        "m": Missing(a=1),
        "sh": Shadowed(a=1),
        "lg": Logged([1, 2]),
        "st": Stamped(a=1),
        "ld": Loud("quiet"),
        "dq": collections.deque([1, 2]),
        "fs": frozenset({1, 2}),
        "pair": (1, 2),
        # Keys the dict fast paths must treat as Python does: 1 and 1.0 are one key, a big int
        # is its own key, and a key whose hash or equality raises fails with its exception.
        "nums": {1: "one", 2 ** 70: "big", -5: "minus", 1000: "thousand", "x": "ex"},
        "clash": {Touchy("eq"): "touchy"},
        "hot": Touchy("hash"),
        "cold": Touchy("eq"),
        "own": OWN,
        "w": "wörld",
        # Values at the edges of the words read without a handle: ints of one machine digit
        # (below 2 ** 30) and beyond, floats of every kind, the singletons, and subclasses.
        "edges": {"small": 2 ** 30 - 1, "digit2": 2 ** 30, "neg": -(2 ** 30), "big": 2 ** 70, "zero": -0.0,
                  "inf": float("inf"), "nan": float("nan"), "none": None, "yes": True, "no": False,
                  "sub": MyInt(7), "fsub": MyFloat(2.5)},
        "row": [2 ** 30 - 1, 2 ** 30, -(2 ** 30), 2 ** 70, -0.0, float("nan"), None, True, MyInt(7), "t"],
    }


ROWS = [
    # Methods of exact builtins, and what they changed.
    "xs.append(4)", "xs.pop()", "xs.pop(0)", "xs.index(20)", "xs.count(10)", "xs.insert(0, 5)",
    "xs.extend(t)", "xs.copy()", "xs.reverse()", "xs.append(xs)", "xs.append(2 ** 70)", "xs.append(w)",
    "xs.append(None)", "xs.append(-0.0)", "xs.append(own) is None",
    'd.get("a")', 'd.get("z")', 'd.get("z", 0)', 'd.get(pair, 0)', 'd.setdefault("c", 3)', 'd.pop("a")',
    "d.keys()", "d.items()", "d.copy()", "d.update(d)",
    "s.upper()", 's.split("l")', 's.replace("l", "L", 1)', 's.startswith("hé")', 's.find("x")',
    '"-".join(["a", "b"])', '"{}+{}".format(1, 2)', "s.encode()", "t.index(3.0)", "fs.union(t)",
    "dq.append(3)", "dq.popleft()",
    # Wrong arguments and missing methods keep Python's texts.
    "d.get()", 'd.get("a", 1, 2)', "xs.append()", "xs.append(1, 2)", "xs.pop(9)", "xs.index(99)",
    "s.upper(1)", 's.split(1)', "t.index(9)", 'd.pop("z")', "dq.rotate(1, 2)",
    # Subclasses keep their own methods and items.
    'm.get("z", 0)', 'm["z"]', 'm["a"]', 'sh["a"]', 'sh.get("a")', '"only" in sh', '"a" in sh',
    "lg.append(3)", "lg[0]", "lg[-1]", "ld.upper()", 'ld + "x"', 'ld.lower()',
    # dict.get by the VM: keys by Python's equality, defaults handed back as they are.
    "nums.get(1)", "nums.get(1.0)", "nums.get(True)", "nums.get(2 ** 70)", "nums.get(2 ** 70 + 0.0)",
    "nums.get(-5, 0)", "nums.get(1000, 0)", "nums.get(999, 0)", "nums.get(999, 2.5)", "nums.get(999, None)",
    'nums.get("x" + "")', 'xs.append("n" + "ew")', "xs.append(xs.append(1))", "xs.append(1.5)",
    'xs.append(st.get("a"))', 'st.get("a", 0)', "nums.get(999, 2 ** 70)",
    "nums.get(999, own) is own", "nums.get(999, w)", "nums.get(999, nums) is nums", "nums.get(999, [1])",
    'nums.get("x")', "nums.get([1])", "nums.get([1], 0)", "nums.get(hot, 0)", "clash.get(cold, 0)",
    "clash.get(1, 0)", "nums.get(999, cold) is cold", 'sh.get("z", 0)', 'm.get("z")',
    # Values found by the VM's get and item reads come back as the objects they were (a
    # subclass of int or float as its plain value, as every conversion gives it).
    *[f'edges.get("{k}")' for k in ("small", "digit2", "neg", "big", "zero", "inf", "nan", "none", "yes", "no")],
    *[f'edges["{k}"]' for k in ("small", "digit2", "neg", "big", "zero", "nan", "none", "yes")],
    'edges.get("sub") + 1', 'edges["fsub"] * 2', "row[3]",
    "row[0]", "row[1]", "row[2]", "row[4]", "row[5]", "row[6]", "row[7]", "row[-1]",
    # f-strings: formatted by the VM or by Python, joined into one str.
    'f"{w}"', 'f"{w}{w}"', 'f"<{w}>"', 'f"{s}:{w};"', 'f"{1}:{2.5};{-0.0}|{None}{True}"', 'f"{2 ** 70}-{-7}"',
    'f"{w!r:>12}"', 'f"{w:é^11}"', 'f"{w:.2}"', 'f"{1000000:,}|{255:08b}|{3.14159:.3f}"', 'f"{ld}|{ld!s}"', 'f"{ld}" + "x"',
    'f"{hot}"', 'f"{hot:>4}"', 'f"{xs}{d}{t}"',
    # Items of exact dicts, lists and tuples, in range and out of it.
    'd["a"]', 'd[pair]', 'd["z"]', "d[[1]]", "xs[0]", "xs[-1]", "xs[-3]", "xs[3]", "xs[-4]", "xs[True]",
    "xs[1:]", "xs[2 ** 70]", "t[1]", "t[-1]", "t[3]", 's[1]', 's[-1]', 's[9]',
    # Membership and concatenation.
    '"a" in d', '"z" in d', "pair in d", "[1] in d", "20 in xs", "4 in t", '"ll" in s',
    's + "!"', '"" + s', 's + 1', 'ld + s', 's + ld',
]

STORES = [
    'd["z"] = 26', 'd["a"] = None', "d[pair] = 0", "d[[1]] = 0",
    "xs[0] = 99", "xs[-1] = 98", "xs[-3] = 97", "xs[3] = 0", "xs[-4] = 0", "xs[True] = 5",
    "m[\"q\"] = 1", "lg[0] = 7", "t[0] = 1",
    "nums[1.0] = 0", "nums[2 ** 70] = 1", "nums[5] = nums.get(5, 0) + 1", "nums[1] = nums.get(1, 0) + 1",
    "nums[hot] = 0", "clash[cold] = 0", "nums[-5] = w",
    # Stores of objects the store reads without a reference of its own: the container keeps one.
    "xs[0] = w", "xs[-1] = xs", "xs[1] = d", "d[w] = w", "d[w] = xs", "row[0] = row[9]", "xs[0] = 2 ** 70",
    'edges["small"] = edges.get("small", 0) + 1', 'edges["big"] = edges.get("big", 0) + 1',
    # Keys and values of every kind into an exact dict, objects made for the store alone, and a
    # subclass whose own __setitem__ must run.
    "d[2 ** 70] = 2 ** 70", "d[2.5] = -0.0", "d[True] = None", "d[t] = pair", 'd["n" + "ew"] = "v" + w',
    'd[1] = 1; d[1.0] = 2', 'st["a"] = 5', 'st[1] = st.get("a")', "d[xs] = 1", "d[0] = d[[1]]",
]


def python_outcome(source, mode):
    env = fresh_globals()
    try:
        if mode == "eval":
            value = eval(source, env)
        else:
            exec(source, env)
            value = None
    except Exception as error:
        return ("error", type(error).__name__, str(error))
    return ("value", repr(value), repr({k: env[k] for k in fresh_globals()}))


def morvel_outcome(source):
    pipeline = Pipeline()
    env = fresh_globals()
    for name, value in env.items():
        pipeline.set_global(name, value)
    try:
        value = pipeline.execute(source)
    except RuntimeError as error:
        kind, _, message = str(error).splitlines()[0].partition(": ")
        return ("error", kind, message)
    return ("value", repr(value), repr(env))


@pytest.mark.parametrize("source", ROWS)
def test_expressions_on_python_objects_as_python_evaluates_them(source):
    assert morvel_outcome(source) == python_outcome(source, "eval")


@pytest.mark.parametrize("source", STORES)
def test_item_stores_on_python_objects_as_python_does_them(source):
    assert morvel_outcome(source) == python_outcome(source, "exec")


def test_a_missing_method_names_the_nearest_one():
    pipeline = Pipeline()
    pipeline.set_global("xs", [1])
    pipeline.set_global("d", {})
    for source, hint in [("xs.apend(1)", "append"), ('d.gett("a")', "get")]:
        with pytest.raises(RuntimeError) as raised:
            pipeline.execute(source)
        first = str(raised.value).splitlines()[0]
        assert first.startswith("AttributeError: ") and f"Did you mean '{hint}'?" in first, first


def test_method_calls_in_a_loop_reach_every_receiver_type():
    # The same call site meets an exact list, a subclass and a deque in turn: each is served
    # by its own type's method.
    pipeline = Pipeline()
    boxes = [[], Logged(), collections.deque()]
    pipeline.set_global("boxes", boxes)
    pipeline.execute("for i in range(6) { boxes[i % 3].append(i) }")
    assert boxes == [[0, 3], [("logged", 1), ("logged", 4)], collections.deque([2, 5])]


def test_counting_into_a_dict_from_a_program():
    pipeline = Pipeline()
    counts = {}
    pipeline.set_global("counts", counts)
    pipeline.execute(
        "for i in range(1000) {\n"
        "  k = i % 7\n"
        "  counts[k] = counts.get(k, 0) + 1\n"
        "}\n"
    )
    assert counts == {k: len(range(k, 1000, 7)) for k in range(7)}


def references_left(rounds):
    """What a loop of gets, appends and stores leaves of an object's references once the program
    and its pipeline are gone, less the references its containers hold."""
    payload = object()
    before = sys.getrefcount(payload)
    d, xs = {}, []
    pipeline = Pipeline()
    for name, value in {"d": d, "xs": xs, "payload": payload}.items():
        pipeline.set_global(name, value)
    pipeline.execute(
        f"for i in range({rounds}) {{\n"
        "  k = f\"k{i % 3}\"\n"
        "  d[k] = payload\n"
        "  xs.append(d.get(k, payload))\n"
        "  d[i % 5] = d.get(f\"k{i % 3}\")\n"
        "  xs.append(d.get(f\"none{i}\", payload))\n"
        "}\n"
    )
    del pipeline
    gc.collect()
    assert len(xs) == 2 * rounds and all(x is payload for x in xs)
    held = len(xs) + sum(value is payload for value in d.values())
    return sys.getrefcount(payload) - before - held


def test_dict_and_list_calls_and_stores_hold_each_object_as_long_as_python_does():
    # A count taken or given back once too often by any get, append or store would grow or
    # shrink with the rounds; what is left besides must not depend on them.
    assert references_left(300) == references_left(0)
    assert references_left(1) == references_left(0)


def test_methods_changed_on_a_class_or_shadowed_on_an_instance_are_the_ones_called():
    class Greeter:
        def greet(self):
            return "hello"

    pipeline = Pipeline()
    first, second = Greeter(), Greeter()
    pipeline.set_global("first", first)
    pipeline.set_global("second", second)
    pipeline.execute("both = () => { [first.greet(), second.greet()] }")
    assert pipeline.execute("both()") == ["hello", "hello"]
    Greeter.greet = lambda self: "changed"
    second.greet = lambda: "own"
    assert pipeline.execute("both()") == ["changed", "own"]


def test_every_attribute_name_reaches_its_own_attribute():
    # Programs come and go, so the texts of their names reuse each other's memory: each read
    # and store must still use the name it was written with.
    class Bag:
        pass

    bag = Bag()
    pipeline = Pipeline()
    pipeline.set_global("bag", bag)
    for i in range(600):
        pipeline.execute(f"bag.a{i} = {i}")
    assert all(getattr(bag, f"a{i}") == i for i in range(600))
    assert [pipeline.execute(f"bag.a{i}") for i in range(600)] == list(range(600))
    names = pipeline.execute("[" + ", ".join(f"bag.a{i}" for i in range(0, 600, 7)) + "]")
    assert names == list(range(0, 600, 7))


def test_every_method_name_reaches_its_own_method():
    # The same for method calls on a builtin: names of one length, in programs that come and go.
    pipeline = Pipeline()
    text = " Mixed Case words "
    pipeline.set_global("s", text)
    names = ["upper", "lower", "title", "strip", "split"] * 40
    assert [pipeline.execute(f"s.{name}()") for name in names] == [getattr(text, name)() for name in names]


LOOPS = [
    # Every item of a list or tuple set from Python comes to the loop as the object it was.
    "row", "tuple(row)", "[1, 2.5, None, True, False, -0.0]", "[2 ** 30 - 1, 2 ** 30, -(2 ** 30 - 1), -(2 ** 30)]",
    "[2 ** 62, 2 ** 63, -(2 ** 63), 2 ** 100]", "[MyInt(1), MyFloat(1.5), 1j, 'x', (1,), [2], own]", "[]", "()",
]


@pytest.mark.parametrize("items", LOOPS)
def test_loops_over_lists_and_tuples_see_each_item_as_python_does(items):
    pipeline = Pipeline()
    sequence = eval(items, {"row": fresh_globals()["row"], "MyInt": MyInt, "MyFloat": MyFloat, "own": OWN})
    pipeline.set_global("items", sequence)
    out = pipeline.execute("out = []\nfor x in items { out.append(x) }\nout")
    # A subclass of int or float comes back as its plain value, as every conversion gives it.
    plain = [int(x) if isinstance(x, int) and not isinstance(x, bool) else float(x) if isinstance(x, float) else x
             for x in sequence]
    assert repr(out) == repr(plain)
    assert [type(x) for x in out] == [type(x) for x in plain]
    assert all(a is b for a, b in zip(out, sequence) if not isinstance(b, (int, float, complex)))


def test_a_loop_over_a_list_it_changes_follows_the_list_by_position():
    # Items replaced ahead of the loop are seen with their new value; items added after the loop
    # began are not visited; a list that shrinks below the position fails with IndexError.
    pipeline = Pipeline()
    seen = pipeline.execute("xs = [1, 2, 3]\nout = []\n"
                            "for x in xs { out.append(x); if x == 1 { xs[2] = 2 ** 40; xs.append(9) } }\nout")
    assert seen == [1, 2, 2 ** 40]
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute("ys = [1, 2, 3]\nfor y in ys { ys.clear() }")
    assert str(raised.value).splitlines()[0] == "IndexError: list index out of range"


def test_f_strings_of_ints_of_every_length_in_a_loop_give_python_texts_and_hashes():
    # The int parts of one f-string are dropped once joined and their strs reused for later
    # digits: texts kept by the program stay whole, and a reused str hashes as its new text.
    pipeline = Pipeline()
    joined, kept, keys = pipeline.execute(
        "joined = []\nkept = []\nkeys = dict()\n"
        "for i in range(-1200, 1200, 7) {\n"
        "  n = i * i * i\n"
        "  joined.append(f\"{i}:{n};{i}{n}\")\n"
        "  p = f\"{n}\"\n"
        "  kept.append(p)\n"
        "  joined.append(f\"{p}|{i}\")\n"
        "  keys[f\"{i}\"] = n\n"
        "}\n"
        "[joined, kept, keys]")
    numbers = range(-1200, 1200, 7)
    expected_joined = []
    for i in numbers:
        n = i * i * i
        expected_joined += [f"{i}:{n};{i}{n}", f"{n}|{i}"]
    assert joined == expected_joined
    assert kept == [str(i * i * i) for i in numbers]
    assert all(keys[str(i)] == i * i * i for i in numbers) and len(keys) == len(numbers)


class OwnGet:
    def get(self, key, default=None):
        return ("own", key, default)


class Indexed(list):
    def __setitem__(self, index, value):
        super().__setitem__(index, ("indexed", value))


def test_one_get_site_meets_every_kind_of_receiver_in_turn():
    # The site reads which builtin method its name is once; each call still tests the receiver's
    # exact type, so subclasses, an object with a `get` of its own and a struct are served by
    # their own methods, and a list by none.
    pipeline = Pipeline()
    receivers = [{1: "one"}, Shadowed(a=1), Missing(a=1), OwnGet(), {}, {1: 2 ** 70}, {1: 2.5}]
    pipeline.set_global("receivers", receivers)
    out = pipeline.execute(
        "struct Box {\n  tag\n  get(self, k, d) => { [self.tag, k, d] }\n}\n"
        "out = []\n"
        "for r in [*receivers, Box(\"box\"), receivers[0]] { out.append(r.get(1, 0)) }\n"
        "out")
    assert out == ["one", "own get", 0, ("own", 1, 0), 0, 2 ** 70, 2.5, ["box", 1, 0], "one"]
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute("for r in [dict(), [1]] { r.get(1, 0) }")
    assert str(raised.value).splitlines()[0].startswith("AttributeError: 'list' object has no attribute 'get'")


def test_one_append_site_meets_lists_subclasses_and_deques_and_fails_as_python_does():
    pipeline = Pipeline()
    boxes = [[], Logged(), collections.deque(), []]
    pipeline.set_global("boxes", boxes)
    pipeline.execute("for i in range(8) { boxes[i % 4].append(2 ** 70 + i) }")
    assert boxes == [[2 ** 70, 2 ** 70 + 4], [("logged", 2 ** 70 + 1), ("logged", 2 ** 70 + 5)],
                     collections.deque([2 ** 70 + 2, 2 ** 70 + 6]), [2 ** 70 + 3, 2 ** 70 + 7]]
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute("for b in [[], \"text\"] { b.append(1) }")
    assert str(raised.value).splitlines()[0].startswith("AttributeError: 'str' object has no attribute 'append'")


STORE_TARGETS = ["{}", "Stamped()", "[1, 2]", "Indexed([1, 2])", "[]", "{(1,): 0}", "(1, 2)"]


@pytest.mark.parametrize("index", ["0", "-1", "1", "2", "-3", "True", "2 ** 70", "1.0", "[0]"])
def test_one_store_site_meets_dicts_lists_and_their_subclasses_as_python_does(index):
    # A site that served an exact dict or list goes on serving whatever comes next by its own
    # rule: subclasses' own __setitem__, positions out of range, keys of every kind, tuples.
    def outcome(run):
        targets = [eval(t, {"Stamped": Stamped, "Indexed": Indexed}) for t in STORE_TARGETS]
        results = []
        for target in targets:
            try:
                run(target)
                results.append(("stored", repr(target)))
            except Exception as error:
                results.append(("error", type(error).__name__, str(error)))
        return results

    def python_store(target):
        target[eval(index)] = 2 ** 70

    pipeline = Pipeline()
    pipeline.execute(f"store = (t) => {{ t[{index}] = 2 ** 70 }}")

    def morvel_store(target):
        pipeline.set_global("target", target)
        try:
            pipeline.execute("store(target)")
        except RuntimeError as error:
            kind, _, message = str(error).splitlines()[0].partition(": ")
            raise {"TypeError": TypeError, "IndexError": IndexError, "KeyError": KeyError}[kind](message)

    assert outcome(morvel_store) == outcome(python_store)


def references_left_by_lists_and_loops(rounds):
    """What stores into lists, loops over lists of objects and big-int and float keys leave of
    an object's references, less the references its containers hold."""
    payload = object()
    before = sys.getrefcount(payload)
    xs, d = [payload, payload, 0], {}
    pipeline = Pipeline()
    for name, value in {"xs": xs, "d": d, "payload": payload}.items():
        pipeline.set_global(name, value)
    pipeline.execute(
        f"for i in range({rounds}) {{\n"
        "  xs[i % 2] = payload\n"
        "  xs[-1] = i\n"
        "  for x in xs { d[2 ** 70 + i % 3] = x }\n"
        "  d[0.5] = d.get(2 ** 70, payload)\n"
        "  d[1.5] = d.get(2.5, payload)\n"
        "}\n"
    )
    del pipeline
    gc.collect()
    held = sum(x is payload for x in xs) + sum(value is payload for value in d.values())
    return sys.getrefcount(payload) - before - held


def test_list_stores_loops_and_number_keys_hold_each_object_as_long_as_python_does():
    assert references_left_by_lists_and_loops(200) == references_left_by_lists_and_loops(0)
    assert references_left_by_lists_and_loops(1) == references_left_by_lists_and_loops(0)


def test_receivers_made_for_one_call_live_until_the_call_is_done():
    # The call's receiver may be held by nothing else: its count is traded for a reference of
    # the call's own, so the dict and list live through the call and go after it.
    pipeline = Pipeline()
    assert pipeline.execute("out = []\nfor i in range(3) { out.append(dict(k = i).get(\"k\", 0)) }\nout") == [0, 1, 2]
    assert pipeline.execute("for i in range(3) { [].append(i) }\n[].append(1)") is None


def test_small_ints_reach_python_as_the_objects_python_caches():
    # Ints in -5..256 are CPython's own cached objects; others are equal new ints.
    pipeline = Pipeline()
    out = pipeline.execute("out = []\nfor i in range(-7, 259) { out.append(i) }\nout")
    assert out == list(range(-7, 259))
    assert all(x is int(str(x)) for x in out if -5 <= x <= 256)
    assert pipeline.execute("d = dict()\nd[256] = 255 + 1\nd[257] = 1\nd") == {256: 256, 257: 1}


def test_a_loop_reads_the_list_by_position_at_every_step():
    # The loop's step reads the item at its position now, whatever the list became: emptied and
    # filled again, items replaced by other kinds ahead of the loop.
    pipeline = Pipeline()
    seen = pipeline.execute("ys = [1, 2, 3]\nout = []\n"
                            "for y in ys { out.append(y); if y == 1 { ys.clear(); ys.extend([7, \"eight\", 9.5, 10]) } }\n"
                            "out")
    assert seen == [1, "eight", 9.5]
    seen = pipeline.execute("zs = [1, 2, 3, 4]\nout = []\n"
                            "for z in zs { out.append(z); zs[3] = 2 ** 70; zs[2] = 5 }\nout")
    assert seen == [1, 2, 5, 2 ** 70]


READ_SOURCES = ["{0: 'zero', -1: 'minus', True: 'yes'}", "Missing(a=1)", "Shadowed(a=1)", "[5, 6, 7]", "Logged([5, 6])",
                "(5, 6, 7)", "'héllo'", "collections.deque([5, 6])", "[]", "{}", "[2 ** 70, 2.5, None]"]


@pytest.mark.parametrize("index", ["0", "-1", "1", "2", "-4", "True", "2 ** 70", "1.0", "[0]", '"a"'])
def test_one_read_site_meets_every_kind_of_receiver_as_python_does(index):
    # The read that took an exact dict or list goes on serving whatever comes next by its
    # type's own rule: __missing__, an own __getitem__, tuples, strs, deques, errors.
    def outcome(read):
        results = []
        for source in READ_SOURCES:
            target = eval(source, {"Missing": Missing, "Shadowed": Shadowed, "Logged": Logged,
                                   "collections": collections})
            results.append(read(target))
        return results

    def python_read(target):
        try:
            return ("read", repr(target[eval(index)]))
        except Exception as error:
            return ("error", type(error).__name__, str(error))

    pipeline = Pipeline()
    pipeline.execute(f"read = (t) => {{ t[{index}] }}")

    def morvel_read(target):
        pipeline.set_global("target", target)
        try:
            return ("read", repr(pipeline.execute("read(target)")))
        except RuntimeError as error:
            kind, _, message = str(error).splitlines()[0].partition(": ")
            return ("error", kind, message)

    assert outcome(morvel_read) == outcome(python_read)


@pytest.mark.parametrize("call, python_call", [
    ("d.get()", lambda d, xs: d.get()), ("d.get(1, 2, 3)", lambda d, xs: d.get(1, 2, 3)),
    ("xs.append()", lambda d, xs: xs.append()), ("xs.append(1, 2)", lambda d, xs: xs.append(1, 2)),
    ("d.get([1], 0)", lambda d, xs: d.get([1], 0)), ("xs.append(d.get([1]))", lambda d, xs: xs.append(d.get([1]))),
])
def test_a_name_that_served_calls_keeps_python_s_errors_for_the_calls_it_does_not_serve(call, python_call):
    # `get` and `append` are read once per name; a call of another argument count or with an
    # unhashable key, after the name served others, fails with Python's own text.
    pipeline = Pipeline()
    d, xs = {}, []
    pipeline.set_global("d", d)
    pipeline.set_global("xs", xs)
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute(f"for i in range(3) {{ xs.append(d.get(i, i)) }}\n{call}")
    with pytest.raises(TypeError) as expected:
        python_call({}, [])
    assert str(raised.value).splitlines()[0] == f"TypeError: {expected.value}"
    assert xs == [0, 1, 2]
