"""ConfigSource, ConfigValue and ConfigManager: the records, loading morvel.toml (its tables,
[modules], [mode.*]), the environment, the optimisation items, the queries and the command-line
overrides, with every error text the loaders and overrides give."""

import pathlib

import pytest

from config_env import isolate
from morvel._zolt import ConfigManager, ConfigSource, ConfigValue, ModulePolicy, extract_name_from_error


@pytest.fixture
def home(tmp_path, monkeypatch):
    isolate(monkeypatch, tmp_path)
    return tmp_path


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def record(manager, key):
    value = manager.get_with_source(key)
    return value.value, value.source, value.source_detail


# ---- the records ----

def test_sources_are_singletons_with_their_numbers_and_names():
    assert ConfigSource.FILE is ConfigSource.FILE
    assert [int(s) for s in (ConfigSource.DEFAULT, ConfigSource.FILE, ConfigSource.ENV, ConfigSource.CLI)] == [0, 1, 2, 3]
    assert [s.value for s in (ConfigSource.DEFAULT, ConfigSource.FILE, ConfigSource.ENV, ConfigSource.CLI)] == [
        "default", "file", "env", "cli"]
    assert (str(ConfigSource.ENV), repr(ConfigSource.ENV), hash(ConfigSource.DEFAULT)) == ("env", "ConfigSource.ENV", 0)
    assert ConfigSource.FILE == ConfigSource.FILE and ConfigSource.FILE != ConfigSource.ENV
    assert (ConfigSource.FILE == 1, ConfigSource.FILE != 1) == (False, True)
    with pytest.raises(TypeError):
        ConfigSource.FILE < ConfigSource.CLI
    with pytest.raises(TypeError):
        ConfigSource()


def test_values_keep_their_object_source_and_detail():
    payload = []
    value = ConfigValue(payload, ConfigSource.FILE, "/x/morvel.toml")
    assert value.value is payload and value.source is ConfigSource.FILE
    assert repr(value) == "ConfigValue(source=File (/x/morvel.toml))"
    assert repr(ConfigValue(5, ConfigSource.DEFAULT, None)) == "ConfigValue(source=Default)"
    assert repr(ConfigValue(5, source=ConfigSource.DEFAULT, source_detail="")) == "ConfigValue(source=Default ())"
    value.value = 7
    value.source_detail = None
    assert (value.value, value.source_detail) == (7, None)
    with pytest.raises(TypeError, match="source_detail"):
        value.source_detail = 3
    assert value.source_detail is None
    with pytest.raises(AttributeError):
        value.source = ConfigSource.CLI


@pytest.mark.parametrize("args, name", [
    ((5, 1, None), "source"), ((5, ConfigSource.ENV, 3), "source_detail"), ((5, ConfigSource.ENV), "source_detail"),
])
def test_values_refuse_wrong_arguments(args, name):
    with pytest.raises(TypeError, match=name):
        ConfigValue(*args)


# ---- a fresh manager ----

def test_a_fresh_manager_holds_the_defaults(home):
    manager = ConfigManager()
    assert manager.items() == {
        "no_color": False, "jit": False, "tco": True, "optimize": 3, "executor": "vm", "cache_max_size_mb": 100,
        "cache_ttl_seconds": 86400, "theme": "auto", "memory_limit": 2048, "enable_cache": True,
        "log_weird_errors": True, "max_weird_logs": 50}
    assert record(manager, "optimize") == (3, ConfigSource.DEFAULT, None)
    assert manager.get_auto_modules("repl") == ["io:!"] and manager.get_auto_modules("cli") == ["io:!"]
    assert manager.get_auto_modules("dsl") == [] and manager.get_auto_modules() == []
    assert manager.get_module_policy() is None and manager.list_policy_profiles() == []


@pytest.mark.parametrize("key", ["indent_size", "format.align", "JIT", " jit", ""])
def test_only_main_keys_are_looked_up(home, key):
    with pytest.raises(KeyError) as raised:
        ConfigManager().get(key)
    assert raised.value.args[0] == f"Unknown config key: {key}"
    with pytest.raises(KeyError):
        ConfigManager().get_with_source(key)


# ---- the file ----

def test_a_missing_default_or_environment_file_changes_nothing(home, monkeypatch):
    manager = ConfigManager()
    assert manager.load_file() is None
    monkeypatch.setenv("MORVEL_CONFIG", str(home / "absent.toml"))
    manager.load_file()
    assert all(manager.get_with_source(key).source is ConfigSource.DEFAULT for key in manager.items())


@pytest.mark.parametrize("content, exception, start", [
    (None, FileNotFoundError, "Config file not found: {path}"),
    ("dir", OSError, "Cannot read config file {path}: "),
    (b"jit = \xff\n", OSError, "Cannot read config file {path}: stream did not contain valid UTF-8"),
    ("jit =\n", ValueError, "Invalid TOML in config file {path}: "),
    ("[modules]\npolicy = \"block\"\n", ValueError,
     "Invalid module policy in {path}: invalid default_action: 'block'"),
    ("[modules.policies.a]\npolicy = \"x\"\n", ValueError,
     "Invalid named policy 'a' in {path}: invalid default_action: 'x'"),
])
def test_load_file_failures_say_what_and_where(home, content, exception, start):
    path = home / "morvel.toml"
    if content == "dir":
        path.mkdir()
    elif isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        path.write_text(content)
    with pytest.raises(exception) as raised:
        ConfigManager().load_file(str(path))
    assert str(raised.value).startswith(start.format(path=path)), str(raised.value)


def test_the_file_sets_keys_with_its_path_as_detail(home):
    path = write(home / ".config" / "morvel" / "morvel.toml", """
jit = true
executor = "ast"
indent_size = 2
theme = 1979-05-27
memory_limit = "True"
tco = "TRUE"
unknown = 1
[optimize]
jit = false
[repl]
line_length = 10
[format]
line_length = 100
jit = true
[cache]
cache_ttl_seconds = 5
optimize = "high"
""")
    manager = ConfigManager()
    manager.load_file()
    shown = str(path)
    assert record(manager, "jit") == (False, ConfigSource.FILE, shown)
    assert record(manager, "executor") == ("ast", ConfigSource.FILE, shown)
    assert manager.get("memory_limit") is True and manager.get("optimize") == "high" and manager.get("tco") == "TRUE"
    assert record(manager, "theme") == ("auto", ConfigSource.DEFAULT, None)
    assert manager.get("cache_ttl_seconds") == 5
    report = manager.debug_report()
    assert f"format.indent_size: 2  [file ({shown})]" in report
    assert f"format.line_length: 100  [file ({shown})]" in report


def test_modules_tables_give_policies_and_auto_imports(home):
    path = write(home / "m.toml", """
[modules]
auto = ["math", 1, "io:!"]
deny = ["os"]
[modules.repl]
auto = []
[modules.dsl]
auto = ["json"]
[modules.policies.zeta]
policy = "deny"
allow = ["math"]
[modules.policies.alpha]
deny = ["sys"]
[modules.policies]
skipped = 3
""")
    manager = ConfigManager()
    manager.load_file(str(path))
    assert manager.get_auto_modules() == ["math", "io:!"]
    assert manager.get_auto_modules("repl") == [] and manager.get_auto_modules("dsl") == ["json"]
    assert manager.get_auto_modules("cli") == ["io:!"] and manager.get_auto_modules("other") == ["math", "io:!"]
    assert manager.get_module_policy().summary() == ModulePolicy("allow", deny=["os"]).summary()
    assert manager.list_policy_profiles() == ["alpha", "zeta"]
    assert manager.get_module_policy("zeta").check("os") is False and manager.get_module_policy("nope") is None


def test_a_rejected_policy_keeps_what_came_before(home):
    path = write(home / "p.toml", 'jit = true\n[cache]\nenable_cache = false\n[modules]\npolicy = "block"\n'
                                  'auto = ["x"]\n[format]\nalign = false\n')
    manager = ConfigManager()
    with pytest.raises(ValueError):
        manager.load_file(str(path))
    assert manager.get("jit") is True and manager.get("enable_cache") is False
    assert manager.get_auto_modules() == [] and "format.align: True  [default]" in manager.debug_report()


def test_mode_tables_apply_only_to_their_mode(home):
    path = write(home / "mode.toml", "[mode.repl]\ntco = false\nline_length = 100\n[mode.cli]\njit = true\n")
    for mode, tco, jit in (("repl", False, False), ("cli", True, True)):
        manager = ConfigManager()
        manager.load_file(str(path), mode=mode)
        assert (manager.get("tco"), manager.get("jit")) == (tco, jit)
    manager = ConfigManager()
    manager.load_mode_overrides("repl", str(path))
    assert record(manager, "tco") == (False, ConfigSource.FILE, f"{path} [mode.repl]")
    assert f"format.line_length: 100  [file ({path} [mode.repl])]" in manager.debug_report()


@pytest.mark.parametrize("content", [None, "x = [\n", b"\xff"])
def test_mode_overrides_are_silent_about_missing_or_bad_files(home, content):
    path = home / "bad.toml"
    if isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        path.write_text(content)
    manager = ConfigManager()
    assert manager.load_mode_overrides("repl", str(path)) is None
    assert manager.get_with_source("tco").source is ConfigSource.DEFAULT


def test_loaders_accept_path_objects_and_refuse_other_types(home):
    path = write(home / "p.toml", "jit = true\n")
    manager = ConfigManager()
    manager.load_file(pathlib.Path(path))
    assert manager.get("jit") is True
    for call in (lambda: manager.load_file(3), lambda: manager.load_file(mode=3),
                 lambda: manager.load_mode_overrides(3), lambda: manager.load_mode_overrides()):
        with pytest.raises(TypeError):
            call()


# ---- the environment ----

@pytest.mark.parametrize("variables, expected", [
    ({"NO_COLOR": ""}, {"no_color": (True, "NO_COLOR")}),
    ({"MORVEL_THEME": "DARK"}, {"theme": ("dark", "MORVEL_THEME")}),
    ({"MORVEL_THEME": "blue"}, {"theme": ("auto", None)}),
    ({"MORVEL_EXECUTOR": "Fast"}, {"executor": ("fast", "MORVEL_EXECUTOR")}),
    ({"MORVEL_CACHE": "off"}, {"enable_cache": (False, "MORVEL_CACHE")}),
    ({"MORVEL_CACHE": "maybe"}, {"enable_cache": (True, "MORVEL_CACHE")}),
    ({"MORVEL_CACHE": ""}, {"enable_cache": (True, "MORVEL_CACHE")}),
    ({"MORVEL_OPTIMIZE": "tco:off, level:high,,jit"},
     {"tco": (False, "MORVEL_OPTIMIZE"), "optimize": (3, "MORVEL_OPTIMIZE"), "jit": (True, "MORVEL_OPTIMIZE")}),
    ({"MORVEL_OPTIMIZE": "memory:-5"}, {"memory_limit": (-5, "MORVEL_OPTIMIZE")}),
])
def test_environment_variables(home, monkeypatch, variables, expected):
    for name, value in variables.items():
        monkeypatch.setenv(name, value)
    manager = ConfigManager()
    manager.load_env()
    for key, (value, detail) in expected.items():
        assert record(manager, key) == (value, ConfigSource.ENV if detail else ConfigSource.DEFAULT, detail)


@pytest.mark.parametrize("value, stored", [("+8", "8  [env (MORVEL_FORMAT_INDENT_SIZE)]"), ("-2", "-2  [env"),
                                           (" 8", "4  [default]"), ("8x", "4  [default]")])
def test_format_variables_take_decimal_integers_only(home, monkeypatch, value, stored):
    monkeypatch.setenv("MORVEL_FORMAT_INDENT_SIZE", value)
    manager = ConfigManager()
    manager.load_env()
    assert any(line.startswith(f"format.indent_size: {stored}") for line in manager.debug_report())


def test_a_bad_optimisation_item_stops_the_environment_where_it_is(home, monkeypatch):
    monkeypatch.setenv("NO_COLOR", "1")
    monkeypatch.setenv("MORVEL_OPTIMIZE", "tco:off,level:9,jit")
    monkeypatch.setenv("MORVEL_FORMAT_LINE_LENGTH", "80")
    manager = ConfigManager()
    with pytest.raises(ValueError, match=r"^Optimization level must be 0-3, got 9$"):
        manager.load_env()
    assert (manager.get("no_color"), manager.get("tco"), manager.get("jit")) == (True, False, False)
    assert "format.line_length: 120  [default]" in manager.debug_report()


# ---- command-line overrides ----

@pytest.mark.parametrize("item, message", [
    ("level:4", "Optimization level must be 0-3, got 4"),
    ("level:two", "Invalid optimization level 'two': expected 0-3 or none/low/medium/high"),
    ("level", "Option 'level' requires a value: level:<0-3|none|low|medium|high>"),
    ("memory", "Option 'memory' requires a value: memory:<MB>"),
    ("memory:abc", "Invalid memory value 'abc': expected integer (MB)"),
    ("speed:1", "Unknown optimization option 'speed:1'. Valid options: tco, jit, level, memory"),
    ("tco:maybe", "Invalid value 'maybe' for 'tco': expected on/off/true/false/1/0/yes/no"),
])
def test_rejected_items_keep_the_items_before_them(home, item, message):
    manager = ConfigManager()
    with pytest.raises(ValueError) as raised:
        manager.apply_cli_optimizations(["tco:off", item, "jit"])
    assert str(raised.value) == message
    assert record(manager, "tco") == (False, ConfigSource.CLI, "-o tco:off")
    assert manager.get("jit") is False


def test_overrides_store_cli_records(home):
    manager = ConfigManager()
    manager.apply_cli_theme("Dark")
    manager.apply_cli_executor("Nowhere")
    manager.apply_cli_no_color()
    manager.apply_cli_no_cache()
    manager.apply_cli_optimizations(("level:2", "TCO:ON"))
    manager.apply_cli_format_indent_size(2)
    manager.apply_cli_format_line_length(True)
    manager.apply_cli_format_align(False)
    assert record(manager, "theme") == ("dark", ConfigSource.CLI, "--theme")
    assert record(manager, "executor") == ("nowhere", ConfigSource.CLI, "-x")
    assert record(manager, "no_color") == (True, ConfigSource.CLI, "--no-color")
    assert record(manager, "enable_cache") == (False, ConfigSource.CLI, "--no-cache")
    assert record(manager, "tco") == (True, ConfigSource.CLI, "-o TCO:ON")
    report = manager.debug_report()
    assert "optimize: 2  [cli (-o level:2)]" in report
    assert "format.indent_size: 2  [cli (--indent-size)]" in report
    assert "format.line_length: 1  [cli (--line-length)]" in report
    assert "format.align: False  [cli (--align)]" in report


@pytest.mark.parametrize("call, error", [
    (lambda m: m.apply_cli_optimizations("tco:off"), TypeError),
    (lambda m: m.apply_cli_optimizations(["tco:off", 3]), TypeError),
    (lambda m: m.apply_cli_optimizations(5), TypeError),
    (lambda m: m.apply_cli_format_align(1), TypeError),
    (lambda m: m.apply_cli_format_indent_size("2"), TypeError),
    (lambda m: m.apply_cli_format_line_length(2 ** 63), OverflowError),
    (lambda m: m.apply_cli_theme(None), TypeError),
])
def test_overrides_of_the_wrong_type_change_nothing(home, call, error):
    manager = ConfigManager()
    with pytest.raises(error):
        call(manager)
    assert all(manager.get_with_source(key).source is ConfigSource.DEFAULT for key in manager.items())
    assert manager.apply_cli_optimizations([]) is None


def test_format_config_needs_the_formatter(home):
    # The formatter's FormatConfig class is not part of the engine yet: the import's error shows.
    with pytest.raises(AttributeError, match="FormatConfig"):
        ConfigManager().get_format_config()


@pytest.mark.parametrize("message, name", [
    ("name 'foo' is not defined", "foo"), ("Name 'foo' is not defined", None),
    ("NameError: name 'foo' is not defined", None), ("name 'foo' is missing", None), ("name '' is not defined", ""),
])
def test_names_are_taken_from_name_errors(message, name):
    assert extract_name_from_error(message) == name


def test_a_value_that_refers_to_its_record_is_collected():
    import gc
    import weakref

    class Holder:
        pass

    holder = Holder()
    record = ConfigValue(holder, ConfigSource.CLI, None)
    holder.record = record
    gone = weakref.ref(holder)
    del holder, record
    gc.collect()
    assert gone() is None


def test_the_configuration_group_is_registered_in_its_place():
    from morvel import _zolt

    names = _zolt.__all__
    at = names.index("ModulePolicy")
    assert names[at + 1:at + 13] == [
        "ConfigSource", "ConfigValue", "ConfigManager", "get_config_dir", "get_state_dir", "get_cache_dir",
        "get_data_dir", "get_config_path", "set_config_value", "optimization_completions", "valid_config_keys",
        "valid_format_keys"]
    at = names.index("MorvelRuntime")
    assert names[at + 1:at + 6] == [
        "DebugSession", "DebugCallback", "run_debugger", "log_weird_error_py", "is_weird_log_enabled"]
    assert _zolt.ConfigManager.__module__ == "builtins" and _zolt.get_config_dir.__self__ is _zolt
    assert _zolt.set_config_value.__text_signature__ == "(key, value, path=None)"
    assert _zolt.get_config_path.__doc__ == ("Return the path to the config file.\n\n"
                                             "Precedence: `MORVEL_CONFIG` env var > `~/.config/morvel/morvel.toml`")
    assert _zolt.ConfigManager.debug_report.__doc__ == "Generate debug report showing sources."


def test_key_lists_are_new_at_every_call():
    from morvel import _zolt

    keys = _zolt.valid_config_keys()
    keys.clear()
    assert _zolt.valid_config_keys() == [
        "no_color", "jit", "tco", "optimize", "executor", "cache_max_size_mb", "cache_ttl_seconds", "theme",
        "memory_limit", "enable_cache", "log_weird_errors", "max_weird_logs"]
    assert _zolt.valid_format_keys() == ["indent_size", "line_length", "align"]
    assert _zolt.optimization_completions() == [
        "tco", "tco:on", "tco:off", "jit", "jit:on", "jit:off", "level:0", "level:1", "level:2", "level:3", "memory:"]
