"""Host globals read from a program's closures, its module frame and nested closures stay what the
host holds at each read, whatever Python does between two reads: a value set in place or with
`update`, a builtin replaced, a name that appears only after the
first read, many names added, all through the globals view while the program runs (the map's shape changing). Reads served from the instruction's
remembered entry must give what a full look-up gives, so each case runs the same reads in a loop
(where they are served from the remembered entry) and compares with the expected sequence."""

import sys

import pytest

from morvel._zolt import Pipeline

# Where the name is read from: `{read}` is the reading expression as a function body, `{record}`
# the statement that appends it to `out`.
PLACES = {
    "closure_made_at_top_level": "reader = () => {{ {read} }}\nout = []\nfor r in range(4) {{ out.append(reader())\n  poke(r) }}\nout",
    "closure_made_each_round": "out = []\nfor r in range(4) {{ reader = () => {{ {read} }}\n  out.append(reader())\n  poke(r) }}\nout",
    "module_frame": "out = []\nfor r in range(4) {{ {record}\n  poke(r) }}\nout",
    "nested_closure": (
        "make = () => {{ k = 0\n  () => {{ {read} }} }}\nreader = make()\n"
        "out = []\nfor r in range(4) {{ out.append(reader())\n  poke(r) }}\nout"
    ),
    "sorted_key": (
        "out = []\nfor r in range(4) {{ sorted([1], key = (x) => {{ {record}\n  x }})\n  poke(r) }}\nout"
    ),
    # Made each round capturing the round's value: each closure of the site has the same names.
    "capturing_closure_made_each_round": (
        "out = []\nfor r in range(4) {{ reader = () => {{ k = r\n  {read} }}\n  out.append(reader())\n  poke(r) }}\nout"
    ),
    "capturing_sorted_key": (
        "out = []\nfor r in range(4) {{ sorted([1, 2], key = (x) => {{ if x == 1 {{ {record} }}\n  x + r }})\n"
        "  poke(r) }}\nout"
    ),
}


def program(place, read, record=None):
    return PLACES[place].format(read=read, record=record or f"out.append({read})")


def run_case(place, read, poke_for, record=None):
    pipeline = Pipeline()
    view = pipeline.globals()
    pipeline.set_global("poke", lambda r: poke_for(pipeline, view, r))
    return pipeline, pipeline.execute(program(place, read, record))


def set_in_place(pipeline, view, r):
    view["target"] = 10 * (r + 1)


def set_with_update(pipeline, view, r):
    view.update({"target": f"v{r}"})


def many_names_then_set(pipeline, view, r):
    for j in range(20):
        view[f"filler_{r}_{j}"] = j
    view["target"] = r


# (what the program reads, what Python does after each read, what it sets first, the reads)
CASES = {
    "set_in_place": ("target", set_in_place, 1, [1, 10, 20, 30]),
    "set_with_update": ("target", set_with_update, "v", ["v", "v0", "v1", "v2"]),
    "shape_changes_between_reads": ("target", many_names_then_set, -1, [-1, 0, 1, 2]),
}


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("case", CASES)
def test_reads_see_what_python_set_between_them(place, case):
    read, poke, first, expected = CASES[case]

    def poke_for(pipeline, view, r):
        poke(pipeline, view, r)

    pipeline = Pipeline()
    view = pipeline.globals()
    pipeline.set_global("target", first)
    pipeline.set_global("poke", lambda r: poke_for(pipeline, view, r))
    assert pipeline.execute(program(place, read)) == expected


@pytest.mark.parametrize("place", PLACES)
def test_a_builtin_replaced_from_python_is_seen_at_the_next_read(place):
    def poke_for(pipeline, view, r):
        if r == 1:
            view["len"] = lambda x: 99

    _, result = run_case(place, 'len("abc")', poke_for)
    assert result == [3, 3, 99, 99]


@pytest.mark.parametrize("place", PLACES)
def test_a_name_set_from_python_after_a_failed_read_is_found(place):
    def poke_for(pipeline, view, r):
        if r == 1:
            view["late"] = 7

    read = 'try { late } except { e: NameError => { "missing" } }'
    record = 'try { out.append(late) } except { e: NameError => { out.append("missing") } }'
    _, result = run_case(place, read, poke_for, record)
    assert result == ["missing", "missing", 7, 7]


@pytest.mark.parametrize("place", PLACES)
def test_a_global_set_to_none_from_python_reads_as_none(place):
    def poke_for(pipeline, view, r):
        view["target"] = None if r % 2 == 0 else r

    pipeline = Pipeline()
    pipeline.set_global("target", "start")
    view = pipeline.globals()
    pipeline.set_global("poke", lambda r: poke_for(pipeline, view, r))
    assert pipeline.execute(program(place, "target")) == ["start", None, 1, None]


@pytest.mark.parametrize("place", PLACES)
def test_reads_leave_python_reference_counts_unchanged(place):
    held = object()
    pipeline = Pipeline()
    pipeline.set_global("target", held)
    pipeline.set_global("poke", lambda r: None)
    before = sys.getrefcount(held)
    source = program(place, "target").replace("range(4)", "range(2000)") + "\nlen(out)"
    assert pipeline.execute(source) == 2000
    # `out` holds 2000 references until the globals let go of it.
    pipeline.execute("out = None")
    assert sys.getrefcount(held) == before


def test_a_function_reads_the_globals_it_was_made_under_when_another_program_calls_it():
    maker = Pipeline()
    maker.set_global("target", "maker's")
    reader = maker.execute("() => { target }")
    caller = Pipeline()
    caller.set_global("target", "caller's")
    caller.set_global("reader", reader)
    source = "out = []\nfor r in range(3) { out.append(reader())\n  out.append(target) }\nout"
    assert caller.execute(source) == ["maker's", "caller's"] * 3
