"""What a function sees of the module it was made in, on both executors alike: module names are
read when the function runs and written for good from inside it, while the bindings of blocks,
loops and calls around it are kept as they were when it was made."""

import pytest

from morvel import _zolt
from morvel.tree_runner import TreeProgram


@pytest.mark.parametrize("source, expected", [
    ("k = 1\nf = () => { k }\nk = 2\nf()", 2),
    ("c = 1\nbump = () => { c = c + 1 }\nbump()\nbump()\nc", 3),
    ("c = 1\nbump = () => { c = c + 1 }\ntwice = () => { bump()\n bump() }\ntwice()\nc", 3),
    ("g = 1\nmk = () => { () => { g } }\nf = mk()\ng = 5\nf()", 5),
    ("f = () => { 1 }\ng = () => { f() }\nf = () => { 2 }\ng()", 2),
    ("f = () => { 1 }\ng = () => { f() }\ni = 0\nwhile i < 2 {\n  f = () => { 100 }\n  i = i + 1\n}\ng()", 100),
    ("made = []\nfor i in range(3) { made.append(() => { i }) }\nmade[0]() + made[2]() * 10", 20),
    ("i = 100\nfor i in [1, 2, 3] { i }\ni", 100),
    ("mk = (k) => { () => { k } }\nf = mk(3)\nk = 9\nf()", 3),
    ("fact = (n) => { if n < 2 { 1 } else { n * fact(n - 1) } }\nfact(6)", 720),
])
def test_functions_see_module_names_as_the_vm_does(source, expected):
    assert _zolt.Pipeline().execute(source) == expected
    assert TreeProgram(source).run() == expected


def test_a_module_level_function_keeps_no_copy_of_module_names():
    program = TreeProgram("a = 1\nf = () => { a }\nblock_made = { b = 2\n  () => { a + b } }\nNone")
    program.run()
    names = program.context.locals
    assert names.get("f").closure_scope == {"f": names.get("f")}
    # A block at module level binds module names too; only its own frame's names would be kept.
    assert names.get("block_made").closure_scope == {}
    assert names.get("b") == 2
