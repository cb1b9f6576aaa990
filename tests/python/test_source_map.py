"""SourceMap of morvel._zolt: offsets to lines and columns and back, line texts, excerpts with a
numbered gutter and a marker, the readable attributes, the escaped repr, argument errors and
the class's documentation texts."""

import importlib
import inspect

import pytest

zolt = importlib.import_module("morvel._zolt")
SourceMap = zolt.SourceMap

THREE_LINES = b"x = 1\ny = x +\nz = 3"


def nine_lines():
    return b"\n".join(b"line%d" % n for n in range(1, 10))


# ---- class shape and texts ----


def test_class_is_registered_between_tree_node_and_context_base():
    names = list(zolt.__all__)
    assert names.index("TreeNode") < names.index("SourceMap") < names.index("ContextBase")
    assert names.count("SourceMap") == 1
    assert SourceMap.__module__ == "morvel._zolt"
    assert SourceMap.__qualname__ == "SourceMap"


def test_text_signatures_and_docs():
    assert SourceMap.__text_signature__ == '(source, filename="<input>")'
    expected = {
        "byte_to_line_col": ("($self, byte_offset)", "Convert byte offset to (line, column) - 1-indexed."),
        "line_to_offset": ("($self, line)", "Convert a 1-indexed line number to byte offset."),
        "get_line": ("($self, line_num)", "Get a single line by 1-indexed line number."),
        "get_snippet": ("($self, start_byte, end_byte, context_lines=0)", "Extract code snippet with pointer."),
        "line_count": ("($self)", "Total number of lines."),
    }
    for name, (signature, doc) in expected.items():
        method = getattr(SourceMap, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ == doc, name
    assert str(inspect.signature(SourceMap.get_snippet)) == "(self, /, start_byte, end_byte, context_lines=0)"


def test_no_setters_and_no_subclassing():
    source_map = SourceMap(b"a")
    for name in ("source", "filename"):
        with pytest.raises(AttributeError):
            setattr(source_map, name, b"b" if name == "source" else "b")
    with pytest.raises(TypeError):
        type("Sub", (SourceMap,), {})


# ---- construction ----


@pytest.mark.parametrize(
    "source, expected",
    [
        (b"abc", b"abc"),
        (bytearray(b"a\nb"), b"a\nb"),
        ([104, 105, 0, 255], b"hi\x00\xff"),
        ((10,), b"\n"),
        (memoryview(b"xy"), b"xy"),
        (b"", b""),
    ],
)
def test_source_accepts_byte_sequences_and_copies_them(source, expected):
    source_map = SourceMap(source)
    assert source_map.source == expected
    assert type(source_map.source) is bytes
    assert source_map.filename == "<input>"


def test_source_is_a_copy():
    data = bytearray(b"abc")
    source_map = SourceMap(data)
    data[0] = ord("z")
    assert source_map.source == b"abc"


def test_filename_given_by_position_and_keyword():
    assert SourceMap(b"", "demo.mrv").filename == "demo.mrv"
    assert SourceMap(source=b"", filename="k.mrv").filename == "k.mrv"


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        (("text",), {}, TypeError),
        ((None,), {}, TypeError),
        ((5,), {}, TypeError),
        (([1, "a"],), {}, TypeError),
        (([256],), {}, OverflowError),
        (([-1],), {}, OverflowError),
        ((b"", None), {}, TypeError),
        ((b"", b"name"), {}, TypeError),
        ((b"", 3), {}, TypeError),
        ((), {}, TypeError),
        ((b"",), {"other": 1}, TypeError),
    ],
)
def test_constructor_argument_errors(args, kwargs, error):
    with pytest.raises(error):
        SourceMap(*args, **kwargs)


def test_str_source_error_names_the_argument():
    with pytest.raises(TypeError) as info:
        SourceMap("x = 1")
    assert "source" in str(info.value)
    with pytest.raises(TypeError) as info:
        SourceMap(b"", None)
    assert "filename" in str(info.value)


# ---- positions ----


@pytest.mark.parametrize(
    "source, offset, expected",
    [
        (b"", 0, (1, 1)),
        (b"a\n", 1, (1, 2)),
        (b"a\n", 2, (2, 1)),
        (b"a\r\nb", 3, (2, 1)),
        (b"a\r\nb", 1, (1, 2)),
        (b"ab", 100, (1, 101)),
        (THREE_LINES, 0, (1, 1)),
        (THREE_LINES, 6, (2, 1)),
        (THREE_LINES, 10, (2, 5)),
        (THREE_LINES, 13, (2, 8)),
        (THREE_LINES, 14, (3, 1)),
        (THREE_LINES, 19, (3, 6)),
        (b"a\rb", 2, (1, 3)),
        ("é\nx".encode(), 3, (2, 1)),
    ],
)
def test_byte_to_line_col(source, offset, expected):
    assert SourceMap(source).byte_to_line_col(offset) == expected


@pytest.mark.parametrize(
    "source, count",
    [(b"", 1), (b"a", 1), (b"a\n", 2), (b"\n\n", 3), (b"a\rb", 1), (THREE_LINES, 3)],
)
def test_line_count(source, count):
    assert SourceMap(source).line_count() == count


def test_line_to_offset_in_and_out_of_range():
    source_map = SourceMap(THREE_LINES)
    assert [source_map.line_to_offset(n) for n in range(5)] == [None, 0, 6, 14, None]
    assert SourceMap(b"").line_to_offset(1) == 0
    assert SourceMap(b"").line_to_offset(2) is None


def test_get_line_in_and_out_of_range():
    source_map = SourceMap(THREE_LINES)
    assert [source_map.get_line(n) for n in range(5)] == ["", "x = 1", "y = x +", "z = 3", ""]
    assert SourceMap(b"").get_line(1) == ""
    assert SourceMap(b"a\n").get_line(2) == ""
    assert SourceMap(b"a\r\nb").get_line(1) == "a\r"
    assert SourceMap(b"ok\xff\xfez\nnext").get_line(1) == "ok\ufffd\ufffdz"
    assert SourceMap("héllo".encode()).get_line(1) == "héllo"


def test_keyword_arguments_by_their_names():
    source_map = SourceMap(THREE_LINES)
    assert source_map.byte_to_line_col(byte_offset=6) == (2, 1)
    assert source_map.line_to_offset(line=3) == 14
    assert source_map.get_line(line_num=2) == "y = x +"
    assert source_map.get_snippet(start_byte=0, end_byte=1, context_lines=0) == "  1 | x = 1\n    | ^"


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda m: m.byte_to_line_col(-1), "byte_offset"),
        (lambda m: m.line_to_offset(-1), "line"),
        (lambda m: m.get_line(-5), "line_num"),
        (lambda m: m.get_snippet(-1, 0), "start_byte"),
        (lambda m: m.get_snippet(0, -1), "end_byte"),
        (lambda m: m.get_snippet(0, 1, -1), "context_lines"),
        (lambda m: m.byte_to_line_col(2**64), "byte_offset"),
    ],
)
def test_negative_or_too_large_integers_raise_overflow_error(call, name):
    with pytest.raises(OverflowError) as info:
        call(SourceMap(THREE_LINES))
    assert "out of range integral type conversion attempted" in str(info.value)
    assert any(name in note for note in getattr(info.value, "__notes__", [])) or name in str(info.value)


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda m: m.byte_to_line_col("1"), "byte_offset"),
        (lambda m: m.line_to_offset(1.0), "line"),
        (lambda m: m.get_line(None), "line_num"),
        (lambda m: m.get_snippet(0, "1"), "end_byte"),
        (lambda m: m.get_snippet(0, 1, None), "context_lines"),
    ],
)
def test_non_integers_raise_type_error_naming_the_argument(call, name):
    with pytest.raises(TypeError) as info:
        call(SourceMap(THREE_LINES))
    assert f"'{name}'" in str(info.value)


def test_missing_arguments_are_type_errors():
    source_map = SourceMap(b"a")
    with pytest.raises(TypeError):
        source_map.get_snippet(0)
    with pytest.raises(TypeError):
        source_map.byte_to_line_col()
    with pytest.raises(TypeError):
        source_map.line_count(1)


# ---- snippets ----


def gutter(width, number, text):
    return "  " + str(number).rjust(width) + " | " + text


def marker(width, text):
    return "  " + " " * width + " | " + text


def test_worked_example():
    assert SourceMap(THREE_LINES).get_snippet(10, 13, 1) == "\n".join(
        ["  1 | x = 1", "  2 | y = x +", "    |     ^~~", "  3 | z = 3"]
    )


@pytest.mark.parametrize("end", [4, 3, 0])
def test_empty_or_reversed_range_marks_one_caret(end):
    assert SourceMap(b"abcdef").get_snippet(4, end) == "  1 | abcdef\n    |     ^"


def test_range_of_three_bytes_shows_caret_and_two_tildes():
    assert SourceMap(b"abcdef").get_snippet(1, 4) == "  1 | abcdef\n    |  ^~~"


def test_multi_line_range_marks_to_one_past_the_start_line():
    source = b"one\ntwo two\nthree\nfour\nfive"
    source_map = SourceMap(source)
    # From the middle of line 2 (offset 8, column 5) into line 4.
    assert source_map.get_snippet(8, 20, 0) == "  2 | two two\n    |     ^~~~"
    assert source_map.get_snippet(8, 20, 1) == "\n".join(
        ["  1 | one", "  2 | two two", "    |     ^~~~", "  3 | three"]
    )
    assert source_map.get_snippet(8, 20, 2) == "\n".join(
        ["  1 | one", "  2 | two two", "    |     ^~~~", "  3 | three", "  4 | four"]
    )


def test_gutter_width_counts_the_context_past_the_last_line():
    assert SourceMap(nine_lines()).get_snippet(8 * 6, 8 * 6 + 1, 1) == "\n".join(
        [gutter(2, 8, "line8"), gutter(2, 9, "line9"), marker(2, "^")]
    )


def test_context_larger_than_the_line_number_starts_at_line_one():
    assert SourceMap(THREE_LINES).get_snippet(14, 15, 50) == "\n".join(
        [gutter(2, 1, "x = 1"), gutter(2, 2, "y = x +"), gutter(2, 3, "z = 3"), marker(2, "^")]
    )


def test_snippet_past_the_end_lands_on_the_last_line():
    assert SourceMap(b"ab").get_snippet(4, 5) == "  1 | ab\n    |     ^"


def test_snippet_far_past_the_end_stays_bounded():
    text = SourceMap(b"ab").get_snippet(10**15, 10**15 + 10**12)
    assert text.startswith("  1 | ab\n")
    assert len(text) < 10_000


def test_snippet_of_a_line_feed_and_of_invalid_utf8():
    assert SourceMap(b"ab\ncd").get_snippet(2, 3) == "  1 | ab\n    |   ^"
    assert SourceMap(b"\xffa").get_snippet(1, 2) == "  1 | \ufffda\n    |  ^"


# ---- repr ----


@pytest.mark.parametrize(
    "filename, shown",
    [
        ("demo.mrv", '"demo.mrv"'),
        ('a"b', '"a\\"b"'),
        ("a\\b", '"a\\\\b"'),
        ("t\tr\rn\nz\0", '"t\\tr\\rn\\nz\\0"'),
        ("\x07\x7f\x85", '"\\u{7}\\u{7f}\\u{85}"'),
        ("\u200b\u2028", '"\\u{200b}\\u{2028}"'),
        ("héllo ✓", '"héllo ✓"'),
        ("", '""'),
    ],
)
def test_repr_escapes_the_filename(filename, shown):
    assert repr(SourceMap(b"x" * 42, filename)) == f"SourceMap({shown}, 42 bytes)"


def test_repr_default_name_and_empty_source():
    assert repr(SourceMap(b"")) == 'SourceMap("<input>", 0 bytes)'


def test_queries_after_queries_agree():
    # The line index is built once on first use and reused; every query order must agree.
    source_map = SourceMap(THREE_LINES)
    first = [source_map.get_line(2), source_map.byte_to_line_col(14), source_map.line_count()]
    second = [source_map.get_line(2), source_map.byte_to_line_col(14), source_map.line_count()]
    assert first == second == ["y = x +", (3, 1), 3]
