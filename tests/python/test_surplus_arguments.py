"""A surplus positional argument binds nothing, on every road a call takes on the VM: a local the
body binds only on some paths reads as it does when the call gives no surplus (the VM reads a
local no store reached as None), never as the surplus value, and the surplus goes at the call."""

import pytest

import finalizer_log

DEFINITIONS = """
late = (x) => {
  if x > 0 { a = "bound" }
  a
}
with_default = (x, k = 1) => {
  if x > 0 { b = "bound" }
  b
}
pick = (s) => { 0 }
struct Box {
  v
  get(self, x) => {
    if x > 0 { c = "bound" }
    c
  }
}
"""

# Each road's call with a surplus argument `S` (or none where `S` is empty).
ROADS = {
    "a call from the module": "late(0S)",
    "a call group in a body": "grouped = (n) => { r = late(nS); r }\ngrouped(0)",
    "a tail call": "tail = (n) => { late(nS) }\ntail(0)",
    "a callee loaded before arguments that call": "loaded = (n) => { late(pick(late(1S))S) }\nloaded(0)",
    "a word held in a local": "held = (n) => {\n  f = late\n  r = f(nS)\n  r\n}\nheld(0)",
    "past a default": "with_default(0, 2S)",
    "a method": "Box(1).get(0S)",
    "a call from Python": "results = list(*map(late, [0]S))\nresults[0]",
}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_surplus_argument_reads_as_no_local(road):
    call = ROADS[road]
    surplus = ', make("surplus")' if "map" not in call else ', [make("surplus")]'
    expected = finalizer_log.logged_run(DEFINITIONS + call.replace("S", ""))
    events, result = finalizer_log.logged_run(DEFINITIONS + call.replace("S", surplus) + "\n")
    assert result == expected[1]
    assert result != "surplus" and "freed surplus" in events
