"""The console debugger's vocabulary from Python: DebugCommand, ParsedDebugCommand and the
module functions that parse a typed line and build the console's texts."""

import pytest

from morvel import _zolt
from morvel._zolt import DebugCommand, ParsedDebugCommand, parse_debug_command

MEMBERS = ["Continue", "StepInto", "StepOver", "StepOut", "Break", "RemoveBreak", "Print", "Vars", "List",
           "Backtrace", "Repl", "Quit", "Help", "Repeat", "Unknown"]

TEXT_FUNCTIONS = ["parse_debug_command", "format_debug_help", "format_debug_header", "format_debug_pause",
                  "format_debug_vars", "format_debug_backtrace", "format_debug_unknown_command"]


def test_registration_places():
    names = _zolt.__all__
    source_map = names.index("SourceMap")
    assert names[source_map - 2:source_map] == ["DebugCommand", "ParsedDebugCommand"]
    assert names[source_map + 1:source_map + 8] == TEXT_FUNCTIONS
    runtime = names.index("MorvelRuntime")
    assert names[runtime + 1:runtime + 4] == ["DebugSession", "DebugCallback", "run_debugger"]
    assert _zolt.format_debug_pause.__text_signature__ == "(line, col, snippet)"
    assert _zolt.format_debug_help.__text_signature__ == "()"
    assert not _zolt.parse_debug_command.__doc__, "the docstring is the signature alone"


def test_members_are_singletons_with_their_numbers():
    for number, name in enumerate(MEMBERS):
        member = getattr(DebugCommand, name)
        assert member is getattr(DebugCommand, name)
        assert int(member) == number and member == number
        assert repr(member) == f"DebugCommand.{name}"
    assert DebugCommand.Quit == 11 and DebugCommand.Quit != DebugCommand.Help
    assert DebugCommand.Help == 12 and DebugCommand.Help != 11
    assert DebugCommand.__doc__ == "Discriminant tag exposed to Python as an integer enum."
    with pytest.raises(TypeError):
        hash(DebugCommand.Quit)
    with pytest.raises(TypeError):
        DebugCommand.Quit < DebugCommand.Help
    with pytest.raises(TypeError):
        DebugCommand()
    with pytest.raises(TypeError):
        ParsedDebugCommand()
    assert (DebugCommand.Quit == "Quit") is False


@pytest.mark.parametrize("typed, kind, arg_int, arg_str", [
    ("", "Repeat", 0, ""),
    (" \t ", "Repeat", 0, ""),
    ("C", "Continue", 0, ""),
    ("cont", "Unknown", 0, "cont"),
    ("BREAK +12", "Break", 12, ""),
    ("b 4294967295", "Break", 4294967295, ""),
    ("b 4294967296", "Unknown", 0, "b 4294967296"),
    ("b 1 2", "Unknown", 0, "b 1 2"),
    ("b\u30005", "Break", 5, ""),
    ("rb 3", "RemoveBreak", 3, ""),
    ("print    y ", "Print", 0, "y"),
    ("PRINT", "Unknown", 0, "PRINT"),
    ("x = 1", "Unknown", 0, "x"),
    ("q now", "Quit", 0, ""),
])
def test_parse_debug_command(typed, kind, arg_int, arg_str):
    parsed = parse_debug_command(typed)
    assert parsed.kind is getattr(DebugCommand, kind)
    assert (parsed.arg_int, parsed.arg_str) == (arg_int, arg_str)


@pytest.mark.parametrize("typed, shown", [
    ("s", "ParsedDebugCommand(StepInto)"),
    ("c", "ParsedDebugCommand(Continue)"),
    ("b 7", "ParsedDebugCommand(Break, 7)"),
    ("rb 0", "ParsedDebugCommand(RemoveBreak, 0)"),
    ('p "hi"', 'ParsedDebugCommand(Print, "\\"hi\\"")'),
    ("p a\\b", 'ParsedDebugCommand(Print, "a\\\\b")'),
    ("zap", 'ParsedDebugCommand(Unknown, "zap")'),
])
def test_parsed_command_repr(typed, shown):
    assert repr(parse_debug_command(typed)) == shown


def test_parsed_command_attributes_are_read_only():
    parsed = parse_debug_command("b 3")
    with pytest.raises(AttributeError):
        parsed.arg_int = 4
    assert ParsedDebugCommand.__doc__.startswith("Result of parsing a debug command.\n\nAttributes:\n")


def test_texts():
    assert _zolt.format_debug_header() == "Morvel Debugger\nType 'h' for help."
    help_text = _zolt.format_debug_help()
    assert help_text.splitlines()[0] == "Commands:" and len(help_text.split("\n")) == 18
    assert "  (empty)       - Repeat last action\n\n" in help_text
    assert _zolt.format_debug_unknown_command("Foo") == "Unknown command: Foo. Type 'h' for help."
    assert _zolt.format_debug_vars([]) == "  (no local variables)"
    assert _zolt.format_debug_vars([("a", "'x'"), ("b", "1")]) == "  a = 'x'\n  b = 1"
    assert _zolt.format_debug_vars((("z", "2"), ("a", "1"))) == "  z = 2\n  a = 1", "given order kept"
    assert _zolt.format_debug_pause(3, 1, "") == "\nStopped at line 3, col 1"
    assert _zolt.format_debug_pause(1, 1, "a\r\nb\n") == "\nStopped at line 1, col 1\n  a\n  b"
    assert _zolt.format_debug_backtrace([]) == "  (at top level)"
    assert _zolt.format_debug_backtrace([("f", 3), ("<module>", 9)]) == "  #0 f at line 3\n  #1 <module> at line 9"


@pytest.mark.parametrize("call, error, text", [
    (lambda: parse_debug_command(5), TypeError, "input"),
    (lambda: _zolt.format_debug_vars("ab"), TypeError, "Can't extract `str` to `Vec`"),
    (lambda: _zolt.format_debug_vars([("a",)]), TypeError, "vars"),
    (lambda: _zolt.format_debug_vars([["a", "b"]]), TypeError, "vars"),
    (lambda: _zolt.format_debug_vars([("a", 1)]), TypeError, "vars"),
    (lambda: _zolt.format_debug_pause(-1, 1, ""), OverflowError, "out of range integral type conversion attempted"),
    (lambda: _zolt.format_debug_pause(1, 2**32, ""), OverflowError, "out of range"),
    (lambda: _zolt.format_debug_pause(1, 1, None), TypeError, "snippet"),
    (lambda: _zolt.format_debug_backtrace("f"), TypeError, "Can't extract `str` to `Vec`"),
    (lambda: _zolt.format_debug_backtrace([("f", -1)]), OverflowError, "out of range"),
    (lambda: _zolt.format_debug_backtrace([("f", "1")]), TypeError, "frames"),
    (lambda: _zolt.format_debug_unknown_command(b"x"), TypeError, "cmd"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    shown = str(raised.value) + "".join(getattr(raised.value, "__notes__", []))
    assert text in shown
