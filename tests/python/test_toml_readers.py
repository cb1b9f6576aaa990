"""The engine's TOML readers (policy files and package descriptors) on hostile text: random and
mutated documents, every truncation, invalid UTF-8 and deep nesting. Python's tomllib on the
same text is the oracle: what it reads the engine reads the same way, what it refuses the engine
refuses with its description, and nothing crashes (the sanitizer run checks the native side)."""

import random
import tomllib

import pytest

from morvel._zolt import ModulePolicy, Pipeline

SEEDS = [
    b'[sandbox]\npolicy = "deny"\nallow = ["math", "json"]\n\n[admin]\npolicy = "allow"\ndeny = ["subprocess"]\n',
    b'top = 1\n[sandbox]\npolicy = \'deny\'\nallow = ["a.*", """b"""]\n[sandbox.inner]\nx = [1, 2.5, true]\n',
    b'sandbox = { policy = "allow", deny = ["os", 3] }\n[[list]]\nn = 1979-05-27T07:32:00Z\n',
    b'# comment \xce\xae\n[sandbox]\nallow = [ "\\u00e9", "\\n" , ]\n"quoted key" = 0x1f\n',
    b'[lib]\nentry = "main.mrv"\n[lib.exports]\ninclude = ["v"]\n',
]
# Fragments that steer mutations towards the parser's decisions.
PIECES = [b"[", b"]", b"[[", b"{", b"}", b"=", b'"', b"'", b'"""', b"\n", b"#", b".", b",", b"\\",
          b"\\u", b"\xce\xae", b"\xff", b"\x00", b"\xed\xa0\x80", b"\xc0\xaf", b"\xe2\x82", b" ", b"\r",
          b"1e", b"0x", b"+inf", b"1979-", b"true"]
INVALID_UTF8 = [b"\xff", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\x80", b"\xce"]


def mutated(rng, seed):
    data = bytearray(seed)
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(len(data) + 1)
        choice = rng.randrange(4)
        if choice == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif choice == 1:
            data[at:at] = rng.choice(PIECES)
        elif choice == 2:
            del data[at:at + rng.randint(1, 8)]
        else:
            data[at:at] = data[rng.randrange(len(data) + 1):][:rng.randint(1, 16)]
    return bytes(data)


def random_document(rng):
    """Text built from TOML's own pieces, mostly near-valid."""
    lines = []
    for _ in range(rng.randint(1, 8)):
        kind = rng.randrange(3)
        if kind == 0:
            lines.append(b"[" + rng.choice([b"sandbox", b"a.b", b'"q"', b""]) + rng.choice([b"]", b"", b"]]"]))
        elif kind == 1:
            value = rng.choice([b'"deny"', b"'allow'", b"1", b"[", b'["x", 2]', b"{ a = 1 }", b'"\\', b"nan"])
            lines.append(rng.choice([b"policy", b"allow", b"deny", b"a.b", b""]) + b" = " + value)
        else:
            lines.append(b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, 6))))
    return b"\n".join(lines) + rng.choice([b"\n", b""])


def nested_documents():
    depth = 100_000
    yield b"x = " + b"[" * depth
    yield b"x = " + b"[" * depth + b"]" * depth
    yield b"x = " + b"{a = " * depth
    yield b"x = " + b"[{a = " * (depth // 2)
    yield b"[" + b"a." * 31 + b"a]\n" + b"a." * 31 + b"a = 1\n"
    yield b"[sandbox]\nallow = [" + b'"x", ' * 20_000 + b"]\n"
    yield b"x = 1" + b"0" * 5000 + b"\n"
    yield b'x = "' + b"\\u00e9" * 10_000 + b'"\n'


def cases():
    rng = random.Random(20261216)
    for seed in SEEDS:
        yield seed
        for cut in range(len(seed)):
            yield seed[:cut]
        for bad in INVALID_UTF8:
            at = rng.randrange(len(seed))
            yield seed[:at] + bad + seed[at:]
    for _ in range(1500):
        yield mutated(rng, rng.choice(SEEDS))
    for _ in range(300):
        yield random_document(rng)
    yield from nested_documents()


def oracle(data):
    """What tomllib makes of the bytes: ("document", dict), ("invalid", description) or
    ("not utf-8", None)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        return "not utf-8", str(error)
    try:
        return "document", tomllib.loads(text)
    except RecursionError:
        return "invalid", "nested too deeply"
    except ValueError as error:
        return "invalid", str(error)


def expected_policy(table):
    """The policy a profile table stands for, built through the constructor instead."""
    def texts(key):
        items = table.get(key)
        return [item for item in items if isinstance(item, str)] if isinstance(items, list) else []
    action = table.get("policy")
    return ModulePolicy(action if isinstance(action, str) else "allow", texts("allow"), texts("deny"))


def test_policy_files_read_hostile_text_as_tomllib_does(tmp_path):
    path = tmp_path / "policies.toml"
    outcomes = set()
    for data in cases():
        path.write_bytes(data)
        verdict, detail = oracle(data)
        outcomes.add(verdict)
        shown = data[:60]
        if verdict == "not utf-8":
            for call in (lambda: ModulePolicy.list_profiles(path), lambda: ModulePolicy.from_file(path, "sandbox")):
                with pytest.raises(FileNotFoundError) as raised:
                    call()
                assert str(raised.value) == f"{path}: stream did not contain valid UTF-8", shown
            continue
        if verdict == "invalid":
            for call in (lambda: ModulePolicy.list_profiles(path), lambda: ModulePolicy.from_file(path, "sandbox")):
                with pytest.raises(ValueError) as raised:
                    call()
                assert str(raised.value) == f"invalid TOML in {path}: {detail}", shown
            continue
        profiles = sorted(key for key, value in detail.items() if isinstance(value, dict))
        assert ModulePolicy.list_profiles(path) == profiles, shown
        table = detail.get("sandbox")
        if not isinstance(table, dict):
            with pytest.raises(KeyError) as raised:
                ModulePolicy.from_file(path, "sandbox")
            assert raised.value.args[0].startswith(f"profile 'sandbox' not found in {path} (available: "), shown
            continue
        try:
            expected = expected_policy(table)
        except ValueError as error:
            with pytest.raises(ValueError) as raised:
                ModulePolicy.from_file(path, "sandbox")
            assert str(raised.value) == str(error), shown
            continue
        policy = ModulePolicy.from_file(path, "sandbox")
        assert (policy.summary(), policy.policy_hash) == (expected.summary(), expected.policy_hash), shown
    assert outcomes == {"document", "invalid", "not utf-8"}


def test_package_descriptors_read_hostile_text_as_tomllib_does(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("MORVEL_PATH", raising=False)
    pipeline = Pipeline()
    pipeline.set_source_path(str(tmp_path / "main.mrv"))
    rng = random.Random(12)
    texts = [rng.choice(SEEDS) for _ in range(20)] + [mutated(rng, SEEDS[-1]) for _ in range(150)]
    texts += list(nested_documents())[:4] + [SEEDS[-1][:cut] for cut in range(0, len(SEEDS[-1]), 3)]
    texts += [SEEDS[-1][:9] + bad + SEEDS[-1][9:] for bad in INVALID_UTF8]
    refused = 0
    for number, data in enumerate(texts):
        name = f"pkg{number}"
        package = tmp_path / name
        package.mkdir()
        (package / "lib.toml").write_bytes(data)
        (package / "main.mrv").write_text("v = 1\n")
        verdict, detail = oracle(data)
        try:
            pipeline.execute(f'import("{name}")')
            message = None
        except RuntimeError as error:
            message = str(error)
        if verdict == "document":
            assert message is None or "invalid lib.toml" not in message, data[:60]
        else:
            refused += 1
            assert message is not None and f"invalid lib.toml in '{name}': {detail}" in message, data[:60]
    assert refused > 20


@pytest.mark.parametrize("text, message", [
    # tomllib's bookkeeping would grow with the square of these keys' parts.
    ("[" + "a." * 16_000 + "a]\n", "a dotted key or table name of more than 32 parts (at line 1)"),
    ("x = 1\n" + "a." * 16_000 + "a = 1\n", "a dotted key or table name of more than 32 parts (at line 2)"),
    ("x = [\n{" + "a." * 16_000 + "a = 1}]\n", "a dotted key or table name of more than 32 parts (at line 2)"),
    ("# " + "x" * (1 << 20) + "\n", "a document larger than 1 MiB"),
])
def test_documents_beyond_the_readers_bounds_are_refused(tmp_path, text, message):
    path = tmp_path / "big.toml"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        ModulePolicy.list_profiles(path)
    assert str(raised.value) == f"invalid TOML in {path}: {message}"


CONFIG_SEEDS = [
    b'# comment\njit = true\n[optimize]\ntco = false # t\n[repl]\ntheme = "dark"\n\n[mode.cli]\nline_length = 3\n',
    b'[modules]\nauto = ["io:!", 1]\ndeny = ["os"]\n[modules.policies.safe]\npolicy = "deny"\n[format]\nalign = 1\n',
    b'optimize.jit = true\n[diagnostics]\nlog_weird_errors = false\n[repl.sub]\nx = [1, {a = "]"}]\n',
    b"[[optimize]]\nx = 1\ns = '''\n[repl]\n'''\n\"quoted\" = \"\\u00e9\"\r\n",
]


def config_cases():
    rng = random.Random(17)
    for seed in CONFIG_SEEDS:
        yield seed
        for cut in range(0, len(seed), 2):
            yield seed[:cut]
    for _ in range(600):
        yield mutated(rng, rng.choice(CONFIG_SEEDS + SEEDS))
    yield from nested_documents()


def test_configuration_readers_and_the_editor_read_hostile_text_as_tomllib_does(tmp_path, monkeypatch):
    from config_env import isolate
    from morvel._zolt import ConfigManager, is_weird_log_enabled, set_config_value

    isolate(monkeypatch, tmp_path)
    path = tmp_path / "morvel.toml"
    monkeypatch.setenv("MORVEL_CONFIG", str(path))
    edits = refused_edits = 0
    for data in config_cases():
        path.write_bytes(data)
        verdict, detail = oracle(data)
        shown = data[:60]
        manager = ConfigManager()
        assert manager.load_mode_overrides("cli") is None, shown
        switch = is_weird_log_enabled()
        if verdict == "not utf-8":
            with pytest.raises(OSError) as raised:
                manager.load_file()
            assert str(raised.value) == f"Cannot read config file {path}: stream did not contain valid UTF-8", shown
        elif verdict == "invalid":
            with pytest.raises(ValueError) as raised:
                manager.load_file()
            assert str(raised.value) == f"Invalid TOML in config file {path}: {detail}", shown
            assert switch is True, shown
        else:
            try:
                manager.load_file(mode="cli")
            except ValueError as error:
                assert str(error).startswith(("Invalid module policy in ", "Invalid named policy ")), shown
            diagnostics = detail.get("diagnostics")
            flag = diagnostics.get("log_weird_errors") if isinstance(diagnostics, dict) else None
            assert switch is (flag if isinstance(flag, bool) else True), shown
        # The editor: refused before writing, or exactly one entry changed.
        try:
            set_config_value("tco", False, path)
        except ValueError as error:
            assert path.read_bytes() == data, shown
            if verdict == "document":
                assert str(error).startswith(f"Cannot set tco in {path}: "), shown
                refused_edits += 1
            else:
                assert str(error) == f"Invalid TOML: {detail}", shown
            continue
        assert verdict == "document", shown
        edits += 1
        after = tomllib.loads(path.read_text(encoding="utf-8"))
        expected = dict(detail)
        expected.setdefault("optimize", {})
        expected["optimize"]["tco"] = False
        assert repr(after) == repr(expected), shown
    assert edits > 50 and refused_edits > 0
