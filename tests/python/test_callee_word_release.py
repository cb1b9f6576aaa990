"""A frame's callee word keeps the function entry its code and closure come from: an entry whose
last other holder is gone ends, with whatever its closure holds, when its frame returns. The
plain call (every parameter given) and the general call (a default parameter) free it at the same
point, so a Python finalizer of a captured object runs at the same step of the program on both
roads."""

import pytest

from finalizer_log import installing_debugger, logged_run


# Each program in two forms: `PARAMS` is `x` (the plain call) or `x, unused = 0` (the general
# call, which fills a default). `note` logs the program's steps, a captured object's finalizer
# logs "freed <name>".
PROGRAMS = {
    # The closure made in each round holds the round's object; once its call has returned, the
    # rebinding of `g` drops the entry's last count and the object goes at once.
    "closure made, called and dropped per round": ("""
wrap = (held) => { (PARAMS) => { x + 10 } }
total = 0
i = 0
while i < 3 {
  g = wrap(make(f"round {i}"))
  total = total + g(i)
  g = None
  note(f"end of round {i}")
  i = i + 1
}
total
""", 33, ["freed round 0", "end of round 0", "freed round 1", "end of round 1", "freed round 2",
          "end of round 2"]),
    # The closure is never named: the callee word its frame holds is the entry's only count, so
    # the object it captured goes with the closure's return, before its caller goes on.
    "closure whose only holder is its frame": ("""
wrap = (held) => { (PARAMS) => { note("running")
  x * 2 } }
call_made = () => {
  r = wrap(make("anonymous"))(21)
  note("back")
  r
}
r = call_made()
note("after")
r
""", 42, ["running", "freed anonymous", "back", "after"]),
    # The same at every level of a recursion through a closure made per level.
    "closures made per level of a recursion": ("""
wrap = (held) => { (PARAMS) => { x } }
down = (n) => {
  if n == 0 { 0 } else {
    r = wrap(make(f"level {n}"))(n) + down(n - 1)
    note(f"back at {n}")
    r
  }
}
down(3)
""", 6, ["freed level 3", "freed level 2", "freed level 1", "back at 1", "back at 2", "back at 3"]),
    # A named closure sees itself under its name without a count. A round that captures only a
    # number lets its record serve a later round; a round that captures an object frees it when
    # its closure goes, whichever record served it.
    "named closure made per round, capturing an object in some rounds": ("""
wrap = (held) => {
  g = (PARAMS) => { if x == 0 { 0 } else { g(x - 1) + 1 } }
  g
}
total = 0
i = 0
while i < 4 {
  g = wrap(if i % 2 == 1 { make(f"round {i}") } else { i })
  total = total + g(i)
  g = None
  note(f"end of round {i}")
  i = i + 1
}
total
""", 6, ["end of round 0", "freed round 1", "end of round 1", "end of round 2", "freed round 3",
         "end of round 3"]),
    # A tail call reuses its frame: the locals it held go at the call, in their order, before
    # the callee runs.
    "locals of a frame a tail call reuses": ("""
keep = (PARAMS) => {
  note("in callee")
  x
}
hold = (a, b) => {
  note("holding")
  keep(1)
}
r = hold(make("first"), make("second"))
note("after")
r
""", 1, ["holding", "freed first", "freed second", "in callee", "after"]),
    # A tail call by name passing a local on: the argument takes its count before the locals
    # go, so the one passed on lives until the callee's return and the other goes at the call.
    "locals of a frame a tail call by name reuses, one passed on": ("""
keep = (PARAMS) => {
  note("in callee")
  1
}
hold = (a, b) => {
  note("holding")
  keep(b)
}
r = hold(make("first"), make("second"))
note("after")
r
""", 1, ["holding", "freed first", "in callee", "freed second", "after"]),
    # A closure called in tail position, held only by the reused frame's callee word, goes
    # with that frame's return.
    "closure whose only holder is the frame a tail call reused": ("""
wrap = (held) => { (PARAMS) => { note("running")
  x * 2 } }
hold = (n) => { wrap(make("tail"))(n) }
call_made = () => {
  r = hold(21)
  note("back")
  r
}
call_made()
""", 42, ["running", "freed tail", "back"]),
}

# A callee called by name with local arguments runs without a count of its own while the name
# holds one (once its call site has found it). Here the name is a closure's captured one, which
# the closure stores over while the callee runs (the callee calls back into the closure in its
# third round): the callee goes on reading what it captured, and the captured object goes at the
# callee's return, as when its frame held a count.
NAME_STORED_OVER = """
make_caller = (f) => { (n) => {
  if n > 0 {
    r = 0
    i = 0
    while i < ROUNDS {
      r = r + f(n, i)
      i = i + 1
    }
    note(f"back in {n}")
    r
  } else {
    f = REPLACEMENT
    note("stored over")
    0
  }
} }
wrap = (held) => { (n, PARAMS) => {
  r = if x == 2 { INSTALL
    c(n - 1) } else { 0 }
  if x == 2 { note(f"callee goes on in {n}") }
  RESULT
} }
c = make_caller(wrap(make("callee")))
run = () => {
  r = RUN
  note("after")
  r
}
run()
"""


def name_stored_over(replacement="0", rounds="3", result="x + r", run="c(1)", install=""):
    return (NAME_STORED_OVER.replace("REPLACEMENT", replacement).replace("ROUNDS", rounds)
            .replace("RESULT", result).replace("RUN", run).replace("INSTALL", install))


STORED_OVER_EVENTS = ["stored over", "callee goes on in 1", "freed callee", "back in 1", "after"]

PROGRAMS.update({
    "callee whose name is stored over with a number while it runs": (name_stored_over(), 3, STORED_OVER_EVENTS),
    # The closures take slots functions made and dropped before had: the borrowed callee word
    # the frame holds names the slot's new life, which the store's claim finds.
    "callee in a slot used before, whose name is stored over while it runs": (
        "for k in range(4) { gone = (v) => { v + k }\n  gone(k) }\ngone = 0\n" + name_stored_over(), 3,
        STORED_OVER_EVENTS),
    # The round after the store calls the closure the name holds then.
    "callee whose name is bound to another closure while it runs": (
        name_stored_over(replacement="wrap(n)", rounds="4"), 6, STORED_OVER_EVENTS),
    # Every level of the recursion runs the callee under the name the deepest level stores over.
    "recursion whose deepest level stores over the callee's name": (name_stored_over(run="c(3)"), 9, [
        "stored over", "callee goes on in 1", "back in 1", "callee goes on in 2", "back in 2",
        "callee goes on in 3", "freed callee", "back in 3", "after"]),
    # The callee fails after its name went: the captured object goes as its frame unwinds.
    "callee failing after its name is stored over": (
        name_stored_over(result="(x + r) / (2 - x)",
                         run='0\n  try { r = c(1) } except { e: ZeroDivisionError => { note("caught")\n    r = 7 } }'),
        7, ["stored over", "callee goes on in 1", "freed callee", "caught", "after"]),
    "key calling the closure whose callee's name it stores over": (
        name_stored_over(run="sorted([3, 1, 2], key = (v) => { if v == 1 { c(1) * 10 } else { v } })[0]"), 2,
        STORED_OVER_EVENTS),
})

# Borrowers of one closure at several depths, some of them placed after a recursion deep enough
# to grow the frames' array: the name's store ends the closure's count while they run, and the
# captured object goes at the last one's return.
DEPTHS = """
make_caller = (f) => { (n, depth) => {
  if depth > 0 { return c(n, depth - 1) + 0 }
  if n > 0 {
    r = 0
    i = 0
    while i < 3 {
      r = r + f(n, i)
      i = i + 1
    }
    note(f"back in {n}")
    r
  } else {
    f = 0
    note("stored over")
    0
  }
} }
wrap = (held) => { (n, PARAMS) => {
  r = if x == 2 { if n < 9 { c(n - 1, DEPTH) } else { 0 } } else { 0 }
  if x == 2 { note(f"callee goes on in {n}") }
  r + x
} }
c = make_caller(wrap(make("callee")))
run = () => {
  r = RUN
  note("after")
  r
}
run()
"""

PROGRAMS.update({
    "closure borrowed at the bottom and near the top, its name stored over above both": (
        DEPTHS.replace("DEPTH", "600").replace("RUN", "c(2, 0)"), 6,
        ["stored over", "callee goes on in 1", "back in 1", "callee goes on in 2", "freed callee",
         "back in 2", "after"]),
    # Level 9 calls no deeper. Its frames near the top borrowed the closure and returned before
    # the one at the bottom that the name's store ends it under.
    "closure borrowed near the top, then at the bottom, its name stored over at the bottom": (
        DEPTHS.replace("DEPTH", "0").replace("RUN", "c(9, 600) + c(1, 0)"), 6,
        ["callee goes on in 9", "back in 9", "stored over", "callee goes on in 1", "freed callee",
         "back in 1", "after"]),
})

@pytest.mark.parametrize("name", sorted(PROGRAMS))
@pytest.mark.parametrize("params", ["x", "x, unused = 0"])
def test_a_released_callee_frees_its_captures_at_its_return(name, params):
    source, result, events = PROGRAMS[name]
    assert logged_run(source.replace("PARAMS", params)) == (events, result)


@pytest.mark.parametrize("params", ["x", "x, unused = 0"])
def test_a_debugger_installed_while_a_callee_runs_leaves_its_release_where_it_was(params):
    """The callee's frame started on the plain road; its name is stored over and it returns
    with the debugger's hooks on, whose return gives the frame's count back."""
    source = name_stored_over(install="install()").replace("PARAMS", params)
    pauses = []

    debugger = installing_debugger(source.index('note(f"callee goes on'), pauses)
    assert logged_run(source, extra_globals=debugger) == (STORED_OVER_EVENTS, 3)
    assert pauses
