"""What a plain `morvel FILE` run loads: the modules and libraries only some programs need are
loaded when first used, and every road to them still works from a fresh process."""

import pathlib
import subprocess
import sys

import pytest

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")

# Imported by a plain run before these were moved to their first use: the operator-code enum
# (with enum, functools and collections), contextlib, and the sys plugin.
NOT_AT_START = ["enum", "contextlib", "functools", "collections", "morvel.morvel_sys", "morvel.semantic.opcode",
                "argparse", "tomllib"]


def run_program(*args, cwd=None, stdin=None):
    return subprocess.run([str(MORVEL_PROGRAM), *args], capture_output=True, text=True, timeout=120, cwd=cwd,
                          input=stdin)


def probe(tmp_path, before=""):
    """A program that prints which of NOT_AT_START the process has loaded by its last line."""
    program = tmp_path / "probe.mrv"
    names = ", ".join(f'"{name}"' for name in NOT_AT_START)
    program.write_text(
        f'{before}py_sys = import("sys", protocol = "py")\n'
        f'for name in [{names}] {{ print(name, name in py_sys.modules) }}\n', encoding="utf-8")
    return program


def loaded_by(result):
    assert (result.returncode, result.stderr) == (0, "")
    return {name: value == "True" for name, value in (line.split() for line in result.stdout.splitlines())}


def test_a_plain_run_leaves_the_heavy_modules_unimported(tmp_path):
    assert loaded_by(run_program(str(probe(tmp_path)))) == {name: False for name in NOT_AT_START}


def test_the_tree_walking_executor_leaves_the_sys_plugin_and_toml_unimported(tmp_path):
    # Its option goes through the option parser, and it runs on the Python node classes, which
    # use the operator codes; the sys plugin and the TOML reader are still left alone.
    loaded = loaded_by(run_program("-x", "ast", str(probe(tmp_path))))
    assert (loaded["morvel.morvel_sys"], loaded["tomllib"], loaded["argparse"]) == (False, False, True)


def test_the_probe_sees_modules_a_program_imports(tmp_path):
    # The probe itself must be able to see what it looks for: a pragma brings the operator codes,
    # an `import("sys")` the sys plugin.
    before = 'pragma("optimize", 0)\nsys = import("sys")\n'
    result = run_program(str(probe(tmp_path, before)))
    assert result.returncode == 0, result.stderr
    loaded = dict(line.split() for line in result.stdout.splitlines())
    assert loaded["morvel.morvel_sys"] == "True"
    assert loaded["morvel.semantic.opcode"] == "True"
    assert loaded["enum"] == "True"


# sys.exit(n) of the sys plugin ends the program with status n from every road the plugin can
# arrive by: imported at the top, inside a function, twice, after `exit` was read, or not used.
SYS_EXIT_PROGRAMS = [
    ('sys = import("sys")\nsys.exit(4)\nprint("after")\n', "", 4),
    ('f = () => { s = import("sys"); s.exit(9) }\nprint("before")\nf()\nprint("after")\n', "before\n", 9),
    ('a = import("sys")\nb = import("sys")\nb.exit(3)\n', "", 3),
    ('sys = import("sys")\ntry { sys.exit(5) } finally { print("finally") }\n', "finally\n", 5),
    ('sys = import("sys")\nprint(sys.cpu_count > 0)\n', "True\n", 0),
    ('sys = import("sys")\nexit(6)\n', "", 6),
    ('print(1)\n', "1\n", 0),
]


@pytest.mark.parametrize("executor", ["vm", "ast"])
@pytest.mark.parametrize("text, out, status", SYS_EXIT_PROGRAMS)
def test_sys_exit_gives_its_status_however_the_plugin_is_imported(tmp_path, executor, text, out, status):
    program = tmp_path / "exits.mrv"
    program.write_text(text, encoding="utf-8")
    result = run_program("-x", executor, str(program))
    assert (result.returncode, result.stdout, result.stderr) == (status, out, "")


def test_runs_in_one_process_each_keep_their_own_sys_exit(tmp_path):
    # The first run brings the sys plugin in mid-run, the second finds it loaded; each must see
    # its own status, and the plugin's `exit` must be its own again after both.
    script = (
        "import sys\n"
        "from morvel.runner import run_source\n"
        "first = run_source('s = import(\"sys\")\\ns.exit(7)\\n', 'a.mrv', [])\n"
        "import morvel.morvel_sys as plugin\n"
        "own = plugin.exit\n"
        "second = run_source('s = import(\"sys\")\\ns.exit(8)\\n', 'b.mrv', [])\n"
        "third = run_source('print(2)\\n', 'c.mrv', [])\n"
        "print(first, second, third, plugin.exit is own, 'morvel.runner' in repr(sys.meta_path))\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "7 8 0 True False"


# Shared libraries a plain run used to load: TBB's runtime (with the shared C++ runtime it needs),
# fmt, utf8proc and the unwinder libgcc_s. The engine's modules carry what they need of the last
# four; TBB's runtime is loaded by the first batch of ND items on threads.
# The sanitizer runtime tells the sanitized build, which keeps the shared C++ runtime (and the
# unwinder it needs) on purpose.
LIBRARIES = ["libtbb", "libstdc++", "libfmt", "libutf8proc", "libgcc_s", "libasan"]
LIBRARY_PROBE = (
    'b = import("builtins", protocol = "py")\n'
    'maps = b.open("/proc/self/maps").read()\n'
    'for name in [' + ", ".join(f'"{name}"' for name in LIBRARIES) + '] { print(name, name in maps) }\n')


def libraries_of(result):
    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    return lines[:-len(LIBRARIES)], {name: value == "True" for name, value in
                                     (line.split() for line in lines[-len(LIBRARIES):])}


def test_a_plain_run_loads_none_of_the_libraries_only_some_programs_need(tmp_path):
    program = tmp_path / "libraries.mrv"
    program.write_text('print(sum([1, 2, 3]), f"{2 ** 70}", "é".upper())\n' + LIBRARY_PROBE, encoding="utf-8")
    before, loaded = libraries_of(run_program(str(program)))
    assert before == ["6 1180591620717411303424 É"]
    kept = {"libasan", "libstdc++", "libgcc_s"} if loaded["libasan"] else {"libasan"}
    assert {name: value for name, value in loaded.items() if name not in kept} == \
        {name: False for name in LIBRARIES if name not in kept}


def test_the_first_batch_on_threads_loads_tbb_and_runs_on_it(tmp_path):
    program = tmp_path / "threads.mrv"
    program.write_text(
        'pragma("nd_mode", "thread")\n'
        'fib = (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }\n'
        'print([5, 10, 20].[~~ fib], [[1, 2], [3, 4]].[~> (x) => { sum([x, x].[~> (y) => { y + 1 }]) }])\n'
        + LIBRARY_PROBE, encoding="utf-8")
    before, loaded = libraries_of(run_program(str(program)))
    assert before == ["[5, 55, 6765] [[4, 6], [8, 10]]"]
    assert loaded["libtbb"] is True
