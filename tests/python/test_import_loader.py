"""The import builtin: spec checks, the module search, loading by kind, the per-loader cache,
selective and wild imports, policies and the host package's io and sys modules."""

import pickle
import sys
import textwrap

import pytest

from helper_threads import error_on_thread
from morvel._zolt import ImportLoader, ModuleNamespace, ModulePolicy, Pipeline


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


def program_in(directory, name="main.mrv"):
    """A pipeline whose source path is a program file in `directory`."""
    pipeline = Pipeline()
    pipeline.set_source_path(str(directory / name))
    return pipeline


@pytest.fixture
def pipeline(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("MORVEL_PATH", raising=False)
    return program_in(tmp_path)


@pytest.fixture
def loader(pipeline):
    """The program's own import builtin."""
    pipeline.execute("None")
    return pipeline.globals()["import"]


# --- source modules through the import builtin ----------------------------------------------


def test_a_source_module_beside_the_program_is_imported_by_name(tmp_path, pipeline):
    write(tmp_path / "util.mrv", """
        double = (x) => { x * 2 }
        base = 40
    """)
    assert pipeline.execute('u = import("util")\nu.double(u.base) + 2') == 82


def test_module_functions_see_the_modules_own_globals(tmp_path, pipeline):
    write(tmp_path / "calc.mrv", """
        offset = 100
        inc = (x) => { x + 1 }
        shifted = (x, by = 0) => { inc(x) + offset + by }
    """)
    pipeline.execute('import("calc", "shifted")')
    assert pipeline.execute("[shifted(1), shifted(1, by = 5)]") == [102, 107]
    # The importer's own names of the same spelling do not leak into the module.
    assert pipeline.execute("offset = 0\ninc = (x) => { x }\nshifted(0)") == 101
    with pytest.raises(TypeError, match="invalid keyword argument"):
        pipeline.execute('import("calc")').shifted(1, **{"no good": 1})


def test_functions_cross_between_the_program_and_a_module_as_themselves(tmp_path, pipeline):
    # Each side's first function has the same index in its own table: mixing the tables up
    # would call the wrong one.
    write(tmp_path / "hof.mrv", """
        first = (x) => { x * 1000 }
        apply = (f, x) => { f(x) }
        adder = (n) => { (x) => { x + n + first(0) } }
    """)
    result = pipeline.execute("""
        inc = (v) => { v + 1 }
        import("hof", "apply", "adder")
        after_import = inc
        applied = [apply(inc, 2), apply((v) => { v * 3 }, 2)]
        add5 = adder(5)
        [applied, add5(1), after_import, inc, sorted([3, 1, 2], key = (v) => { 0 - v })]
    """.replace("\n        ", "\n").strip())
    applied, added, after_import, after_calls, ordered = result
    assert applied == [3, 6] and added == 6
    assert after_import.name == "inc" and after_calls.name == "inc"
    assert ordered == [3, 2, 1]


def test_module_functions_called_from_python(tmp_path, pipeline):
    write(tmp_path / "hof.mrv", "scale = 7\napply = (f, x) => { f(x) * scale }\nmake = () => { (x) => { x * scale } }\n")
    module = pipeline.execute('import("hof")')
    assert module.apply(lambda v: v + 1, 2) == 21
    assert module.make()(2) == 14
    assert repr(module.apply) == "<ModuleFunction apply>"
    # A module function that reaches itself again while it runs is refused, not re-entered.
    with pytest.raises(RuntimeError, match="Already borrowed"):
        module.apply(lambda v: module.apply(lambda w: w, v), 1)


def test_selected_names_are_bound_with_their_aliases(tmp_path, pipeline):
    write(tmp_path / "util.mrv", "a = 1\nb = 2\n")
    assert pipeline.execute('import("util", "a:first", "b")') is None
    assert pipeline.execute("[first, b]") == [1, 2]
    with pytest.raises(RuntimeError, match="name 'a' is not defined"):
        pipeline.execute("a")


def test_an_item_with_two_colons_binds_the_name_under_the_rest(tmp_path, pipeline):
    write(tmp_path / "util.mrv", "x = 7\n")
    pipeline.execute('import("util", "x:y:z")')
    assert pipeline.globals()["y:z"] == 7


def test_a_missing_selected_name_binds_nothing(tmp_path, pipeline):
    write(tmp_path / "util.mrv", "a = 1\n")
    with pytest.raises(RuntimeError, match="module 'util' has no attribute 'nope'"):
        pipeline.execute('import("util", "a:early", "nope")')
    with pytest.raises(RuntimeError, match="name 'early' is not defined"):
        pipeline.execute("early")


def test_a_module_runs_once_per_loader_and_gives_the_same_object(tmp_path, pipeline, capsys):
    write(tmp_path / "noisy.mrv", 'print("running noisy")\nvalue = 3\n')
    same = pipeline.execute('m1 = import("noisy")\nm2 = import("noisy")\nm3 = import(".noisy")\n'
                            "[m1 is m2, m2 is m3]")
    assert same == [True, True]
    assert capsys.readouterr().out.count("running noisy") == 1
    # Another pipeline has another loader, which runs the module again.
    program_in(tmp_path).execute('import("noisy")')
    assert capsys.readouterr().out.count("running noisy") == 1


def test_meta_exports_limit_what_a_module_gives(tmp_path, pipeline):
    write(tmp_path / "lim.mrv", 'shown = 1\nkept = 2\nMETA.exports = ["shown"]\n')
    module = pipeline.execute('import("lim")')
    assert module.shown == 1 and not hasattr(module, "kept")


def test_a_module_does_not_export_the_builtins_it_did_not_define(tmp_path, pipeline):
    write(tmp_path / "own.mrv", "mine = 5\nprint = (x) => { x }\n")
    module = pipeline.execute('import("own")')
    assert module.mine == 5 and hasattr(module, "print")
    for name in ("len", "True", "import", "META", "fold"):
        assert not hasattr(module, name), name


def test_relative_imports_climb_one_directory_per_extra_dot(tmp_path):
    write(tmp_path / "app" / "shared.mrv", "where = \"app\"\n")
    write(tmp_path / "app" / "lib" / "near.mrv", "where = \"lib\"\n")
    inner = program_in(tmp_path / "app" / "lib")
    assert inner.execute('[import(".near").where, import("..shared").where]') == ["lib", "app"]
    with pytest.raises(RuntimeError, match="relative import '...none' not found\n  looked in: "):
        inner.execute('import("...none")')


def test_a_module_imports_its_own_neighbours(tmp_path, pipeline):
    write(tmp_path / "pkg" / "leaf.mrv", "n = 4\n")
    write(tmp_path / "pkg" / "mid.mrv", 'import(".leaf", "n")\ntwice = n * 2\n')
    assert pipeline.execute('import("pkg.mid").twice') == 8


def test_circular_imports_fail_cleanly(tmp_path, pipeline):
    write(tmp_path / "ping.mrv", 'import("pong")\n')
    write(tmp_path / "pong.mrv", 'import("ping")\n')
    with pytest.raises(RuntimeError, match="circular import of module 'ping'"):
        pipeline.execute('import("ping")')
    # Nothing of the failed chain was kept: once the cycle is gone the module imports.
    write(tmp_path / "pong.mrv", "ok = 1\n")
    assert pipeline.execute('import("ping")') is not None


def test_search_path_order_caller_then_current_then_morvel_path(tmp_path, monkeypatch):
    for place in ("caller", "cwd", "extra"):
        write(tmp_path / place / "where.mrv", f'place = "{place}"\n')
    write(tmp_path / "extra" / "only_extra.mrv", 'place = "extra"\n')
    monkeypatch.chdir(tmp_path / "cwd")
    monkeypatch.setenv("MORVEL_PATH", f"::{tmp_path / 'missing'}:{tmp_path / 'extra'}")
    program = program_in(tmp_path / "caller")
    assert program.execute('[import("where").place, import("only_extra").place]') == ["caller", "extra"]
    assert Pipeline().execute('import("where").place') == "cwd"


def test_a_package_directory_loads_its_entry_and_lists_its_exports(tmp_path, pipeline):
    write(tmp_path / "geo" / "lib.toml", '[lib]\nentry = "core.mrv"\n[lib.exports]\ninclude = ["area", 3, "gone"]\n')
    write(tmp_path / "geo" / "core.mrv", "area = (w, h) => { w * h }\nhelper = 1\n")
    module = pipeline.execute('import("geo")')
    assert isinstance(module, ModuleNamespace)
    assert dir(module) == ["area"]
    assert pipeline.execute('import("geo", "area")\narea(2, 3)') == 6


def test_a_package_without_a_lib_table_loads_main(tmp_path, pipeline):
    write(tmp_path / "plain" / "lib.toml", "title = 'x'\n")
    write(tmp_path / "plain" / "main.mrv", "v = 9\n")
    assert pipeline.execute('import("plain").v') == 9


def test_a_package_in_a_later_directory_wins_over_a_file_in_an_earlier_one(tmp_path, monkeypatch):
    write(tmp_path / "first" / "thing.mrv", 'kind = "file"\n')
    write(tmp_path / "second" / "thing" / "lib.toml", "")
    write(tmp_path / "second" / "thing" / "main.mrv", 'kind = "package"\n')
    monkeypatch.chdir(tmp_path / "second")
    assert program_in(tmp_path / "first").execute('import("thing").kind') == "package"


@pytest.mark.parametrize("entry", ["../outside.mrv", "/ABS/outside.mrv", "link.mrv"])
def test_package_entries_cannot_escape_their_directory(tmp_path, pipeline, entry):
    write(tmp_path / "outside.mrv", "x = 1\n")
    package = tmp_path / "esc"
    write(package / "lib.toml", f'[lib]\nentry = "{entry.replace("/ABS", str(tmp_path))}"\n')
    (package / "link.mrv").symlink_to(tmp_path / "outside.mrv")
    with pytest.raises(RuntimeError, match=r"package 'esc': entry point '.*' escapes package directory"):
        pipeline.execute('import("esc")')


@pytest.mark.parametrize("descriptor, message", [
    ("[lib\n", r"invalid lib.toml in 'bad': "),
    ('[lib]\nentry = "none.mrv"\n', r"package 'bad': entry point 'none.mrv' not found in "),
])
def test_broken_packages_are_reported(tmp_path, pipeline, descriptor, message):
    write(tmp_path / "bad" / "lib.toml", descriptor)
    with pytest.raises(RuntimeError, match=message):
        pipeline.execute('import("bad")')


# --- the loader called directly -------------------------------------------------------------


@pytest.mark.parametrize("spec, message", [
    ("", "import: empty module spec"),
    ("...", "invalid relative import: '...'\n  relative imports require a module name after the dots"),
    ("./util", "file paths in import() are no longer supported: './util'\n  use a bare name instead: import(\"util\")"),
    ("../util", 'use a bare name instead: import("util")'),
    ("/opt/x", 'use a bare name instead: import("x")'),
    ("a/b", 'use a bare name instead: import("b")'),
    ("a\\b", 'use a bare name instead: import("a\\b")'),
    ("./lib/utils.mrv", 'use a bare name instead: import("utils")'),
    ("tools.mrv", "file extensions in import() are no longer supported: 'tools.mrv'\n"
                  "  use: import(\"tools\", protocol=\"mrv\") or import(\"tools\")"),
    ("tools.so", 'use: import("tools", protocol="py") or import("tools")'),
    ("tools.dll", 'use: import("tools", protocol="py")'),
    ("lib.utils.py", 'use: import("lib.utils", protocol="py") or import("lib.utils")'),
    # Names become file names: only dotted identifiers are accepted.
    ("a..b", "invalid module name: 'a..b'"),
    ("bad-name", "invalid module name: 'bad-name'"),
    ("x\x00y", "invalid module name"),
    (".a b", "invalid module name: '.a b'"),
])
def test_invalid_specs_are_refused_with_their_text(loader, spec, message):
    with pytest.raises(RuntimeError) as raised:
        loader(spec)
    assert message in str(raised.value)


def test_accepted_dotted_and_relative_specs(tmp_path, loader):
    write(tmp_path / "tools" / "json.mrv", "ok = 1\n")
    write(tmp_path / "tools.py", "ok = 2\n")
    assert loader("tools.json").ok == 1
    # Relative specs skip the extension rule: .tools.py means tools/py.
    with pytest.raises(FileNotFoundError, match="relative import '.tools.py' not found"):
        loader(".tools.py", caller_dir=str(tmp_path))


def test_unknown_protocol_text(loader):
    with pytest.raises(RuntimeError, match="^unknown protocol 'rs' -- valid protocols: py, zolt, mrv$"):
        loader("json", protocol="rs")


@pytest.mark.parametrize("names, error, message", [
    (("",), ValueError, "import name cannot be empty"),
    ((":x",), ValueError, "empty name in import spec ':x'"),
    (("x:",), ValueError, "empty alias in import spec 'x:'"),
    ((3,), TypeError, "is not an instance of"),
])
def test_bad_selective_items(loader, names, error, message):
    with pytest.raises(error, match=message):
        loader("json", *names)


def test_wild_with_names_fails_before_any_search(loader):
    with pytest.raises(TypeError, match="cannot combine selective names with wild=True"):
        loader("no_such_module_anywhere", "x", wild=True)


def test_wild_import_binds_public_names_but_not_meta(tmp_path, pipeline):
    write(tmp_path / "many.py", "META = 1\n_private = 2\nalpha = 3\nbeta = 'b'\n")
    pipeline.execute('import("many", wild=True)')
    names = pipeline.globals()
    assert names["alpha"] == 3 and names["beta"] == "b"
    assert "_private" not in names
    assert pipeline.execute("META") != 1


def test_relative_import_needs_a_source_file(tmp_path):
    write(tmp_path / "near.mrv", "v = 1\n")
    bare = Pipeline()
    with pytest.raises(RuntimeError, match=r"relative import '\.near' requires source file context\n"
                                           r"  relative imports are not available in REPL or -c mode"):
        bare.execute('import(".near")')
    assert bare.execute(f'import(".near", caller_dir="{tmp_path}").v') == 1


def test_protocols_restrict_what_is_found(tmp_path, loader):
    write(tmp_path / "json.mrv", "mine = 1\n")
    assert loader("json", protocol="mrv").mine == 1
    assert hasattr(loader("json", protocol="py"), "dumps")
    with pytest.raises(FileNotFoundError, match="^Morvel module not found: 'textwrap'$"):
        loader("textwrap", protocol="mrv")
    with pytest.raises(ModuleNotFoundError):
        loader("no_such_module_anywhere")


def test_a_local_file_takes_the_place_of_the_builtin_io_module(tmp_path, loader):
    write(tmp_path / "io.mrv", "local = True\n")
    assert loader("io").local is True


def test_a_source_module_needs_an_mrv_loader(tmp_path, pipeline):
    write(tmp_path / "util.mrv", "v = 1\n")
    pipeline.execute("None")
    bare = ImportLoader(pipeline.globals())
    with pytest.raises(RuntimeError, match=r"^no \.mrv loader available \(mrv_loader callback not set\)$"):
        bare("util")


def test_the_loader_object(loader, pipeline):
    assert pickle.loads(pickle.dumps(loader)) is None
    assert loader("json") is loader("json")
    assert ImportLoader(pipeline.globals(), verbose=True)("json").dumps([1]) == "[1]"
    with pytest.raises(TypeError):
        ImportLoader(object())
    with pytest.raises(TypeError):
        ImportLoader(Pipeline().globals(), verbose=1)


# --- Python modules ------------------------------------------------------------------------


def test_python_modules_by_name_are_named_by_their_last_part(loader):
    module = loader("os.path")
    assert isinstance(module, ModuleNamespace)
    assert repr(module).startswith("<ModuleNamespace 'path' [")
    assert module.join("a", "b") == "a/b"


def test_a_python_file_beside_the_program(tmp_path, pipeline):
    write(tmp_path / "helper.py", "def triple(x):\n    return 3 * x\n_secret = 1\n")
    assert pipeline.execute('import("helper", "triple")\ntriple(5)') == 15
    assert not hasattr(pipeline.execute('import("helper")'), "_secret")


def test_a_python_file_that_raises_leaves_no_module_behind(tmp_path, loader):
    write(tmp_path / "broken.py", "raise ValueError('boom')\n")
    with pytest.raises(ValueError, match="boom"):
        loader("broken")
    assert not [name for name in sys.modules if name.startswith("_morvel_local.broken.")]


def test_attributes_that_cannot_be_read_are_left_out(tmp_path, loader):
    write(tmp_path / "lazy.py", textwrap.dedent("""
        import sys, types
        class Module(types.ModuleType):
            @property
            def fails(self):
                raise RuntimeError("no")
        sys.modules[__name__].__class__ = Module
        fine = 1
    """))
    module = loader("lazy")
    assert dir(module) == ["Module", "fine", "sys", "types"]


@pytest.mark.parametrize("hook", ["[1, 2]", "None"])
def test_an_extension_marker_that_is_not_a_dict_is_ignored(tmp_path, loader, hook):
    write(tmp_path / "plain_ext.py", f"__morvel_extension__ = {hook}\nvalue = 1\n")
    assert loader("plain_ext").value == 1


def test_an_extension_module_writes_its_exports_into_the_globals(tmp_path, pipeline):
    write(tmp_path / "ext.py", "__morvel_extension__ = {'name': 'demo', 'exports': {'from_ext': 12}}\n")
    pipeline.execute('import("ext")')
    assert pipeline.execute("from_ext") == 12


def test_extension_exports_reach_the_context_globals(tmp_path, loader):
    write(tmp_path / "ext2.py", "__morvel_extension__ = {'exports': {'given': 5}}\n")

    class Context:
        def __init__(self):
            self._extensions = {}
            self.globals = {}

    context = Context()
    owner = Pipeline()
    owner.execute("None")
    ImportLoader(owner.globals(), context=context)("ext2", caller_dir=str(tmp_path))
    assert context.globals == {"given": 5}
    assert context._extensions["_morvel_local.ext2." + str(tmp_path / "ext2.py")].to_dict()["exports"] == ["given"]


# --- io and sys ----------------------------------------------------------------------------


def test_sys_gets_the_programs_argv_and_executable(pipeline):
    pipeline.set_global("argv", ["prog.mrv", "one"])
    pipeline.set_global("_executable", "/bin/morvel-test")
    module = pipeline.execute('import("sys")')
    assert repr(module).startswith("<ModuleNamespace 'sys' [")
    import morvel.morvel_sys as python_sys
    assert python_sys.argv == ["prog.mrv", "one"] and python_sys.executable == "/bin/morvel-test"


def test_sys_without_an_executable_global_keeps_the_executable(loader):
    import morvel.morvel_sys as python_sys
    before = getattr(python_sys, "executable", None)
    loader("sys")
    assert getattr(python_sys, "executable", None) == before


def test_io_is_the_host_packages_module(loader):
    module = loader("io", protocol="zolt")
    assert repr(module).startswith("<ModuleNamespace 'io' [")
    assert loader("io") is module


def test_a_missing_native_plugin_library_is_reported_with_the_places_searched(loader, monkeypatch):
    monkeypatch.delenv("MORVEL_STDLIB_PATH", raising=False)
    expected = (
        "native plugin 'libmorvel_http.so' not found "
        "(looked in $MORVEL_STDLIB_PATH and the morvel package directory)"
    )
    with pytest.raises(FileNotFoundError) as raised:
        loader("http")
    assert str(raised.value) == expected


# --- policies ------------------------------------------------------------------------------


class Policy:
    def __init__(self, answer):
        self.answer = answer
        self.asked = []

    def check(self, name):
        self.asked.append(name)
        return self.answer


def test_a_refusing_policy_blocks_absolute_and_relative_imports(tmp_path, pipeline):
    write(tmp_path / "util.mrv", "v = 1\n")
    policy = Policy(False)
    loader = ImportLoader(pipeline.globals(), policy=policy)
    for spec in ("util", ".util"):
        with pytest.raises(RuntimeError, match="^module 'util' blocked by policy$"):
            loader(spec, caller_dir=str(tmp_path))
    assert policy.asked == ["util", "util"]


def test_a_policy_answer_that_is_not_a_bool_is_a_type_error(pipeline):
    with pytest.raises(TypeError):
        ImportLoader(pipeline.globals(), policy=Policy(1))("json")


def test_a_cached_module_is_not_checked_again(pipeline):
    policy = Policy(True)
    loader = ImportLoader(pipeline.globals(), policy=policy)
    assert loader("json") is loader("json")
    assert policy.asked == ["json"]


# --- module namespaces ---------------------------------------------------------------------


def test_namespace_repr_dir_and_missing_names(loader, tmp_path):
    write(tmp_path / "ten.py", "".join(f"n{i} = {i}\n" for i in range(10)))
    write(tmp_path / "eleven.py", "".join(f"n{i:02} = {i}\n" for i in range(11)) + "b = 1\na = 1\nB = 1\n")
    assert repr(loader("ten")) == "<ModuleNamespace 'ten' [n0, n1, n2, n3, n4, n5, n6, n7, n8, n9]>"
    eleven = loader("eleven")
    assert repr(eleven) == "<ModuleNamespace 'eleven' [B, a, b, n00, n01, n02, n03, n04, n05, n06, ... (14 total)]>"
    assert repr(ModuleNamespace("empty")) == "<ModuleNamespace 'empty' []>"
    with pytest.raises(AttributeError, match="^Module 'eleven' has no attribute 'zz'$"):
        eleven.zz
    with pytest.raises(AttributeError):
        eleven.a = 2
    with pytest.raises(TypeError):
        ModuleNamespace(3)
    assert ModuleNamespace.__doc__ == "Module namespace wrapping public attributes for `module.attr` access."
    assert ModuleNamespace.__text_signature__ == "(name)"


def test_class_attributes_win_over_entries(loader, tmp_path):
    # A package's export list may name anything, also names the class defines.
    write(tmp_path / "shadow" / "lib.toml", '[lib.exports]\ninclude = ["__repr__", "__dir__", "plain"]\n')
    write(tmp_path / "shadow" / "main.mrv", "plain = 3\n")
    module = loader("shadow")
    assert module.__repr__() == "<ModuleNamespace 'shadow' [__dir__, __repr__, plain]>"
    assert module.__dir__() == ["__dir__", "__repr__", "plain"]


# --- ModulePolicy --------------------------------------------------------------------------


@pytest.mark.parametrize("action, allow, deny, expected", [
    ("deny", [], [], {"json": False, "os": False}),
    ("allow", [], [], {"json": True}),
    ("allow", [], ["os"], {"os": False, "os.path": False, "osx": True}),
    ("deny", ["os.*"], [], {"os": False, "os.path": True, "os.path.x": True}),
    ("allow", ["json"], ["json"], {"json": False}),
])
def test_policy_check(action, allow, deny, expected):
    policy = ModulePolicy(action, allow, deny)
    assert {name: policy.check(name) for name in expected} == expected


def test_policy_summary_repr_and_hash():
    one, two = ModulePolicy("deny", allow=["b", "a"]), ModulePolicy("deny", ["a", "b"])
    assert one.summary() == two.summary() == 'default=deny, allow=["a", "b"]'
    assert one.policy_hash == two.policy_hash and len(one.policy_hash) == 16
    assert one.policy_hash != ModulePolicy("allow", ["a", "b"]).policy_hash
    assert repr(ModulePolicy("allow")) == "ModulePolicy(default=allow)"
    assert repr(ModulePolicy("deny", ["json", "math"])) == 'ModulePolicy(default=deny, allow=["json", "math"])'
    assert one != two


@pytest.mark.parametrize("args, error, message", [
    (("Allow",), ValueError, "^invalid default_action: 'Allow'$"),
    (("allow", "os"), TypeError, "allow"),
    (("allow", None), TypeError, "allow"),
    (("allow", [], [1]), TypeError, "deny"),
    ((1,), TypeError, "default_action"),
])
def test_policy_construction_errors(args, error, message):
    with pytest.raises(error, match=message):
        ModulePolicy(*args)


def test_policy_files_and_profiles(tmp_path):
    path = write(tmp_path / "policies.toml", """
        top = "not a profile"
        [sandbox]
        policy = "deny"
        allow = ["math", "json"]
        [admin]
        policy = "allow"
        deny = ["subprocess"]
        [odd]
        policy = 1
        allow = ["x", 2]
        [broken]
        policy = "never"
    """)
    assert ModulePolicy.list_profiles(path) == ["admin", "broken", "odd", "sandbox"]
    assert ModulePolicy.from_file(str(path), "sandbox").summary() == 'default=deny, allow=["json", "math"]'
    assert ModulePolicy.from_file(path, "odd").summary() == 'default=allow, allow=["x"]'
    with pytest.raises(KeyError) as raised:
        ModulePolicy.from_file(path, "top")
    assert raised.value.args[0] == (f"profile 'top' not found in {path} "
                                    '(available: ["admin", "broken", "odd", "sandbox"])')
    with pytest.raises(ValueError, match="invalid default_action: 'never'"):
        ModulePolicy.from_file(path, "broken")
    empty = write(tmp_path / "empty.toml", "")
    assert ModulePolicy.list_profiles(empty) == []
    with pytest.raises(KeyError) as raised:
        ModulePolicy.from_file(empty, "x")
    assert raised.value.args[0].endswith("(available: [])")


@pytest.mark.parametrize("content, error, message", [
    (None, FileNotFoundError, "missing.toml: "),
    (b"\xff\xfe[x]\n", FileNotFoundError, "bad.toml: "),
    (b"[x\n", ValueError, "invalid TOML in .*bad.toml: "),
])
def test_policy_file_errors(tmp_path, content, error, message):
    path = tmp_path / ("missing.toml" if content is None else "bad.toml")
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=message):
        ModulePolicy.list_profiles(path)


def test_a_module_policy_guards_the_loader(tmp_path, pipeline):
    write(tmp_path / "util.mrv", "v = 1\n")
    pipeline.execute("None")
    loader = ImportLoader(pipeline.globals(), policy=ModulePolicy("deny", ["json"]))
    assert hasattr(loader("json"), "dumps")
    with pytest.raises(RuntimeError, match="^module 'util' blocked by policy$"):
        loader("util")


def test_the_host_set_up_fails_without_the_module_loader(monkeypatch):
    monkeypatch.setitem(sys.modules, "morvel.loader", None)
    with pytest.raises(RuntimeError, match="morvel.loader"):
        Pipeline().execute("1")


def test_a_program_and_its_import_builtin_are_freed_together(tmp_path):
    import gc
    import weakref

    class Probe:
        pass

    write(tmp_path / "dep.mrv", "twice = (x) => { x * 2 }\n")
    probe = Probe()
    alive = weakref.ref(probe)
    program = program_in(tmp_path)
    program.set_global("probe", probe)
    program.execute('import("dep", "twice")\ntwice(2)')
    builtin = program.globals()["import"]
    del probe, program
    gc.collect()
    assert alive() is None
    # The builtin outlived its program: it refuses to work rather than touch freed globals.
    with pytest.raises(RuntimeError, match="the importing program's globals no longer exist"):
        builtin("json")


def test_the_loader_is_bound_to_its_thread(loader):
    error = error_on_thread(loader, "json")
    assert "is unsendable, but sent to another thread" in str(error)


def test_a_module_that_reaches_its_own_loader_while_loading_fails(tmp_path, pipeline):
    write(tmp_path / "inner.mrv", "v = 1\n")
    pipeline.execute("None")

    def reentrant(path, name):
        return loader("json")

    loader = ImportLoader(pipeline.globals(), mrv_loader=reentrant)
    with pytest.raises(RuntimeError, match="Already borrowed"):
        loader("inner", caller_dir=str(tmp_path))
    # The failed import cached nothing and the loader still works.
    assert hasattr(loader("json"), "dumps")
