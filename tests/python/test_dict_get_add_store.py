"""`d[k] = d.get(k, default) + step`, which the loop runs as one step on an exact dict with an
int or str key, compared with CPython running the same statement over the same objects: the
dict it leaves, the value of every kind found (floats, big ints, ints past one machine digit,
strs and None, whose Add fails), subclasses and other receivers, keys that are no int or str,
a colliding key whose __eq__ counts its calls, raises or changes the dict, and the counts of the
dict and the key given back."""
import collections
import sys

import pytest

from morvel._zolt import Pipeline


class Colliding:
    """Hashes as 5, so a look-up of the key 5 compares with it; its __eq__ can count, raise or
    change the dict it lives in."""

    def __init__(self, log, action=None):
        self.log = log
        self.action = action

    def __hash__(self):
        return 5

    def __repr__(self):
        return "Colliding()"

    def __eq__(self, other):
        self.log.append(other)
        if self.action == "raise":
            raise ValueError("no comparing")
        if self.action == "grow" and len(self.log) == 1:
            self.owner[f"added{len(self.log)}"] = 1
        return False


class HashedText(str):
    """A str key whose hash is counted in its log, or raises."""

    def __new__(cls, text, log, fail=False):
        made = super().__new__(cls, text)
        made.log = log
        made.fail = fail
        return made

    def __hash__(self):
        if self.fail:
            raise KeyError("no hash today")
        self.log.append("hash")
        return str.__hash__(self)

    def __eq__(self, other):
        return str.__eq__(self, other)


def hashed_text(fail=False):
    log = []
    return {"d": {}, "k": HashedText("a", log, fail), "log": log}


def run_both(make, statement, rounds, where):
    """The statement run `rounds` times by morvel and by CPython, each over objects of its own
    from `make()`: both outcomes (the globals' reprs, or the error's kind and message)."""
    outcomes = []
    for engine in ("morvel", "python"):
        env = make()
        shown = sorted(env)
        try:
            if engine == "python":
                for _ in range(rounds):
                    exec(statement, env)
            else:
                pipeline = Pipeline()
                for name, value in env.items():
                    pipeline.set_global(name, value)
                names = ", ".join(env)
                if where == "function":
                    pipeline.execute(f"run = ({names}) => {{\n  i = 0\n  while i < {rounds} {{\n    {statement}\n"
                                     f"    i = i + 1\n  }}\n}}\nrun({names})\n")
                else:
                    pipeline.execute(f"for i in range({rounds}) {{\n  {statement}\n}}\n")
            outcomes.append(("done", repr({name: env[name] for name in shown})))
        except RuntimeError as error:
            kind, _, message = str(error).splitlines()[0].partition(": ")
            outcomes.append(("error", kind, message))
        except Exception as error:  # CPython's own
            outcomes.append(("error", type(error).__name__, str(error)))
    return outcomes


CASES = [
    ("int keys", lambda: {"d": {}, "k": 7}, "d[k] = d.get(k, 0) + 1"),
    ("a constant key", lambda: {"d": {}}, "d[5] = d.get(5, 0) + 1"),
    ("a big key past the cached ints", lambda: {"d": {}, "k": 100000}, "d[k] = d.get(k, 10) + 3"),
    ("keys at the int word's edges", lambda: {"d": {}, "k": 2 ** 46 - 1}, "d[k] = d.get(k, -2) + -5"),
    ("a str key", lambda: {"d": {"wörd": 2}, "k": "wörd"}, "d[k] = d.get(k, 0) + 1"),
    ("a constant str key", lambda: {"d": {}}, 'd["a"] = d.get("a", 0) + 2'),
    ("1.0 already a key", lambda: {"d": {1.0: 4}, "k": 1}, "d[k] = d.get(k, 0) + 1"),
    ("True already a key", lambda: {"d": {True: 4}, "k": 1}, "d[k] = d.get(k, 0) + 1"),
    ("a float key", lambda: {"d": {}, "k": 2.5}, "d[k] = d.get(k, 0) + 1"),
    ("a big int key", lambda: {"d": {}, "k": 2 ** 70}, "d[k] = d.get(k, 0) + 1"),
    ("a bool key", lambda: {"d": {}, "k": True}, "d[k] = d.get(k, 0) + 1"),
    ("a tuple key", lambda: {"d": {}, "k": (1, 2)}, "d[k] = d.get(k, 0) + 1"),
    ("an unhashable key", lambda: {"d": {}, "k": [1]}, "d[k] = d.get(k, 0) + 1"),
    ("a float found", lambda: {"d": {3: 1.5}, "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("a big int found", lambda: {"d": {3: 2 ** 70}, "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("an int past one digit found", lambda: {"d": {3: 2 ** 30 - 2}, "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("an int past the int word found", lambda: {"d": {3: 2 ** 46 - 2}, "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("-0.0 found", lambda: {"d": {3: -0.0}, "k": 3}, "d[k] = d.get(k, 0) + 0"),
    ("a str found", lambda: {"d": {3: "x"}, "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("None found", lambda: {"d": {3: None}, "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("a str subclass key counting its hashes", hashed_text, "d[k] = d.get(k, 0) + 1"),
    ("a str subclass key whose hash raises", lambda: hashed_text(fail=True), "d[k] = d.get(k, 0) + 1"),
    ("a Counter", lambda: {"d": collections.Counter(), "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("a defaultdict", lambda: {"d": collections.defaultdict(int), "k": 3}, "d[k] = d.get(k, 0) + 1"),
    ("a list", lambda: {"d": [0, 0, 0, 0], "k": 3}, "d[k] = d.get(k, 0) + 1"),
]


@pytest.mark.parametrize("where", ["module", "function"])
@pytest.mark.parametrize("what, make, statement", CASES, ids=[case[0] for case in CASES])
def test_the_counting_statement_does_what_python_does(what, make, statement, where):
    morvel, python = run_both(make, statement, 4, where)
    assert morvel == python, what


def colliding_dict(action):
    log = []
    blocker = Colliding(log, action)
    d = {blocker: "blocker"}
    blocker.owner = d
    return {"d": d, "log": log}


@pytest.mark.parametrize("where", ["module", "function"])
@pytest.mark.parametrize("action", [None, "raise", "grow"])
def test_a_colliding_keys_eq_runs_as_often_as_in_python(action, where):
    morvel, python = run_both(lambda: colliding_dict(action), "d[5] = d.get(5, 0) + 1", 3, where)
    assert morvel == python


def test_an_eq_that_raises_fails_at_the_get():
    pipeline = Pipeline()
    pipeline.set_global("d", colliding_dict("raise")["d"])
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute("x = 1\nd[5] = d.get(5, 0) + 1\n")
    lines = str(raised.value).splitlines()
    assert lines[0] == "ValueError: no comparing"
    assert lines[1].endswith("d[5] = d.get(5, 0) + 1")
    assert lines[2].index("^") - lines[1].index("d[5]") == len("d[5] = ")


def test_the_dict_and_the_keys_counts_are_given_back():
    def references_left(rounds):
        pipeline = Pipeline()
        counts = {}
        key = "".join(["ke", "y"])
        pipeline.set_global("counts", counts)
        pipeline.set_global("key", key)
        before = (sys.getrefcount(counts), sys.getrefcount(key))
        pipeline.execute(f"for i in range({rounds}) {{\n  counts[key] = counts.get(key, 0) + 1\n"
                         "  counts[i % 3] = counts.get(i % 3, 5) + 2\n}\n")
        assert counts[key] == rounds
        return (sys.getrefcount(counts) - before[0], sys.getrefcount(key) - before[1])

    assert references_left(20) == references_left(200)
