"""TreeSitterParser and TreeNode of morvel._zolt: syntax trees of source text as read-only
TreeNode objects (kinds, positions, texts, children), their dump and repr, argument errors,
class shape and registration, and trees far deeper than the native stack would allow."""

import gc
import importlib
import importlib.util
import inspect
import subprocess
import sys

import pytest

from helper_threads import run_on_thread

zolt = importlib.import_module("morvel._zolt")
TreeSitterParser = zolt.TreeSitterParser
TreeNode = zolt.TreeNode


@pytest.fixture
def parser():
    return TreeSitterParser()


def tree_of(source):
    return TreeSitterParser().parse(source, 0)


def preorder(node):
    """Every node of the subtree in pre-order, without recursion."""
    out, stack = [], [node]
    while stack:
        current = stack.pop()
        out.append(current)
        stack.extend(reversed(current.children))
    return out


def kinds(nodes):
    return [node.kind for node in nodes]


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# ---- registration and class shape ----


def test_module_lists_the_two_classes_first():
    position = zolt.__all__.index("TreeSitterParser")
    assert zolt.__all__[position:position + 2] == ["TreeSitterParser", "TreeNode"]
    assert zolt.__all__.count("TreeSitterParser") == 1 and zolt.__all__.count("TreeNode") == 1
    assert zolt.__all__[-2:] == ["OPCODES", "JIT_PURE_BUILTINS"]


def test_a_second_module_object_gets_the_same_class_objects():
    spec = importlib.util.find_spec("morvel._zolt")
    other = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(other)
    assert other is not zolt
    assert other.TreeSitterParser is TreeSitterParser and other.TreeNode is TreeNode
    assert other.__all__ == zolt.__all__


@pytest.mark.parametrize("cls, name", [(TreeSitterParser, "TreeSitterParser"), (TreeNode, "TreeNode")])
def test_type_names_and_module(cls, name):
    assert cls.__name__ == name and cls.__qualname__ == name
    assert cls.__module__ == "morvel._zolt"
    assert repr(cls) == f"<class 'morvel._zolt.{name}'>"


@pytest.mark.parametrize("cls", [TreeSitterParser, TreeNode])
def test_subclassing_is_refused(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_and_no_extra_attributes(parser):
    node = parser.parse("x", 0)
    for obj in (parser, node):
        assert not hasattr(obj, "__dict__")
        with pytest.raises(AttributeError):
            obj.extra = 1


def test_tree_node_cannot_be_created_from_python():
    with pytest.raises(TypeError):
        TreeNode()
    assert TreeNode.__doc__ == "A Python-accessible representation of a tree-sitter Node"


def test_text_signatures():
    assert str(inspect.signature(TreeSitterParser)) == "()"
    assert TreeSitterParser.parse.__text_signature__ == "($self, source, level=3)"
    assert str(inspect.signature(TreeSitterParser.parse)) == "(self, /, source, level=3)"
    assert str(inspect.signature(TreeSitterParser().parse)) == "(source, level=3)"
    assert str(inspect.signature(TreeNode.pretty)) == "(self, /)"


def test_constructor_takes_no_arguments():
    for args, kwargs in [((1,), {}), ((), {"language": "morvel"})]:
        with pytest.raises(TypeError):
            TreeSitterParser(*args, **kwargs)


# ---- argument errors ----


@pytest.mark.parametrize(
    "args, exc_type, name, message",
    [
        ((1,), TypeError, "source", "argument 'source': 'int' object is not an instance of 'str'"),
        ((b"x",), TypeError, "source", "argument 'source': 'bytes' object is not an instance of 'str'"),
        ((None, 0), TypeError, "source", "argument 'source': 'None' is not an instance of 'str'"),
        (("x", "0"), TypeError, "level", "argument 'level': 'str' object cannot be interpreted as an integer"),
        (("x", 1.0), TypeError, "level", "argument 'level': 'float' object cannot be interpreted as an integer"),
        (("x", None), TypeError, "level", "argument 'level': 'NoneType' object cannot be interpreted as an integer"),
        (("x", 2**31), OverflowError, "level", "out of range integral type conversion attempted"),
        (("x", -(2**31) - 1), OverflowError, "level", "out of range integral type conversion attempted"),
        (("x", 10**30), OverflowError, "level", "out of range integral type conversion attempted"),
    ],
)
def test_wrong_arguments_name_the_argument(parser, args, exc_type, name, message):
    error = error_of(lambda: parser.parse(*args))
    assert type(error) is exc_type
    assert str(error) == message
    assert f"while processing '{name}'" in getattr(error, "__notes__", [])


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("x", 0, 1), {}), (("x",), {"lvl": 0}), (("x",), {"source": "y"}), ((), {"level": 0})],
)
def test_wrong_argument_lists_are_type_errors(parser, args, kwargs):
    with pytest.raises(TypeError):
        parser.parse(*args, **kwargs)


def test_arguments_by_keyword(parser):
    node = parser.parse(source="x", level=0)
    assert node.kind == "source_file" and node.text == "x"


@pytest.mark.parametrize("level", [2**31 - 1, -(2**31), True])
def test_every_signed_32_bit_level_is_accepted(parser, level):
    # The syntax check comes after the arguments are read, so reaching it proves the level passed.
    with pytest.raises(SyntaxError):
        parser.parse("x = (", level)


# ---- parse results ----


def test_empty_source_gives_a_childless_root(parser):
    root = parser.parse("", 0)
    assert type(root) is TreeNode
    assert root.kind == "source_file" and root.children == [] and root.text == ""
    assert (root.start_byte, root.end_byte, root.start_row, root.start_col, root.end_row, root.end_col) == (0,) * 6
    assert root.pretty() == "(source_file)"
    assert repr(root) == "<TreeNode source_file 0..0>"


PROGRAM = 'x = "é"\nif x {\n    print(x, "😀")  # ü\n}\n'

# kind, which occurrence in pre-order, start_byte, end_byte, start_row, start_col, end_row, end_col, text
PROGRAM_NODES = [
    ("source_file", 0, 0, 45, 0, 0, 4, 0, PROGRAM),
    ("assignment", 0, 0, 8, 0, 0, 0, 8, 'x = "é"'),
    ("=", 0, 2, 3, 0, 2, 0, 3, "="),
    ("string", 0, 4, 8, 0, 4, 0, 8, '"é"'),
    ("if_expr", 0, 9, 44, 1, 0, 3, 1, 'if x {\n    print(x, "😀")  # ü\n}'),
    ("if", 0, 9, 11, 1, 0, 1, 2, "if"),
    ("block", 0, 14, 44, 1, 5, 3, 1, '{\n    print(x, "😀")  # ü\n}'),
    ("call", 0, 20, 36, 2, 4, 2, 20, 'print(x, "😀")'),
    ("identifier", 3, 26, 27, 2, 10, 2, 11, "x"),
    # Columns count bytes: the four-byte emoji moves the closing parenthesis to column 19.
    ("string", 1, 29, 35, 2, 13, 2, 19, '"😀"'),
    (")", 0, 35, 36, 2, 19, 2, 20, ")"),
    ("comment", 0, 38, 42, 2, 22, 2, 26, "# ü"),
    ("}", 0, 43, 44, 3, 0, 3, 1, "}"),
]


@pytest.mark.parametrize("kind, nth, start, end, srow, scol, erow, ecol, text", PROGRAM_NODES)
def test_positions_and_texts_of_nested_nodes(kind, nth, start, end, srow, scol, erow, ecol, text):
    matching = [node for node in preorder(tree_of(PROGRAM)) if node.kind == kind]
    node = matching[nth]
    assert (node.start_byte, node.end_byte) == (start, end)
    assert (node.start_row, node.start_col, node.end_row, node.end_col) == (srow, scol, erow, ecol)
    assert node.text == text
    assert node.text == PROGRAM.encode()[start:end].decode()


def test_attribute_types():
    node = preorder(tree_of(PROGRAM))[1]
    assert type(node.kind) is str and type(node.text) is str and type(node.children) is list
    for name in ("start_byte", "end_byte", "start_row", "start_col", "end_row", "end_col"):
        assert type(getattr(node, name)) is int


@pytest.mark.parametrize(
    "source, parent_kind, child_kinds",
    [
        # Anonymous tokens stand among the named children, in source order.
        ("x = 1", "assignment", ["lvalue", "=", "literal"]),
        ("f(1, 2)", "arguments", ["(", "args", ")"]),
        ("f(1, 2)", "args", ["literal", ",", "literal"]),
        ("if x {\n}", "if_expr", ["if", "identifier", "block"]),
        # Comments are children too.
        ("x\n# note\n", "source_file", ["statement", "comment"]),
    ],
)
def test_children_hold_named_and_anonymous_nodes(source, parent_kind, child_kinds):
    parent = next(node for node in preorder(tree_of(source)) if node.kind == parent_kind)
    assert kinds(parent.children) == child_kinds
    # Siblings tile the parent's range in order.
    starts = [child.start_byte for child in parent.children]
    assert starts == sorted(starts)
    assert parent.children[0].start_byte >= parent.start_byte
    assert parent.children[-1].end_byte <= parent.end_byte


def test_children_reads_give_new_lists_of_the_same_objects():
    root = tree_of("x = 1\ny = 2\n")
    first, second = root.children, root.children
    assert first is not second
    assert len(first) == 2 and all(a is b for a, b in zip(first, second))
    first.clear()
    assert len(root.children) == 2
    leaf = preorder(root)[-1]
    assert leaf.kind == "integer" and leaf.children == [] and leaf.children is not leaf.children


@pytest.mark.parametrize("name", ["kind", "start_byte", "end_byte", "start_row", "start_col", "end_row", "end_col", "text", "children"])
def test_attributes_are_read_only(name):
    node = tree_of("x")
    with pytest.raises(AttributeError):
        setattr(node, name, getattr(node, name))
    with pytest.raises(AttributeError):
        delattr(node, name)


@pytest.mark.parametrize(
    "source, path, expected",
    [
        ("x", [], "<TreeNode source_file 0..1>"),
        ("x", [0, 0], "<TreeNode identifier 0..1>"),
        ("ab = 10", [0, 0, 1], "<TreeNode = 3..4>"),
        ('s = "é"', [0, 0, 2, 0], "<TreeNode string 4..8>"),
    ],
)
def test_repr(source, path, expected):
    node = tree_of(source)
    for index in path:
        node = node.children[index]
    assert repr(node) == expected


# ---- pretty() ----


def test_pretty_of_a_small_program():
    assert tree_of("x = 1\nprint(x)  # hi\n").pretty() == "\n".join(
        [
            "(source_file",
            "  (statement",
            "    (assignment",
            "      (lvalue",
            "        (unpack_target",
            '          (identifier "x")',
            "        )",
            "      )",
            '      (= "=")',
            "      (literal",
            "        (number",
            '          (integer "1")',
            "        )",
            "      )",
            "    )",
            "  )",
            "  (statement",
            "    (call",
            '      (identifier "print")',
            "      (arguments",
            '        (( "(")',
            "        (args",
            '          (identifier "x")',
            "        )",
            '        () ")")',
            "      )",
            "    )",
            "  )",
            '  (comment "# hi")',
            ")",
        ]
    )


def test_pretty_starts_at_depth_zero_for_any_node():
    statement = tree_of("x").children[0]
    assert statement.pretty() == '(statement\n  (identifier "x")\n)'
    assert statement.children[0].pretty() == '(identifier "x")'


@pytest.mark.parametrize(
    "comment, shown",
    [
        ("# " + "c" * 37, True),  # 39 bytes
        ("# " + "c" * 38, False),  # 40 bytes
        ("#", True),  # 1 byte
        # The limit counts bytes, not characters: 19 characters but 40 bytes.
        ("# " + "é" * 19, False),
        ("# " + "é" * 18 + "c", True),  # 39 bytes
    ],
)
def test_pretty_shows_leaf_texts_of_1_to_39_bytes(comment, shown):
    leaf = tree_of(comment).children[0]
    assert leaf.kind == "comment" and leaf.text == comment
    assert leaf.pretty() == (f'(comment "{comment}")' if shown else "(comment)")


@pytest.mark.parametrize(
    "literal, expected",
    [
        # A text with a line feed is escaped and so stands between doubled quotes.
        ('"""a\nb"""', r'(string ""\"\"\"a\nb\"\"\""")'),
        ('"""\t\\"\r\n"""', r'(string ""\"\"\"\t\\\"\r\n\"\"\""")'),
        ('"""\x01\x1b\x7f\x85\n"""', r'(string ""\"\"\"\u{1}\u{1b}\u{7f}\u{85}\n\"\"\""")'),
        ('"""é\n😀"""', r'(string ""\"\"\"é\n😀\"\"\""")'),
        # Without a line feed the text is written as it is, control characters included.
        ('"a\tb\x01"', '(string ""a\tb\x01"")'),
        ('"a\\nb"', '(string ""a\\nb"")'),
    ],
)
def test_pretty_escapes_texts_holding_a_line_feed(literal, expected):
    string = next(node for node in preorder(tree_of("s = " + literal)) if node.kind == "string")
    assert string.text == literal
    assert string.pretty() == expected


# ---- errors and levels ----


SYNTAX_ERRORS = [
    ("x = (", "Unexpected token 'x = (' at line 1, column 1"),
    ("1 +", "Expected identifier at line 1, column 4"),
    ("f(1,, 2)", "Unexpected token ',' at line 1, column 4"),
    ("x\ny = (\n", "Unexpected token 'y = (' at line 2, column 1"),
    ("class A {}", "Unexpected token 'class A' at line 1, column 1. Did you mean 'struct'?"),
]


PRAGMA_SHAPE = 'Morvel uses `pragma("name", value)` for pragmas, e.g. `pragma("tco", False)`'
CONDITIONAL_SHAPE = "Morvel uses `if a { } elif b { } else { }` for conditionals"

# A hint never offers the word that was written: a keyword gets the shape of its construct, or
# nothing; a misspelt keyword still gets the keyword.
KEYWORD_HINTS = [
    ("pragma tco = off", "Unexpected token 'pragma' at line 1, column 1. " + PRAGMA_SHAPE),
    ('x = 1\npragma "optimize"', "Unexpected token 'pragma \"' at line 2, column 1. " + PRAGMA_SHAPE),
    ("match x { 1 => 2 }",
     "Unexpected token 'match x { 1 => 2 }' at line 1, column 1. Morvel uses `match value { pattern => { } }` for matching"),
    ("if x:\n  y", "Unexpected token 'if x:' at line 1, column 1. " + CONDITIONAL_SHAPE),
    ("elif x { 1 }", "Unexpected token 'elif x' at line 1, column 1. " + CONDITIONAL_SHAPE),
    ("while x: pass", "Unexpected token 'while x: pass' at line 1, column 1. Morvel uses `while condition { }` for loops"),
    ("try:\n  x",
     "Unexpected token 'try:' at line 1, column 1. Morvel uses `try { } except { e: KeyError => { } } finally { }` for handling errors"),
    ("True False", "Unexpected token 'True' at line 1, column 1"),
    ("whille x {}", "Unexpected token 'whille x' at line 1, column 1. Did you mean 'while'?"),
    ("elseif x { 1 }", "Unexpected token 'elseif x' at line 1, column 1. Did you mean 'elif'?"),
]


@pytest.mark.parametrize("source, message", KEYWORD_HINTS)
def test_keyword_hints_never_offer_the_word_written(parser, source, message):
    error = error_of(lambda: parser.parse(source, 0))
    assert type(error) is SyntaxError and str(error) == message
    pipeline_error = error_of(lambda: zolt.Pipeline().execute(source))
    assert str(pipeline_error) == message


@pytest.mark.parametrize("level", [0, 1, 2, 3, 7, -1])
@pytest.mark.parametrize("source, message", SYNTAX_ERRORS)
def test_syntax_errors_raise_the_report_at_every_level(parser, source, message, level):
    error = error_of(lambda: parser.parse(source, level))
    assert type(error) is SyntaxError
    assert str(error) == message and error.args == (message,)
    # The parser stays usable after a failure.
    assert parser.parse("y", 0).text == "y"


def test_syntax_error_with_the_default_level(parser):
    with pytest.raises(SyntaxError, match=r"^Unexpected token 'x = \(' at line 1, column 1$"):
        parser.parse("x = (")


def test_nd_expressions_give_node_objects_and_run():
    # `~>` with a bare function is [function, None]; `~[]` has no operands.
    (_, assignment) = zolt.TreeSitterParser().parse("x = 1\ny = ~> f", 3)
    nd_map = assignment.args[1]
    assert (type(nd_map).__name__, nd_map.ident, len(nd_map.args)) == ("Op", 28, 2)
    assert (nd_map.args[0].ident, nd_map.args[1]) == ("f", None)
    (call,) = zolt.TreeSitterParser().parse("print(~[])", 3)
    assert (call.args[1].ident, call.args[1].args) == (29, ())
    pipeline = zolt.Pipeline()
    assert pipeline.execute("~>([1, 2], (x) => { x + 1 })") == [2, 3]
    assert pipeline.execute("~~(4, (n, recur) => { if n == 0 { 0 } else { n + recur(n - 1) } })") == 10


@pytest.mark.parametrize("level", [None, 1, 2, 3, 7, -1])
def test_levels_other_than_zero_give_node_objects(parser, level):
    result = parser.parse("x") if level is None else parser.parse("x", level)
    assert type(result) is list and len(result) == 1
    (ref,) = result
    assert (type(ref).__name__, ref.ident, ref.start_byte, ref.end_byte) == ("Ref", "x", 0, 1)


# ---- lifetime and depth ----


def test_one_parser_parses_many_independent_trees(parser):
    first = parser.parse("a = 1", 0)
    second = parser.parse("bb", 0)
    assert first.text == "a = 1" and kinds(first.children[0].children) == ["assignment"]
    assert second.text == "bb" and second.children[0].children[0].kind == "identifier"


def test_trees_outlive_their_parser():
    parser = TreeSitterParser()
    root = parser.parse("x = 1", 0)
    inner = root.children[0].children[0]
    del parser, root
    gc.collect()
    assert inner.kind == "assignment" and inner.text == "x = 1"
    assert kinds(preorder(inner)) == ["assignment", "lvalue", "unpack_target", "identifier", "=", "literal", "number", "integer"]


def test_nodes_can_be_read_from_another_thread():
    root = tree_of(PROGRAM)
    seen = run_on_thread(lambda: [(n.kind, n.text) for n in preorder(root)])
    assert seen == [(n.kind, n.text) for n in preorder(root)]


def nesting_depth(root):
    """Depth of the innermost identifier below nested parentheses, and that identifier."""
    depth, node = 0, root
    while node.children:
        node = node.children[1] if len(node.children) == 3 else node.children[0]
        depth += 1
    return depth, node


@pytest.mark.parametrize("depth", [5000, 50000])
def test_deep_nesting_builds_reads_and_frees(parser, depth):
    source = "(" * depth + "x" + ")" * depth
    root = parser.parse(source, 0)
    reached, innermost = nesting_depth(root)
    assert reached == depth + 2  # source_file and statement above the parentheses
    assert innermost.kind == "identifier" and innermost.text == "x"
    assert (innermost.start_byte, innermost.end_byte, innermost.start_col) == (depth, depth + 1, depth)
    # Keep one node from the middle alive while the rest of the tree goes.
    middle = root
    for _ in range(depth // 2):
        middle = middle.children[1] if len(middle.children) == 3 else middle.children[0]
    del root, innermost
    gc.collect()
    again, leaf = nesting_depth(middle)
    assert leaf.text == "x" and again > depth // 2
    del middle, leaf
    gc.collect()


def test_very_deep_tree_is_freed_without_recursion():
    # Deep enough that a recursive teardown would overflow the native stack; run apart so that
    # a crash fails this test instead of the whole session.
    script = (
        "from morvel._zolt import TreeSitterParser\n"
        "depth = 200000\n"
        "root = TreeSitterParser().parse('(' * depth + 'x' + ')' * depth, 0)\n"
        "del root\n"
        "print('freed')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "freed\n"


DEEPEST_INDENT = 32  # levels indented by two spaces each; deeper lines name their depth


def innermost_identifier(dump):
    return next(line for line in dump.split("\n") if "identifier" in line)


def test_pretty_indents_up_to_the_deepest_level_and_then_names_the_depth():
    # Parentheses 30 and 31 deep put the identifier on level 32 (the last indented one) and 33.
    assert innermost_identifier(tree_of("(" * 30 + "x" + ")" * 30).pretty()) == " " * 64 + '(identifier "x")'
    assert innermost_identifier(tree_of("(" * 31 + "x" + ")" * 31).pretty()) == " " * 64 + '33: (identifier "x")'
    depth = 2000
    lines = tree_of("(" * depth + "x" + ")" * depth).pretty().split("\n")
    assert lines[0] == "(source_file" and lines[-1] == ")"
    assert innermost_identifier("\n".join(lines)) == " " * 64 + f'{depth + 2}: (identifier "x")'
    # Closing lines carry the depth of their node too, and no line is indented further.
    assert " " * 64 + f"{depth + 1}: )" in lines and " " * 64 + "33: )" in lines
    assert all(len(line) - len(line.lstrip(" ")) <= 64 for line in lines)


DEEP_SOURCES = {
    "negations": lambda n: "-" * n + "1",
    "parentheses": lambda n: "(" * n + "x" + ")" * n,
    "lists": lambda n: "[" * n + "]" * n,
}


@pytest.mark.parametrize("make", DEEP_SOURCES.values(), ids=DEEP_SOURCES.keys())
def test_pretty_of_a_deep_tree_stays_linear_in_its_source(parser, make):
    source = make(20000)
    dump = parser.parse(source, 0).pretty()
    # Every line is short: the capped indentation, a depth, a kind and a short text at most.
    assert max(len(line) for line in dump.split("\n")) <= 2 * DEEPEST_INDENT + 8 + 60
    assert len(dump) <= 400 * len(source)
    # Twice the nesting, twice the text (a quadratic dump would give four times).
    assert len(dump) <= 2.1 * len(parser.parse(make(10000), 0).pretty())


@pytest.mark.parametrize(
    "source, message",
    [
        ("x = 1\nenum E { A; A }", "enum 'E': duplicate variant 'A'"),
        ("union U { A; A }\ny = 2", "union 'U': duplicate variant 'A'"),
        ("x = 0x" + "f" * 20, "Invalid base-16 number: 0x" + "f" * 20 + " (number too large to fit in target type)"),
    ],
)
@pytest.mark.parametrize("level", [1, 3, 7])
def test_a_statement_that_does_not_convert_is_a_value_error(parser, source, message, level):
    error = error_of(lambda: parser.parse(source, level))
    assert type(error) is ValueError and str(error) == message
    # Only the syntax tree is asked for at level 0, and the parser stays usable.
    assert parser.parse(source, 0).kind == "source_file"
    assert parser.parse("y", level) == [zolt.Ref("y")]
