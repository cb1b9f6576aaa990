"""The morvel_io module's Python functions: what each writes, through which stream calls, how
arguments are checked, and how input and open delegate to Python's own objects."""

import builtins
import importlib
import inspect
import io
import sys

import pytest

io_plugin = importlib.import_module("morvel.morvel_io")


class RecordingStream:
    def __init__(self):
        self.calls = []

    def write(self, text):
        self.calls.append(("write", text))
        return len(text)

    def flush(self):
        self.calls.append(("flush",))


def recording(monkeypatch, name):
    """Replaces sys.<name> for the rest of the test. Done inside the test body: pytest sets its
    own capture streams again when the test's call begins."""
    stream = RecordingStream()
    monkeypatch.setattr(sys, name, stream)
    return stream


def test_module_attributes_and_signatures():
    assert io_plugin.__all__ == ["PROTOCOL", "VERSION", "print", "write", "writeln", "eprint", "input", "open"]
    assert io_plugin.VERSION == "0.1.0"
    expected = {
        "print": '(*values, sep=" ", end="\\n", file=None, flush=False)',
        "write": "(*values, file=None, flush=True)",
        "writeln": "(*values, file=None, flush=True)",
        "eprint": '(*values, sep=" ", end="\\n", flush=True)',
        "input": '(prompt="")',
        "open": '(file, mode="r", buffering=..., encoding=None, errors=None, newline=None, closefd=True, opener=None)',
    }
    for name, signature in expected.items():
        function = getattr(io_plugin, name)
        assert function.__name__ == name and function.__self__ is io_plugin
        assert function.__text_signature__ == signature
        assert function.__doc__ in (None, "")


class Unprintable:
    def __str__(self):
        raise ValueError("no str")

    def __repr__(self):
        return "<Unprintable>"


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: io_plugin.print(), [("write", "\n")]),
        (lambda: io_plugin.print(1, "a", None), [("write", "1 a None\n")]),
        (lambda: io_plugin.print(1, 2, sep="", end=""), [("write", "12")]),
        (lambda: io_plugin.print("x", flush=True), [("write", "x\n"), ("flush",)]),
        (lambda: io_plugin.print("x", file=None), [("write", "x\n")]),
        (lambda: io_plugin.write(), [("write", ""), ("flush",)]),
        (lambda: io_plugin.write("a", "b"), [("write", "ab"), ("flush",)]),
        (lambda: io_plugin.write("a", flush=False), [("write", "a")]),
        (lambda: io_plugin.writeln(), [("write", "\n"), ("flush",)]),
        (lambda: io_plugin.writeln(1, 2), [("write", "12\n"), ("flush",)]),
        (lambda: io_plugin.print(Unprintable()), [("write", "<Unprintable>\n")]),
        (lambda: io_plugin.print("a\udc80b"), [("write", "a\ufffd\ufffd\ufffdb\n")]),
    ],
)
def test_writing_functions_make_one_write_call(monkeypatch, call, expected):
    stdout = recording(monkeypatch, "stdout")
    assert call() is None
    assert stdout.calls == expected


def test_print_to_a_given_file_and_eprint_to_stderr(monkeypatch):
    stdout = recording(monkeypatch, "stdout")
    stderr = recording(monkeypatch, "stderr")
    target = RecordingStream()
    io_plugin.print("x", file=target)
    assert target.calls == [("write", "x\n")]
    io_plugin.eprint("e", 2)
    io_plugin.eprint("f", sep="-", end="!", flush=False)
    assert stderr.calls == [("write", "e 2\n"), ("flush",), ("write", "f!")]
    assert stdout.calls == []


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: io_plugin.print("x", sep=None), "sep"),
        (lambda: io_plugin.print("x", end=3), "end"),
        (lambda: io_plugin.print("x", flush=1), "flush"),
        (lambda: io_plugin.write("x", flush="yes"), "flush"),
        (lambda: io_plugin.eprint("x", sep=b" "), "sep"),
        (lambda: io_plugin.input(5), "prompt"),
        (lambda: io_plugin.input("\udc80"), "prompt"),
        (lambda: io_plugin.open("f", mode=None), "mode"),
        (lambda: io_plugin.open("f", buffering=2**40), "buffering"),
        (lambda: io_plugin.open("f", buffering="1"), "buffering"),
        (lambda: io_plugin.open("f", encoding=1), "encoding"),
        (lambda: io_plugin.open("f", closefd=0), "closefd"),
    ],
)
def test_argument_errors_name_the_parameter_and_do_nothing(monkeypatch, call, argument):
    stdout = recording(monkeypatch, "stdout")
    with pytest.raises((TypeError, OverflowError, UnicodeEncodeError)) as raised:
        call()
    assert argument in str(raised.value) or any(argument in note for note in getattr(raised.value, "__notes__", []))
    assert stdout.calls == []


def test_unknown_keywords_and_surplus_positionals_are_type_errors():
    with pytest.raises(TypeError):
        io_plugin.print("x", colour="red")
    with pytest.raises(TypeError):
        io_plugin.input("a", "b")
    with pytest.raises(TypeError):
        io_plugin.open()


def test_a_failing_write_skips_the_flush(monkeypatch):
    class Broken(RecordingStream):
        def write(self, text):
            raise OSError("disk gone")

    stream = Broken()
    with pytest.raises(OSError, match="disk gone"):
        io_plugin.writeln("x", file=stream)
    assert stream.calls == []


def test_an_interrupt_inside_str_is_not_swallowed(monkeypatch):
    stdout = recording(monkeypatch, "stdout")
    class Interrupting:
        def __str__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        io_plugin.print(Interrupting())
    assert stdout.calls == []


def test_a_value_whose_str_and_repr_both_fail_is_named_by_its_type(monkeypatch):
    stdout = recording(monkeypatch, "stdout")
    class Hopeless:
        def __str__(self):
            raise ValueError("no str")

        def __repr__(self):
            raise ValueError("no repr")

    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info))
    io_plugin.print(Hopeless())
    assert stdout.calls == [("write", "<unprintable Hopeless object>\n")]
    assert len(reported) == 1 and isinstance(reported[0].exc_value, ValueError)


@pytest.mark.parametrize(
    "given, lines",
    [
        ("plain\n", ["plain"]),
        ("crlf\r\n", ["crlf\r"]),
        ("two\n\n", ["two", ""]),
        ("last", ["last"]),
    ],
)
def test_input_reads_one_line(monkeypatch, given, lines):
    stdout = recording(monkeypatch, "stdout")
    monkeypatch.setattr(sys, "stdin", io.StringIO(given))
    assert [io_plugin.input() for _ in lines] == lines
    with pytest.raises(EOFError, match="^end of input$"):
        io_plugin.input()
    assert stdout.calls == []


def test_input_removes_every_trailing_line_feed(monkeypatch):
    class Lines:
        def readline(self):
            return "x\r\n\n\n"

    monkeypatch.setattr(sys, "stdin", Lines())
    assert io_plugin.input() == "x\r"


def test_input_shows_its_prompt(monkeypatch):
    stdout = recording(monkeypatch, "stdout")
    monkeypatch.setattr(sys, "stdin", io.StringIO("yes\n"))
    assert io_plugin.input(prompt="sure? ") == "yes"
    assert stdout.calls == [("write", "sure? "), ("flush",)]


def test_input_refuses_a_line_that_is_not_a_str(monkeypatch):
    class Odd:
        def readline(self):
            return b"bytes\n"

    monkeypatch.setattr(sys, "stdin", Odd())
    with pytest.raises(TypeError):
        io_plugin.input()


def test_open_passes_exactly_its_keywords(monkeypatch):
    seen = []
    monkeypatch.setattr(builtins, "open", lambda *args, **kwargs: seen.append((args, kwargs)) or "handle")
    assert io_plugin.open("path") == "handle"
    assert io_plugin.open("path", "w", encoding="latin-1") == "handle"
    opener = object()
    io_plugin.open(3, "rb", 0, None, "strict", "", False, opener)
    assert seen == [
        (("path",), {"mode": "r", "buffering": -1, "closefd": True}),
        (("path",), {"mode": "w", "buffering": -1, "closefd": True, "encoding": "latin-1"}),
        ((3,), {"mode": "rb", "buffering": 0, "closefd": False, "errors": "strict", "newline": "", "opener": opener}),
    ]
    assert list(seen[0][1]) == ["mode", "buffering", "closefd"]


def test_open_round_trip_and_errors_of_python(tmp_path):
    path = tmp_path / "f.txt"
    with io_plugin.open(str(path), "w") as out:
        out.write("one\n")
    with io_plugin.open(str(path), "a") as out:
        out.write("two\n")
    with io_plugin.open(str(path)) as back:
        assert back.readline() == "one\n" and back.read() == "two\n"
        assert back.mode == "r" and back.name == str(path)
    with pytest.raises(FileNotFoundError):
        io_plugin.open(str(tmp_path / "missing"))
    with pytest.raises(ValueError):
        io_plugin.open(str(path), "q")
    with pytest.raises(ValueError):
        io_plugin.open("a\0b")


def test_signature_is_what_inspect_shows():
    assert str(inspect.signature(io_plugin.write)) == "(*values, file=None, flush=True)"


def test_argument_decoding_survives_arbitrary_arguments(monkeypatch, tmp_path):
    """Random argument shapes for every function: each call succeeds or raises an ordinary
    argument or I/O error; the stream sees only str texts."""
    import random

    stdout = recording(monkeypatch, "stdout")
    recording(monkeypatch, "stderr")
    monkeypatch.setattr(sys, "stdin", io.StringIO("line\n" * 50))
    monkeypatch.chdir(tmp_path)
    pool = [None, True, 0, -1, 2**70, 1.5, "", "r", "w", "\udc80", "a\0b", b"x", [1], {"k": 1}, object(), Unprintable()]
    keywords = ["sep", "end", "file", "flush", "prompt", "mode", "buffering", "encoding", "errors", "newline",
                "closefd", "opener", "colour"]
    rng = random.Random(18)
    for _ in range(1500):
        name = rng.choice(["print", "write", "writeln", "eprint", "input", "open"])
        args = [rng.choice(pool) for _ in range(rng.randrange(3))]
        kwargs = {rng.choice(keywords): rng.choice(pool) for _ in range(rng.randrange(3))}
        if name == "open":
            kwargs.pop("opener", None)  # an opener is called with the path; that is Python's business
            kwargs.pop("file", None)
            if args and isinstance(args[0], int):
                args[0] = "f.txt"  # an int would be one of this process's own descriptors
        if kwargs.get("file") is not None and name != "open":
            kwargs["file"] = RecordingStream()
        try:
            result = getattr(io_plugin, name)(*args, **kwargs)
        except (TypeError, ValueError, OverflowError, OSError, EOFError, LookupError):
            continue
        if name == "open":
            result.close()
    assert all(type(call[1]) is str for call in stdout.calls if call[0] == "write")
