"""Which setting a run of the `morvel` program follows when the program's pragmas, the
configuration file (found through the standard directory or MORVEL_CONFIG), the environment and
the command line disagree: the command line, then the environment, then the program's pragma,
then the file, then the defaults."""

import os
import pathlib
import subprocess
import sys

import pytest

from config_env import CONFIG_VARIABLES
from morvel import _zolt
from morvel.run_config import CommandLineOptions, ConfigError, load_config, run_settings
from sanitizer_run import UNDER_SANITIZERS

MORVEL_PROGRAM = pathlib.Path(sys.executable).with_name("morvel")

# Without tail calls the recursion runs out of frames; with them it finishes. Each executor's
# depth is past its own limit: the VM's frame limit is 100000 frames, the tree-walker runs out
# of native levels a few thousand calls deep. Under the sanitizers, where each of the
# tree-walker's calls costs several times more, its depth is 20000: still some times its limit,
# so a setting that leaves tail calls off fails there as it does at 200000.
DEPTHS = {"vm": 200000, "ast": 20000 if UNDER_SANITIZERS else 200000}


def deep_program(depth):
    return f"""count = (n, acc = 0) => {{
  if n == 0 {{ return acc }}
  return count(n - 1, acc + 1)
}}
print(count({depth}))
"""

# (pragma, file, MORVEL_CONFIG file, environment, command line, tail calls on)
TCO_CASES = [
    (None, None, None, None, None, True),
    ("False", None, None, None, None, False),
    (None, "tco = false", None, None, None, False),
    (None, None, "tco = false", None, None, False),
    (None, "[mode.cli]\ntco = false", None, None, None, False),
    (None, "[mode.repl]\ntco = false", None, None, None, True),
    ("False", "tco = true", None, None, None, False),
    ("True", "[optimize]\ntco = false", None, None, None, True),
    ("False", None, None, "tco:on", None, True),
    (None, "tco = true", None, "tco:off", None, False),
    ("True", None, None, "tco:off", None, False),
    ("True", None, None, None, "tco:off", False),
    ("False", "tco = false", None, "tco:off", "tco:on", True),
    (None, None, None, "tco:on", "tco:off", False),
]


def program_env(home, file_text, config_text, optimize):
    env = {k: v for k, v in os.environ.items() if k not in CONFIG_VARIABLES}
    env["HOME"] = str(home)
    if file_text is not None:
        path = home / ".config" / "morvel" / "morvel.toml"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(file_text + "\n")
    if config_text is not None:
        path = home / "elsewhere.toml"
        path.write_text(config_text + "\n")
        env["MORVEL_CONFIG"] = str(path)
    if optimize is not None:
        env["MORVEL_OPTIMIZE"] = optimize
    return env


@pytest.mark.parametrize("executor", ["vm", "ast"])
@pytest.mark.parametrize("pragma, file_text, config_text, optimize, option, tail_calls", TCO_CASES)
def test_tail_call_settings_combine_in_order(tmp_path, executor, pragma, file_text, config_text, optimize, option,
                                             tail_calls):
    program = tmp_path / "deep.mrv"
    program.write_text((f'pragma("tco", {pragma})\n' if pragma else "") + deep_program(DEPTHS[executor]))
    argv = [str(MORVEL_PROGRAM), "-x", executor] + (["-o", option] if option else []) + [str(program)]
    result = subprocess.run(argv, env=program_env(tmp_path, file_text, config_text, optimize), capture_output=True,
                            text=True, timeout=120)
    if tail_calls:
        assert (result.returncode, result.stdout) == (0, f"{DEPTHS[executor]}\n"), result.stderr
    else:
        assert result.returncode == 1 and result.stdout == "", result.stdout
        assert "overflow" in result.stderr or "recursion" in result.stderr.lower(), result.stderr


# (pragma, file, environment, command line, constants folded)
LEVEL_CASES = [
    (None, None, None, None, True),
    ("0", None, None, None, False),
    (None, "optimize = 0", None, None, False),
    ("3", "optimize = 0", None, None, True),
    ("3", None, "level:0", None, False),
    ("0", None, "level:high", None, True),
    ("3", None, None, ["level:0"], False),
    ("0", "optimize = 0", "level:0", ["level:low"], True),
    (None, None, "level:2", ["tco:off", "level:none"], False),
]


@pytest.mark.parametrize("pragma, file_text, optimize, options, folded", LEVEL_CASES)
def test_optimisation_levels_combine_in_order(tmp_path, monkeypatch, pragma, file_text, optimize, options, folded):
    for variable in CONFIG_VARIABLES:
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    program_env(tmp_path, file_text, None, None)
    if optimize is not None:
        monkeypatch.setenv("MORVEL_OPTIMIZE", optimize)
    settings = run_settings(load_config(CommandLineOptions(optimize=options)))
    pipeline = _zolt.Pipeline()
    settings.apply_to_pipeline(pipeline)
    pipeline.prepare((f'pragma("optimize", {pragma})\n' if pragma else "") + "x = 2 + 3\n")
    assignment = pipeline.prepared_ir_to_op()[-1]
    assert ("<Op ADD" not in repr(assignment)) is folded, repr(assignment)


@pytest.mark.parametrize("file_text, optimize, argv, message", [
    ("jit =", None, [], "morvel: Invalid TOML in config file "),
    ('optimize = "high"', None, [], "morvel: invalid value 'high' for 'optimize' [file ("),
    ("tco = 1", None, [], "morvel: invalid value 1 for 'tco' [file ("),
    ('[modules]\npolicy = "block"', None, [], "morvel: Invalid module policy in "),
    (None, "level:7", [], "morvel: Optimization level must be 0-3, got 7"),
    (None, None, ["-o", "memory:lots"], "morvel: Invalid memory value 'lots': expected integer (MB)"),
    (None, None, ["-o", "warp"], "morvel: Unknown optimization option 'warp'. Valid options: tco, jit, level, memory"),
    ('executor = "jit"', None, [], "morvel: unknown executor 'jit' [file ("),
])
def test_settings_that_cannot_be_used_stop_the_program(tmp_path, file_text, optimize, argv, message):
    program = tmp_path / "p.mrv"
    program.write_text('print("ran")\n')
    result = subprocess.run([str(MORVEL_PROGRAM), *argv, str(program)],
                            env=program_env(tmp_path, file_text, None, optimize), capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith(message), result.stderr


def test_the_other_options_reach_the_configuration(tmp_path, monkeypatch):
    for variable in CONFIG_VARIABLES:
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    from morvel.cli import build_parser

    args = build_parser().parse_args(["--theme", "dark", "--no-color", "--no-cache", "--indent-size", "2",
                                      "--line-length", "90", "--no-align", "-o", "jit", "-o", "memory:64",
                                      "-x", "ast", "p.mrv"])
    options = CommandLineOptions.from_arguments(args)
    report = load_config(options).debug_report()
    for line in ("theme: 'dark'  [cli (--theme)]", "no_color: True  [cli (--no-color)]",
                 "enable_cache: False  [cli (--no-cache)]", "jit: True  [cli (-o jit)]",
                 "memory_limit: 64  [cli (-o memory:64)]", "executor: 'ast'  [cli (-x)]",
                 "format.indent_size: 2  [cli (--indent-size)]", "format.line_length: 90  [cli (--line-length)]",
                 "format.align: False  [cli (--align)]"):
        assert line in report
    settings = run_settings(load_config(options))
    assert (settings.executor, settings.jit) == ("ast", True)
    with pytest.raises(ConfigError):
        run_settings(load_config(CommandLineOptions(executor="fast")))
