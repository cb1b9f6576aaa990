"""Blocks inside a function body that bind locals of their own (a block expression in a loop, a
`for` loop's block, a `try` body, a match guard), and bodies entered by the general roads (a
keyword, *args, a method with a default, `init`, an operator method, a recursion filling
defaults) give their values back at the same steps whether the VM runs straight or steps every
instruction (the profile's hooked loop): Python finalizers of the locals' objects log the order
next to the program's own steps. A block whose locals, and those bound after it, are unbound
keeps nothing when it starts; one entered again after a later local was bound keeps that local
and gives it back where the block ends."""

import pytest

import finalizer_log


logged_run = finalizer_log.logged_outcome


# Each program's expected log and result follow it.
PROGRAMS = {
    # The block's own local goes at the block's end; the local bound after the block, kept by the
    # block's second start, is back in place at its end and goes when it is bound again.
    "a block in a loop, a local bound after it": ("""
f = () => {
  i = 0
  while i < 2 {
    t = {
      u = make(f"u{i}")
      note(f"in {i}")
      make(f"t{i}")
    }
    note(f"after {i}")
    i = i + 1
  }
  note("loop done")
  0
}
r = f()
note("back")
r
""", ["in 0", "freed u0", "after 0", "in 1", "freed u1", "freed t0", "after 1", "loop done", "freed t1", "back"], 0),
    # A return from inside the block: the frame's locals go in slot order, then the word the
    # block kept.
    "return from a block that kept a local": ("""
f = () => {
  i = 0
  while True {
    t = {
      u = make(f"u{i}")
      if i == 1 { return u.name }
      make(f"t{i}")
    }
    i = i + 1
  }
}
r = f()
note("back")
r
""", ["freed u0", "freed u1", "freed t0", "back"], "u1"),
    # An error leaving the frame from inside the block, caught by the caller.
    "error out of a block that kept a local": ("""
f = () => {
  i = 0
  while True {
    t = {
      u = make(f"u{i}")
      if i == 1 { raise ValueError("out") }
      make(f"t{i}")
    }
    i = i + 1
  }
}
r = 0
try { f() } except { e: ValueError => { note("caught " + str(e)) } }
note("back")
r
""", ["freed u0", "freed u1", "freed t0", "caught out", "back"], 0),
    # An error raised two blocks deep, taken by a handler of the same body: the handler cuts the
    # blocks back, and their locals go with the body's.
    "error through blocks to a handler in the body": ("""
f = (x) => {
  a = make("a")
  r = 0
  try {
    b = make("b")
    for j in [1] {
      c = make("c")
      raise ValueError("deep")
    }
  } except { e: ValueError => {
    note("caught " + str(e))
    r = 5
  } }
  note("after try")
  r
}
r = f(make("x"))
note("back")
r
""", ["caught deep", "after try", "freed a", "freed b", "freed c", "freed x", "back"], 5),
    # A loop's block left by continue and break.
    "break and continue out of a loop's block": ("""
f = (x) => {
  for j in [1, 2, 3] {
    v = make(f"v{j}")
    if j == 1 { continue }
    if j == 2 { break }
  }
  note("after loop")
  0
}
r = f(make("x"))
note("back")
r
""", ["freed v1", "freed v2", "after loop", "freed x", "back"], 0),
    # A loop run twice in one body: its block starts the second time with its locals unbound.
    "a loop's block started again": ("""
f = (x) => {
  n = 0
  for k in [1, 2] {
    for j in [1, 2] {
      w = make(f"w{k}{j}")
      n = n + j
    }
    note(f"inner done {k}")
  }
  n
}
r = f(make("x"))
note("back")
r
""", ["freed w11", "freed w12", "inner done 1", "freed w21", "freed w22", "inner done 2", "freed x", "back"], 6),
    # A closure made in a loop's block keeps what it captured after the block's end.
    "closure capturing a block's local": ("""
f = () => {
  g = None
  for j in [1, 2] {
    v = make(f"v{j}")
    g = () => { v.name }
  }
  note("loop done")
  g
}
g = f()
note("back")
r = g()
g = None
note("dropped")
r
""", ["freed v1", "loop done", "back", "freed v2", "dropped"], "v2"),
    # A match guard's block keeps every local while the guard runs.
    "a match guard's block": ("""
f = (x) => {
  a = make("a")
  r = match x {
    n if n > 5 => { "big" }
    n => {
      b = make("b")
      "small"
    }
  }
  note("matched " + r)
  r
}
r = f(2) + f(9)
note("back")
r
""", ["matched small", "freed a", "freed b", "matched big", "freed a", "back"], "smallbig"),
    # A keyword naming a body local: the body's block keeps the keyword's value, which is back
    # in place at the block's end and goes with the frame.
    "a keyword naming a body local": ("""
f = (x) => {
  r = make("r")
  note("body")
  0
}
f(make("x"), r = make("k"))
note("back")
0
""", ["body", "freed r", "freed x", "freed k", "back"], 0),
    # Keywords and defaults for parameters only.
    "keywords and defaults": ("""
f = (x, k = None) => {
  a = make("a")
  note("body")
  0
}
f(make("x"))
note("one")
f(make("y"), k = make("k"))
note("two")
f(k = make("k2"), x = make("y2"))
note("three")
0
""", ["body", "freed a", "freed x", "one", "body", "freed a", "freed y", "freed k", "two", "body", "freed a",
      "freed y2", "freed k2", "three"], 0),
    # *args: the surplus arguments in one list, given back with the frame (the list lets its
    # items go last first).
    "a *args parameter": ("""
f = (x, *rest) => {
  a = make("a")
  note(f"rest {len(rest)}")
  0
}
f(make("x"), make("p"), make("q"))
note("back")
0
""", ["rest 2", "freed a", "freed x", "freed q", "freed p", "back"], 0),
    # Methods: init, a default filled, a keyword, an operator method, each binding a local.
    "methods, init and an operator": ("""
struct Holder {
  v
  init(self) => {
    t = make("init local")
    note("init body")
  }
  weigh(self, by = 2) => {
    w = make("weigh local")
    note("weigh body")
    self.v * by
  }
  op +(self, other) => {
    s = make("add local")
    note("add body")
    self.v + other.v
  }
}
h = Holder(3)
note("made")
r = h.weigh() + h.weigh(by = 3) + (h + h)
note("back")
r
""", ["init body", "freed init local", "made", "weigh body", "freed weigh local", "weigh body", "freed weigh local",
      "add body", "freed add local", "back"], 21),
    # A recursion that fills a default at every level.
    "recursion filling a default": ("""
f = (n, acc = 0) => {
  a = make(f"level {n}")
  if n == 0 { acc } else {
    r = f(n - 1) + n
    note(f"back at {n}")
    r
  }
}
f(2)
""", ["freed level 0", "back at 1", "freed level 1", "back at 2", "freed level 2"], 3),
}


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_block_locals_go_at_the_same_steps_straight_and_stepped(name):
    source, events, result = PROGRAMS[name]
    runs = {stepped: logged_run(source, stepped) for stepped in (False, True)}
    assert runs[False] == runs[True]
    assert runs[False] == (events, result)

