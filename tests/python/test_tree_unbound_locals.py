"""A name a function binds only on a road the run did not take (a branch or match arm that did not
run), or only inside a loop body (whose bindings end with it), is unbound where it is read after
them: on the tree-walking executor that is the NameError an unbound name gives, never a silent
None. A branch or arm that ran binds its names for the rest of the body."""

import pytest

from morvel.exc import MorvelNameError
from morvel.tree_runner import TreeProgram

UNBOUND = [
    ("branch not taken", "(n) => {\n  if n > 0 { w = n }\n  w\n}", 0),
    ("loop that never ran", "(n) => {\n  for i in range(n) { w = i }\n  w\n}", 0),
    ("loop that ran", "(n) => {\n  for i in range(n) { w = i }\n  w\n}", 3),
    ("while that ran", "(n) => {\n  k = 0\n  while k < n {\n    w = k\n    k = k + 1\n  }\n  w\n}", 2),
    ("match arm not taken", "(n) => {\n  match n {\n    0 => { w = n }\n    _ => { None }\n  }\n  w\n}", 1),
]


@pytest.mark.parametrize("body, argument", [(b, a) for _, b, a in UNBOUND], ids=[r for r, _, _ in UNBOUND])
def test_a_name_no_binding_reaches_is_unbound(body, argument):
    with pytest.raises(MorvelNameError) as raised:
        TreeProgram(f"f = {body}\nf({argument})").run()
    assert raised.value.name == "w"
    assert raised.value.sentence == "name 'w' is not defined"


TAKEN = [
    ("if branch", "if n > 0 {{ w = {value} }}"),
    ("match arm", "match n {{\n    0 => {{ None }}\n    _ => {{ w = {value} }}\n  }}"),
    ("guarded match arm", "match n {{\n    m if m > 0 => {{ w = {value} }}\n    _ => {{ None }}\n  }}"),
]


@pytest.mark.parametrize("construct", [c for _, c in TAKEN], ids=[r for r, _ in TAKEN])
@pytest.mark.parametrize("value, expected", [("n", 1), ("None", None)])
def test_a_branch_taken_binds_the_name_for_the_rest_of_the_body(construct, value, expected):
    statement = construct.format(value=value)
    assert TreeProgram(f"f = (n) => {{\n  {statement}\n  w\n}}\nf(1)").run() == expected
