"""A module-level store of a counted word (`s = sorted(...)`, `s = held`) writes the frame's slot,
the VM name map and the host's globals: each holder keeps one reference, whatever the word
replaced goes back as the store happens, and nothing is left behind after many rounds, on the
road where the slot took the stack's count first (the write-back `DupTop; StoreLocal; StoreScope`)
and on the roads where it did not (a name first bound inside the loop, a function storing a
module name, a store of the value the name holds already)."""

import gc
import sys

import pytest

from morvel._zolt import Pipeline

# Each program stores `held` (and `other`) many times and ends with the value of `s`.
PROGRAMS = {
    "the_same_object_every_round": "s = None\nfor i in range({n}) {{ s = held }}\ns",
    "two_objects_in_turn": "s = None\nfor i in range({n}) {{ s = if i % 2 == 0 {{ other }} else {{ held }} }}\ns",
    # A name the loop's body binds first: read inside the body (after it the VM and the tree-walker
    # differ on names first bound there).
    "a_name_first_bound_in_the_loop": "r = None\nfor i in range({n}) {{ s = held\n  r = s }}\nr",
    "a_name_stored_over_itself": "s = held\nfor i in range({n}) {{ s = s }}\ns",
    "a_copy_kept_in_a_second_name": "s = None\nfor i in range({n}) {{ s = held\n  t = s }}\ns",
    "a_fresh_list_each_round": "s = None\nfor i in range({n}) {{ s = [held, i] }}\ns[0]",
    "a_sorted_copy_each_round": (
        "s = None\nfor i in range({n}) {{ s = sorted([held, other], key = (w) => {{ len(w) + i }}) }}\ns[1]"
    ),
    "stored_by_a_function": (
        "s = None\nput = (v) => {{ s = v }}\nfor i in range({n}) {{ put(held) }}\nheld"
    ),
}


@pytest.mark.parametrize("name", PROGRAMS)
@pytest.mark.parametrize("rounds", [1, 2, 3000])
def test_reference_counts_stay_flat_and_come_back(name, rounds):
    held = ["a", "b", "c"]
    other = ["d", "e"]
    before = sys.getrefcount(held), sys.getrefcount(other)
    pipeline = Pipeline()
    pipeline.set_global("held", held)
    pipeline.set_global("other", other)
    result = pipeline.execute(PROGRAMS[name].format(n=rounds))
    assert result is held or (name == "two_objects_in_turn" and rounds % 2 == 1 and result is other)
    del result
    # While the program's globals live, the count does not grow with the rounds.
    alive = sys.getrefcount(held), sys.getrefcount(other)
    again = Pipeline()
    again.set_global("held", held)
    again.set_global("other", other)
    again.execute(PROGRAMS[name].format(n=rounds + 2))
    if name != "two_objects_in_turn":
        assert sys.getrefcount(held) - alive[0] == alive[0] - before[0]
    del pipeline, again
    gc.collect()
    assert (sys.getrefcount(held), sys.getrefcount(other)) == before


def test_the_replaced_object_goes_as_the_store_happens():
    log = []

    class Noisy:
        def __init__(self, name):
            self.name = name

        def __del__(self):
            log.append(self.name)

    pipeline = Pipeline()
    pipeline.set_global("make", Noisy)
    pipeline.set_global("note", log.append)
    pipeline.execute(
        's = make("a")\n'
        's = make("b")\n'
        'note("after b")\n'
        't = s\n'
        's = make("c")\n'
        'note("after c, b kept by t")\n'
        't = None\n'
        'note("after t")\n'
        'for i in range(3) { s = make(f"r{i}") }\n'
        'note("after the loop")\n'
        's = s\n'
        'note("after s = s")\n'
    )
    assert log == ["a", "after b", "after c, b kept by t", "b", "after t", "c", "r0", "r1",
                   "after the loop", "after s = s"]
    assert pipeline.get_global("s").name == "r2"
    del pipeline
    gc.collect()
    assert log[-1] == "r2"


def test_a_store_read_back_from_python_and_the_program():
    pipeline = Pipeline()
    held = {"k": 1}
    pipeline.set_global("held", held)
    assert pipeline.execute("s = None\nfor i in range(10) { s = held }\ns['k'] + len(s)") == 2
    assert pipeline.get_global("s") is held
    assert pipeline.globals()["s"] is held
    # Python replaces it between runs; the program reads the new one, and the old one is let go.
    pipeline.set_global("s", [1, 2, 3])
    assert pipeline.execute("t = s\nlen(t)") == 3
    assert pipeline.get_global("t") == [1, 2, 3]
    before_end = sys.getrefcount(held)
    del pipeline
    gc.collect()
    # `held` keeps its own global until the pipeline goes: only that reference goes then.
    assert sys.getrefcount(held) == before_end - 1


def test_python_reads_each_store_as_it_happens():
    pipeline = Pipeline()
    seen = []
    view = pipeline.globals()
    pipeline.set_global("look", lambda: seen.append(view["s"]))
    assert pipeline.execute("s = None\nfor i in range(6) { s = [i, 'x']\n  look() }\nlen(s)") == 2
    assert seen == [[i, "x"] for i in range(6)]


# A callback replacing the global during the loop leaves the two maps holding different words for
# a round (the next store takes the full road); kinds other than Python objects do the same.
SWITCHING = """s = None
for i in range(40) {
  s = if i % 5 == 0 { i } else { if i % 5 == 1 { [held, i] } else { if i % 5 == 2 { held } else { [i] } } }
  if i % 7 == 3 { swap() }
  if i % 5 == 4 { keep(s) }
}
s"""


def test_stores_across_kinds_and_a_global_replaced_from_python_keep_every_count():
    held = ["a"]
    base = sys.getrefcount(held)
    kept = []
    pipeline = Pipeline()
    pipeline.set_global("held", held)
    pipeline.set_global("keep", kept.append)
    view = pipeline.globals()

    def swap():
        view["s"] = held

    pipeline.set_global("swap", swap)
    assert pipeline.execute(SWITCHING) == [39]
    assert kept == [[i] for i in range(4, 40, 5)]
    del pipeline, view, swap
    gc.collect()
    assert sys.getrefcount(held) == base


STEPPED = """s = None
for i in range(12) {
  s = [i, held]
  t = s
}
len(s) + s[0]"""


def test_stores_under_the_debugger_agree_with_the_plain_run():
    from morvel.interpreter import Morvel
    from morvel.vm.executor import VMExecutor

    def run(debugged):
        held = ["h"]
        base = sys.getrefcount(held)
        morvel = Morvel()
        morvel.parse(STEPPED)
        executor = VMExecutor(morvel.registry, morvel.context)
        executor.context.globals["held"] = held
        pauses = []
        if debugged:
            # A pause in every round, just before the store; the whole run takes the hooks' loop.
            vm = executor.vm._vm
            vm.set_debug_callback(lambda position, names, stack: pauses.append(position) or 1)
            vm.add_debug_breakpoint(STEPPED.index("held]"))
            del vm
        result = executor.execute(morvel.code)
        stored = executor.context.globals["s"]
        assert stored == [11, held] and stored[1] is held
        # The executor's globals hold `held` once, the list stored in `s` once more.
        held_while_alive = sys.getrefcount(held) - base
        del executor, morvel, stored
        gc.collect()
        return result, len(pauses), held_while_alive, sys.getrefcount(held) - base

    plain = run(False)
    assert plain[:2] == (13, 0)
    assert run(True) == (13, 12) + plain[2:]
