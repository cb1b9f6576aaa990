"""`import` on the tree-walking executor: modules are found, cached and refused as on the VM,
source modules run on the tree-walking executor, and selected and wild imports bind into the
importing program. Each program runs on both executors; the outputs must agree."""

import contextlib
import io

import pytest

from morvel.runner import run_source

MODULES = {
    "shapes.mrv": 'print("loading shapes")\nunit = 1\nsquare = (s) => { s * s }\n_hidden = 2\n',
    # A while loop's value tells the executors apart: 2 on the tree-walking executor.
    "loops.mrv": "count = () => {\n  k = 0\n  while k < 2 { k = k + 1 }\n}\n",
    "cycle_a.mrv": 'b = import("cycle_b")\n',
    "cycle_b.mrv": 'a = import("cycle_a")\n',
    "broken.mrv": 'ready = 1\nmissing = dict()["absent"]\n',
    "uses_helper.mrv": 'import("shapes", "square:sq")\nfour = () => { sq(2) }\n',
    "pkg/lib.toml": '[package]\nname = "pkg"\nentry = "main.mrv"\n',
    "pkg/main.mrv": "answer = 42\n",
}


def run(tmp_path, text, executor):
    for name, source in MODULES.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(source, encoding="utf-8")
    program = tmp_path / "main_program.mrv"
    program.write_text(text, encoding="utf-8")
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out):
        code = run_source(text, str(program), [], stderr=err, executor=executor)
    return code, out.getvalue(), err.getvalue()


def on_both(tmp_path, text):
    tree = run(tmp_path, text, "ast")
    vm = run(tmp_path, text, "vm")
    # The VM's message of a RuntimeError raised in Python repeats the kind; the rest is equal.
    vm_out = vm[1].replace("RuntimeError: RuntimeError: ", "RuntimeError: ")
    assert (tree[0], tree[1]) == (vm[0], vm_out), (tree, vm)
    return tree


def catching(expression):
    return (f"try {{ {expression} }} except {{\n"
            + "".join(f'  e: {kind} => {{ print("{kind}:", e) }}\n'
                      for kind in ("AttributeError", "ValueError", "TypeError", "KeyError", "RuntimeError"))
            + "}\n")


def test_imported_modules_bind_as_on_the_vm(tmp_path):
    code, out, _ = on_both(tmp_path, (
        's = import("shapes")\n'
        'print(s.unit, s.square(3), hasattr(s, "_hidden"))\n'
        'import("shapes", "square:area", "unit")\n'
        'print(area(4) + unit)\n'
        'again = import(".shapes")\n'
        'import("shapes", wild=True)\n'
        'print(square(5), again.square(6))\n'
        'print(import("uses_helper").four(), import("pkg").answer)\n'
    ))
    assert code == 0
    # The module runs once however often it is imported.
    assert out == "loading shapes\n1 9 False\n17\n25 36\nloading shapes\n4 42\n"


def test_modules_run_on_the_importers_executor(tmp_path):
    assert run(tmp_path, 'print(import("loops").count())\n', "ast")[1] == "2\n"
    assert run(tmp_path, 'print(import("loops").count())\n', "vm")[1] == "None\n"


@pytest.mark.parametrize("expression, shown", [
    ('import("shapes", "nope")', "AttributeError: module 'shapes' has no attribute 'nope'"),
    ('import("shapes", "square", "nope")', "AttributeError: module 'shapes' has no attribute 'nope'"),
    ('import("shapes", "")', "ValueError: import name cannot be empty"),
    ('import("shapes", ":x")', "ValueError: empty name in import spec ':x'"),
    ('import("shapes", "square:")', "ValueError: empty alias in import spec 'square:'"),
    ('import("shapes", "unit", wild=True)', "TypeError: cannot combine selective names with wild=True"),
    ('import("shapes", protocol="ftp")', "RuntimeError: unknown protocol 'ftp' -- valid protocols: py, zolt, mrv"),
    ('import("broken")', "KeyError: 'absent'"),
])
def test_import_errors_are_the_vms(tmp_path, expression, shown):
    code, out, _ = on_both(tmp_path, catching(expression))
    assert code == 0
    assert shown in out.splitlines()


def test_failures_that_end_the_program(tmp_path):
    for text, kind in (('import("no_such_module_here", protocol="mrv")', "FileNotFoundError"),
                       ('import("cycle_a")', "ImportError")):
        code, _, err = on_both(tmp_path, text + "\n")
        assert code == 1 and err.startswith(kind)
    # A name bound by a failed selection stays unbound: nothing is bound when one name is missing.
    code, out, _ = on_both(tmp_path, catching('import("shapes", "unit", "nope")') + 'print(hasattr(globals(), "unit"), "unit" in globals())\n')
    assert out.splitlines()[-1] == "False False"
