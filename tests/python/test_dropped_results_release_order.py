"""A result its caller drops (a call made for its effect, `f(x)` as a statement) is given back at
the same step whether the plain return runs the caller's PopTop in its own step or the profile's
hooked loop runs every instruction: after the callee's own words, before the caller's next
statement. Python finalizers log the order next to the program's steps, for results that are the
callee's parameter, a new object, one handed back through a finally handler, from inside a block,
by a method, in a recursion and at the module level."""

import pytest

import finalizer_log


# Each program's expected log and result follow it.
PROGRAMS = {
    # The parameter handed back is the result: it goes when the caller drops it.
    "the parameter handed back": ("""
f = (x) => { x }
run = () => {
  f(make("x"))
  note("next")
  0
}
run()
""", ["freed x", "next"], 0),
    # A new object: the callee's parameter goes at the return, the result at the drop.
    "a new object": ("""
f = (x) => {
  note("in f")
  make("result of " + x.name)
}
run = () => {
  f(make("x"))
  note("next")
  0
}
run()
""", ["in f", "freed x", "freed result of x", "next"], 0),
    # Handed back through a finally handler, which runs before the frame's words go.
    "through a finally handler": ("""
f = (x) => {
  try { return make("kept") } finally { note("finally") }
}
run = () => {
  f(make("x"))
  note("next")
  0
}
run()
""", ["finally", "freed x", "freed kept", "next"], 0),
    # From inside a block that saved a local: the block's copies go with the frame.
    "from inside a block": ("""
f = (x) => {
  i = 0
  while i < 2 {
    held = make("held " + str(i))
    if i == 1 { return make("out") }
    i = i + 1
  }
  None
}
run = () => {
  f(make("x"))
  note("next")
  0
}
run()
""", ["freed held 0", "freed x", "freed held 1", "freed out", "next"], 0),
    # A method's result, the receiver staying with the caller.
    "a method's result": ("""
struct Box {
  name
  open(self) => { make("opened " + self.name) }
}
run = () => {
  b = Box("b")
  b.open()
  note("next")
  0
}
run()
""", ["freed opened b", "next"], 0),
    # Each level drops the level below's result before its own next step.
    "a recursion": ("""
down = (n) => {
  if n == 0 { return make("bottom") }
  down(n - 1)
  note("back at " + str(n))
  make("level " + str(n))
}
run = () => {
  down(2)
  note("next")
  0
}
run()
""", ["freed bottom", "back at 1", "freed level 1", "back at 2", "freed level 2", "next"], 0),
    # At the module level the return takes the long way; the order is the same.
    "at the module level": ("""
f = (x) => { make("result") }
f(make("x"))
note("next")
0
""", ["freed x", "freed result", "next"], 0),
}


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_a_dropped_result_goes_at_the_same_step_on_every_road(name):
    source, events, result = PROGRAMS[name]
    runs = {stepped: finalizer_log.logged_outcome(source, stepped) for stepped in (False, True)}
    assert runs[False] == runs[True]
    assert runs[False] == (events, result)
