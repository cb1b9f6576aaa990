"""A frame's callee word keeps the function entry its code and closure come from: an entry whose
last other holder is gone ends, with whatever its closure holds, when its frame returns. The
plain call (every parameter given) and the general call (a default parameter) free it at the same
point, so a Python finalizer of a captured object runs at the same step of the program on both
roads."""

import pytest

from finalizer_log import logged_run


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
}


@pytest.mark.parametrize("name", sorted(PROGRAMS))
@pytest.mark.parametrize("params", ["x", "x, unused = 0"])
def test_a_released_callee_frees_its_captures_at_its_return(name, params):
    source, result, events = PROGRAMS[name]
    assert logged_run(source.replace("PARAMS", params)) == (events, result)
