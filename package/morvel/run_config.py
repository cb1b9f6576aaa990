"""The settings of one run of the `morvel` program: the configuration file (`morvel.toml`, its
`[mode.cli]` table included), then the environment, then the command line, each replacing what
came before. What a run takes from them decides against the program's own pragmas: a value from
the environment or the command line outranks a top-level `pragma("tco", ...)` or
`pragma("optimize", ...)`, while a value from the file or the defaults only stands in for a
pragma the program does not have."""

from __future__ import annotations


EXECUTORS = ("vm", "ast")
OUTRANKS_PRAGMAS = ("env", "cli")


class ConfigError(Exception):
    """A setting that cannot be used; the text says which one and where it came from."""


# Plain classes rather than dataclasses: `morvel FILE` starts without importing what those need.
class CommandLineOptions:
    """The options of the `morvel` program that reach the configuration; None: not given."""

    def __init__(self, executor: str | None = None, optimize: list[str] | None = None, theme: str | None = None,
                 no_color: bool = False, no_cache: bool = False, indent_size: int | None = None,
                 line_length: int | None = None, align: bool | None = None):
        self.executor = executor
        self.optimize = optimize
        self.theme = theme
        self.no_color = no_color
        self.no_cache = no_cache
        self.indent_size = indent_size
        self.line_length = line_length
        self.align = align

    @classmethod
    def from_arguments(cls, args) -> CommandLineOptions:
        """The options as the `morvel` program's option parser read them."""
        return cls(executor=args.executor, optimize=args.optimize, theme=args.theme, no_color=args.no_color,
                   no_cache=args.no_cache, indent_size=args.indent_size, line_length=args.line_length,
                   align=args.align)


class RunSettings:
    """What a run acts on. An override of None leaves the decision to the program's pragma,
    then to the default beside it."""

    def __init__(self, executor: str = "vm", jit: bool = False):
        self.executor = executor
        self.jit = jit
        self.tco_default = True
        self.tco_override: bool | None = None
        self.optimize_default = True
        self.optimize_override: bool | None = None

    def apply_to_pipeline(self, pipeline) -> None:
        pipeline.set_tco_enabled(self.tco_default)
        pipeline.set_tco_override(self.tco_override)
        pipeline.set_optimize_enabled(self.optimize_default)
        pipeline.set_optimize_override(self.optimize_override)
        pipeline.set_jit_enabled(self.jit)


def load_config(options: CommandLineOptions):
    """The run's ConfigManager: every value with its source, in the order of precedence."""
    from morvel import _zolt

    manager = _zolt.ConfigManager()
    try:
        manager.load_file(mode="cli")
        manager.load_env()
        if options.executor is not None:
            manager.apply_cli_executor(options.executor)
        if options.optimize:
            manager.apply_cli_optimizations(options.optimize)
        if options.theme is not None:
            manager.apply_cli_theme(options.theme)
        if options.no_color:
            manager.apply_cli_no_color()
        if options.no_cache:
            manager.apply_cli_no_cache()
        if options.indent_size is not None:
            manager.apply_cli_format_indent_size(options.indent_size)
        if options.line_length is not None:
            manager.apply_cli_format_line_length(options.line_length)
        if options.align is not None:
            manager.apply_cli_format_align(options.align)
    except (OSError, ValueError) as error:
        raise ConfigError(str(error)) from error
    return manager


def _where(record) -> str:
    return f"{record.source}" + (f" ({record.source_detail})" if record.source_detail else "")


def _checked(manager, key: str, kinds: tuple, accepts=lambda value: True):
    record = manager.get_with_source(key)
    value = record.value
    # A bool is an int to Python; only the keys that take an int accept neither True nor False.
    if isinstance(value, bool) and bool not in kinds or not isinstance(value, kinds) or not accepts(value):
        raise ConfigError(f"invalid value {value!r} for '{key}' [{_where(record)}]")
    return record


def run_settings(manager) -> RunSettings:
    executor = manager.get_with_source("executor")
    if executor.value not in EXECUTORS:
        raise ConfigError(f"unknown executor {executor.value!r} [{_where(executor)}] (choose vm or ast)")
    tco = _checked(manager, "tco", (bool,))
    level = _checked(manager, "optimize", (int,), lambda value: 0 <= value <= 3)
    jit = _checked(manager, "jit", (bool,))
    settings = RunSettings(executor=executor.value, jit=jit.value)
    if str(tco.source) in OUTRANKS_PRAGMAS:
        settings.tco_override = tco.value
    else:
        settings.tco_default = tco.value
    if str(level.source) in OUTRANKS_PRAGMAS:
        settings.optimize_override = level.value > 0
    else:
        settings.optimize_default = level.value > 0
    return settings
