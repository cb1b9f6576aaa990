"""A clean environment for configuration tests: HOME and the XDG base directories in a tmp
directory, and none of the variables the configuration reads."""

CONFIG_VARIABLES = ("MORVEL_CONFIG", "MORVEL_EXECUTOR", "MORVEL_OPTIMIZE", "MORVEL_CACHE", "MORVEL_THEME",
                    "MORVEL_FORMAT_INDENT_SIZE", "MORVEL_FORMAT_LINE_LENGTH", "NO_COLOR", "MORVEL_WEIRD_LOG",
                    "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME")


def isolate(monkeypatch, home):
    """Points HOME at `home` and clears every variable the configuration reads; returns the
    default path of the configuration file."""
    for variable in CONFIG_VARIABLES:
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("HOME", str(home))
    return home / ".config" / "morvel" / "morvel.toml"
