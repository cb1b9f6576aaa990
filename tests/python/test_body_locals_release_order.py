"""A function body that binds locals of its own gives their values back at the same steps whether
its call is the plain one (every parameter given: the frame starts past the body's first block),
the general one (a default filled) or stepped instruction by instruction (the profile's hooked
loop, which runs every instruction): Python finalizers of the locals' objects log the order, next
to the program's own steps, around the body's end, an early return from nested blocks, an error,
a finally handler, a closure that captured a local, a pattern binding, `locals()`, sort keys
called back from Python and a recursion."""

import pytest

import finalizer_log


logged_run = finalizer_log.logged_outcome


# `PARAMS` is `x` (the plain call) or `x, unused = 0` (the general call). Each program's
# expected log and result follow it.
PROGRAMS = {
    # The block's locals go in slot order at the body's end, before the parameter at the return.
    "locals released at the body's end": ("""
f = (PARAMS) => {
  a = make("a")
  b = make("b")
  note("body")
  7
}
r = f(make("x"))
note("back")
r
""", ["body", "freed a", "freed b", "freed x", "back"], 7),
    # The result is a local: its object outlives the frame; the other local goes first.
    "a local handed back": ("""
f = (PARAMS) => {
  a = make("a")
  b = make("b")
  a
}
r = f(make("x"))
note("back")
r = None
note("dropped")
0
""", ["freed b", "freed x", "back", "freed a", "dropped"], 0),
    # A result of one expression over locals (the group that folds the block's end into the
    # return) with an object among them.
    "a sum of locals with an object bound": ("""
f = (PARAMS) => {
  a = make("a")
  n = x + 1
  n * 2
}
r = f(20)
note("back")
r
""", ["freed a", "back"], 42),
    # Bodies whose end folds into the return (a local, a sum, any result) over locals that own no
    # count, the parameter an object.
    "one-expression ends over int locals": ("""
f = (PARAMS) => {
  n = len(x.name)
  m = 2
  n + m
}
g = (PARAMS) => {
  r = len(x.name) * 3
  r
}
h = (PARAMS) => {
  n = len(x.name)
  n * 2
}
r = f(make("xx")) + g(make("yyy")) + h(make("z"))
note("back")
r
""", ["freed xx", "freed yyy", "freed z", "back"], 15),
    # A return from inside nested blocks ends the frame with every local in slot order.
    "return from nested blocks": ("""
f = (PARAMS) => {
  a = make("a")
  if a.name == "a" {
    b = make("b")
    while True {
      c = make("c")
      return 1
    }
  }
  2
}
r = f(make("x"))
note("back")
r
""", ["freed x", "freed a", "freed b", "freed c", "back"], 1),
    # An error raised in the body, caught by the caller.
    "error raised in the body": ("""
f = (PARAMS) => {
  a = make("a")
  b = make("b")
  raise ValueError("from the body")
}
r = 0
try { f(make("x")) } except { e: ValueError => { note("caught " + str(e)) } }
note("back")
r
""", ["freed x", "freed a", "freed b", "caught from the body", "back"], 0),
    # An error that leaves the program: its text is the outcome on every road.
    "error escaping the program": ("""
f = (PARAMS) => {
  a = make("a")
  a.missing
}
f(make("x"))
""", ["freed x", "freed a"], ("AttributeError", None)),
    # A finally handler inside the body runs before the block's locals go.
    "finally inside the body": ("""
f = (PARAMS) => {
  a = make("a")
  t = 0
  try {
    note("try")
    t = 3
  } finally { note("finally") }
  t
}
r = f(make("x"))
note("back")
r
""", ["try", "finally", "freed a", "freed x", "back"], 3),
    # A closure made in the body keeps what it captured from the frame until the closure goes.
    "closure capturing a body local": ("""
f = (PARAMS) => {
  a = make("a")
  b = make("b")
  () => { a.name }
}
g = f(make("x"))
note("made")
r = g()
g = None
note("dropped")
r
""", ["made", "freed b", "freed a", "freed x", "dropped"], "a"),
    # Pattern bindings in the body, which the frame keeps past its locals.
    "pattern bindings in the body": ("""
f = (PARAMS) => {
  pair = [make("p"), make("q")]
  match pair {
    (p, q) => { note("matched " + p.name + q.name) }
  }
  pair = None
  note("after match")
  0
}
r = f(make("x"))
note("back")
r
""", ["matched pq", "after match", "freed x", "freed p", "freed q", "back"], 0),
    # The names bound so far, mid-body, and none of the last call's locals at the next call.
    "locals mid-body": ("""
f = (PARAMS) => {
  note(str(["a" in locals(), "b" in locals(), "x" in locals()]))
  a = make(f"call {x}")
  if x > 0 { b = x }
  note(str(["a" in locals(), "b" in locals(), "x" in locals()]))
  0
}
f(1)
f(0)
""", ["[False, False, True]", "[True, True, True]", "freed call 1", "[False, False, True]", "[True, False, True]",
      "freed call 0"], 0),
    # Keys called back from Python's sorted, with and without an object among their locals.
    "sort keys that bind locals": ("""
key = (PARAMS) => {
  held = make(f"key of {x}")
  n = x * -1
  n
}
plain_key = (PARAMS) => {
  n = x * -1
  n
}
r = sorted([1, 2, 3], key = key)
note("sorted")
r + sorted([4, 6, 5], key = plain_key)
""", ["freed key of 1", "freed key of 2", "freed key of 3", "sorted"], [3, 2, 1, 6, 5, 4]),
    # A recursion: each level's local goes at its own body's end.
    "recursion": ("""
f = (PARAMS) => {
  a = make(f"level {x}")
  if x == 0 { 0 } else {
    r = f(x - 1) + x
    note(f"back at {x}")
    r
  }
}
f(2)
""", ["freed level 0", "back at 1", "freed level 1", "back at 2", "freed level 2"], 3),
}


@pytest.mark.parametrize("name", sorted(PROGRAMS))
@pytest.mark.parametrize("params", ["x", "x, unused = 0"])
def test_body_locals_go_at_the_same_steps_on_every_road(name, params):
    source, events, result = PROGRAMS[name]
    source = source.replace("PARAMS", params)
    runs = {stepped: logged_run(source, stepped) for stepped in (False, True)}
    assert runs[False] == runs[True]
    logged, outcome = runs[False]
    assert logged == events
    if isinstance(result, tuple):
        assert outcome[0] == result[0]
    else:
        assert outcome == result


@pytest.mark.parametrize("stepped", [False, True])
def test_surplus_arguments_are_given_back_at_the_call_whatever_the_body_binds(stepped):
    """A surplus argument lands in no slot the body keeps: it goes before the body runs, for a
    body that binds a local as for one that binds nothing."""
    source = """
f = (x) => {
  a = make("a")
  note("f body")
  7
}
r = f(make("x"), make("y"))
note("f back")
g = (x) => {
  note("g body")
  1
}
g(make("p"), make("q"))
note("g back")
r
"""
    assert logged_run(source, stepped) == (
        ["freed y", "f body", "freed a", "freed x", "f back", "freed q", "g body", "freed p", "g back"], 7)
