"""A plain call whose arguments own no count, of a function whose body writes no local and opens
no block, returns without looking at its locals. Every other call still gives its locals' counts
back at its return: each program here runs on the loop's fast road and stepped by the profile's
hooks, and both must free the same Python objects at the same steps with the same result."""

import pytest

from finalizer_log import installing_debugger, logged_run

# name: (source, result, events). `make(name)` logs "freed <name>" when its object goes.
PROGRAMS = {
    # The argument owns a count: the frame's count goes at the return, the caller's at its
    # store over the name.
    "python object as the argument": ("""
ident = (x) => { x }
i = 0
while i < 3 {
  o = make(f"arg {i}")
  ident(o)
  note(f"called {i}")
  o = None
  note(f"end {i}")
  i = i + 1
}
i
""", 3, ["called 0", "freed arg 0", "end 0", "called 1", "freed arg 1", "end 1", "called 2",
         "freed arg 2", "end 2"]),
    # A list holding the object: the list goes, and with it the object, when its last count does.
    "list as the argument": ("""
first = (xs) => { xs[0] }
i = 0
total = 0
while i < 2 {
  xs = [i + 40, make(f"list {i}")]
  total = total + first(xs)
  note(f"called {i}")
  xs = None
  note(f"end {i}")
  i = i + 1
}
total
""", 81, ["called 0", "freed list 0", "end 0", "called 1", "freed list 1", "end 1"]),
    # Big integers in and out, calls with and without a counted argument mixed in one loop.
    "big integers and small ones through the same callee": ("""
ident = (x) => { x }
b = 2 ** 100
i = 0
total = 0
while i < 4 {
  total = total + ident(b) + ident(i)
  ident(b)
  i = i + 1
}
note(f"{b - 2 ** 100}")
total - 4 * 2 ** 100
""", 6, ["0"]),
    # The object's only holder is the callee's frame: it goes with the dropped result.
    "object held only by the call": ("""
ident = (x) => { x }
ident(make("temp"))
note("after")
0
""", 0, ["freed temp", "after"]),
    # The body writes its parameter: the object it stored goes at the return, before the caller
    # goes on, although the argument owned no count.
    "body storing over its parameter": ("""
swap = (x) => {
  x = make(f"stored {x}")
  note("in")
  0
}
i = 0
while i < 2 {
  swap(i)
  note(f"back {i}")
  i = i + 1
}
i
""", 2, ["in", "freed stored 0", "back 0", "in", "freed stored 1", "back 1"]),
    # The body binds a local past its parameters.
    "body binding a local of its own": ("""
keep = (x) => {
  y = make(f"local {x}")
  x
}
i = 0
while i < 2 {
  keep(i)
  note(f"back {i}")
  i = i + 1
}
i
""", 2, ["freed local 0", "back 0", "freed local 1", "back 1"]),
    # A callee that writes no local whose name is stored over while it runs: its frame then
    # takes the name's count, and the closure with what it captured goes at its return. No
    # Python code runs between the store and that return (it would write the pending call
    # records, which sends the return the general way whatever the frame's marks say).
    "callee whose name is stored over while it runs": ("""
make_caller = (f) => { (n) => {
  if n > 0 {
    r = 0
    i = 0
    while i < 3 {
      r = r + f(n, i)
      i = i + 1
    }
    note("back")
    r
  } else {
    f = 0
    0
  }
} }
wrap = (held) => { (n, x) => { if x == 2 { c(n - 1) + x } else { if held == 0 { 0 } else { x } } } }
c = make_caller(wrap(make("callee")))
run = () => {
  r = c(1)
  note("after")
  r
}
run()
""", 3, ["freed callee", "back", "after"]),
}


@pytest.mark.parametrize("stepped", [False, True])
@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_a_plain_return_gives_back_what_its_frame_holds(name, stepped):
    source, result, events = PROGRAMS[name]
    assert logged_run(source, stepped=stepped) == (events, result)


def test_a_debugger_installed_in_a_quiet_callee_sees_its_return_release_the_argument():
    """The callee started on the fast road; the debugger's hooks are on at its return."""
    source = """
look = (x) => { if install() == 0 { x } else { x } }
o = make("arg")
look(o)
o = None
note("end")
0
"""
    pauses = []

    debugger = installing_debugger(source.index('note("end")'), pauses)
    assert logged_run(source, extra_globals=debugger) == (["freed arg", "end"], 0)
    assert pauses
