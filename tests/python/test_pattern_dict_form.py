"""The dict form of compiled match patterns: every kind read into a record and written back
unchanged, the keys in their fixed order, and the failures of dicts that are no pattern."""

import random

import pytest

DISCARD = 18446744073709551615

EVERY_KIND = [
    {"t": "w"},
    {"t": "l", "v": 1},
    {"t": "l", "v": "text"},
    {"t": "l", "v": -2.5},
    {"t": "l", "v": None},
    {"t": "l", "v": (1, "a")},
    {"t": "l", "v": 2**80},
    {"t": "v", "s": 3},
    {"t": "o", "p": [{"t": "l", "v": 1}, {"t": "l", "v": 2}]},
    {"t": "tp", "e": [{"k": "p", "p": {"t": "v", "s": 0}}, {"k": "s", "s": 1}, {"k": "p", "p": {"t": "w"}}]},
    {"t": "tp", "e": [{"k": "s", "s": DISCARD}]},
    {"t": "s", "n": "Point", "vt": None, "f": [("x", 0), ("y", 1)]},
    {"t": "s", "n": "Shape", "vt": "Circle", "f": [("r", 2)]},
    {"t": "e", "en": "Color", "vn": "Red"},
    {"t": "o", "p": [{"t": "tp", "e": [{"k": "p", "p": {"t": "e", "en": "E", "vn": "A"}}]}, {"t": "w"}]},
]


def test_every_kind_round_trips_with_its_keys_in_order(patterntest):
    back = patterntest.round_trip(EVERY_KIND)
    assert back == EVERY_KIND
    for given, written in zip(EVERY_KIND, back):
        assert list(written) == list(given)
    # Literals keep their Python type, not only an equal value.
    assert [type(d["v"]) for d in back if d["t"] == "l"] == [int, str, float, type(None), tuple, int]


@pytest.mark.parametrize(
    "given, written",
    [
        ({"t": "w", "v": 1, "zz": "ignored"}, {"t": "w"}),
        ({"t": "s", "n": "P", "f": []}, {"t": "s", "n": "P", "vt": None, "f": []}),
        ({"t": "s", "n": "P", "vt": None, "f": []}, {"t": "s", "n": "P", "vt": None, "f": []}),
        ({"t": "s", "n": "P", "f": [("x", 4, "extra")]}, {"t": "s", "n": "P", "vt": None, "f": [("x", 4)]}),
    ],
)
def test_tolerated_forms_read_as_their_record(patterntest, given, written):
    assert patterntest.round_trip_one(given) == written


def test_an_empty_list_is_an_empty_table(patterntest):
    assert patterntest.round_trip([]) == []


@pytest.mark.parametrize(
    "given, error, text",
    [
        ({"t": "q"}, ValueError, "Unknown pattern tag: q"),
        ({"t": "tp", "e": [{"k": "z"}]}, ValueError, "Unknown element kind: z"),
        ("w", TypeError, "'str' object is not an instance of 'dict'"),
        ({"t": "tp", "e": [5]}, TypeError, "'int' object is not an instance of 'dict'"),
        ({"t": "o", "p": ({"t": "w"},)}, TypeError, "'tuple' object is not an instance of 'list'"),
        ({"t": "s", "n": "P", "f": [["x", 1]]}, TypeError, "'list' object is not an instance of 'tuple'"),
        ({"t": 1}, TypeError, "'int' object is not an instance of 'str'"),
        ({"t": "s", "n": "P", "vt": 3, "f": []}, TypeError, "'int' object is not an instance of 'str'"),
        ({"t": "v", "s": -1}, OverflowError, None),
        ({"t": "v", "s": 2**64}, OverflowError, None),
        ({"t": "v", "s": "0"}, TypeError, None),
        ({}, KeyError, "t"),
        ({"t": "l"}, KeyError, "v"),
        ({"t": "v"}, KeyError, "s"),
        ({"t": "o"}, KeyError, "p"),
        ({"t": "tp"}, KeyError, "e"),
        ({"t": "tp", "e": [{"k": "s"}]}, KeyError, "s"),
        ({"t": "tp", "e": [{"k": "p"}]}, KeyError, "p"),
        ({"t": "s", "f": []}, KeyError, "n"),
        ({"t": "s", "n": "P"}, KeyError, "f"),
        ({"t": "e", "en": "E"}, KeyError, "vn"),
        ({"t": "s", "n": "P", "f": [("x",)]}, ValueError, "a struct pattern field is a (name, slot) pair"),
    ],
)
def test_dicts_that_are_no_pattern_fail_with_their_error(patterntest, given, error, text):
    with pytest.raises(error) as raised:
        patterntest.round_trip_one(given)
    if text is not None:
        # A KeyError's str() quotes the key; its argument is the key itself.
        message = raised.value.args[0] if error is KeyError else str(raised.value)
        assert message == text


def test_the_first_failure_of_a_list_ends_it(patterntest):
    with pytest.raises(ValueError, match="Unknown pattern tag: x"):
        patterntest.round_trip([{"t": "w"}, {"t": "x"}, {"t": "q"}])
    with pytest.raises(TypeError):
        patterntest.round_trip({"t": "w"})


def test_nesting_is_bounded(patterntest):
    pattern = {"t": "w"}
    for _ in range(255):
        pattern = {"t": "o", "p": [pattern]}
    assert patterntest.round_trip_one(pattern) == pattern
    with pytest.raises(ValueError, match="pattern nested too deeply"):
        patterntest.round_trip_one({"t": "o", "p": [pattern]})
    # A list that holds itself ends at the bound instead of recursing without end.
    loop = {"t": "o", "p": []}
    loop["p"].append(loop)
    with pytest.raises(ValueError, match="pattern nested too deeply"):
        patterntest.round_trip_one(loop)


def test_a_slot_whose_index_changes_the_dict_reads_safely(patterntest):
    class Slot:
        def __init__(self, owner):
            self.owner = owner

        def __index__(self):
            self.owner.clear()
            return 7

    pattern = {"t": "v"}
    pattern["s"] = Slot(pattern)
    assert patterntest.round_trip_one(pattern) == {"t": "v", "s": 7}


def test_random_dicts_give_a_record_or_an_exception(patterntest):
    rng = random.Random(1216)
    values = ["w", "l", "v", "o", "tp", "s", "e", "k", "p", "q", 0, -1, 2**64, None, 1.5, (), ("x", 1)]
    keys = ["t", "v", "s", "p", "e", "n", "vt", "f", "en", "vn", "k"]

    def make(depth):
        if depth > 4 or rng.random() < 0.2:
            return rng.choice(values)
        if rng.random() < 0.2:
            return [make(depth + 1) for _ in range(rng.randrange(3))]
        return {rng.choice(keys): rng.choice(values) if rng.random() < 0.5 else make(depth + 1)
                for _ in range(rng.randrange(4))}

    read = 0
    for _ in range(3000):
        candidate = make(0)
        try:
            written = patterntest.round_trip_one(candidate)
        except (TypeError, ValueError, KeyError, OverflowError, RuntimeError):
            continue
        read += 1
        # What was read once reads back to itself.
        assert patterntest.round_trip_one(written) == written
    assert read > 0
