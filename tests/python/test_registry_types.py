"""User types and match on the tree-walking executor: struct definitions with inheritance,
traits and the abstract check, init and super, enums and unions, and the pattern matcher."""

import re

import pytest

from morvel._zolt import Op, PatternEnum, PatternStruct, PatternTuple, PatternVar, PatternWildcard, Registry
from morvel.context import Context
from morvel.exc import MorvelRuntimeError
from morvel.semantic.opcode import OpCode as O
from morvel.tree_runner import TreeProgram


def run(source):
    program = TreeProgram(source)
    program.run()
    return program


def value_of(source, name):
    return run(source).context.globals[name]


@pytest.fixture
def reg():
    registry = Registry(Context())
    return registry


# ---- structs ----

def test_struct_definitions_bind_types(reg):
    assert reg.exec_stmt(Op(O.OP_STRUCT, ("Empty", ()))) is None
    empty = reg.ctx.globals["Empty"]
    assert repr(empty()).startswith("Empty")
    method = ("hello", Op(O.OP_LAMBDA, (("self",), "hi")), False)
    reg.internals[O.OP_LAMBDA] = reg._lambda
    reg.exec_stmt(Op(O.OP_STRUCT, ("WithMethods", (), [method])))  # three arguments: a methods list
    assert reg.ctx.globals["WithMethods"]().hello() == "hi"
    reg.exec_stmt(Op(O.OP_STRUCT, ("Base", (("a", True, 1),))))
    reg.exec_stmt(Op(O.OP_STRUCT, ("Child", (("b", False, None),), [], ["Base", 5])))
    child = reg.ctx.globals["Child"](b=2)
    assert (child.a, child.b) == (1, 2)


@pytest.mark.parametrize("source, message", [
    ("struct A { x }\nstruct B extends(A) { x }", "Struct 'B' redefines inherited field 'x'"),
    ("trait T { @abstract zeta(self)\n @abstract alpha(self) }\nstruct S implements(T) { }",
     "struct 'S' must implement abstract method(s): 'alpha', 'zeta'"),
    ("struct S extends(Missing) { }", "Unknown base struct 'Missing'"),
    ("trait L extends(R) { }\ntrait R extends(L) { }\nstruct S implements(L) { }",
     "Cycle detected in trait hierarchy involving 'L'"),
    ("trait A { m(self) => { 1 } }\ntrait B { m(self) => { 2 } }\nstruct S implements(A, B) { }",
     "Method 'm' has conflicting definitions from traits 'A' and 'B'"),
    ("trait A extends(Nowhere) { }\nstruct S implements(A) { }", "Trait 'Nowhere' not found"),
])
def test_definition_errors(source, message):
    with pytest.raises(RuntimeError, match=re.escape(message)):
        run(source)


def test_inheritance_order_and_traits():
    program = run("""
struct Root { r = 1
  who(self) => { "root" }
  only_root(self) => { "r" } }
struct Mid extends(Root) { m = 2
  who(self) => { "mid" } }
struct Leaf extends(Mid) { l = 3 }
trait Named { name(self) => { "named" } }
trait Loud extends(Named) { name(self) => { "LOUD" } }
struct Both implements(Named, Loud) { }
struct Own implements(Loud) { name(self) => { "own" } }
struct Err extends(ValueError) { message }
leaf = Leaf()
""")
    g = program.context.globals
    leaf = g["leaf"]
    assert (leaf.r, leaf.m, leaf.l, leaf.who(), leaf.only_root()) == (1, 2, 3, "mid", "r")
    assert g["Both"]().name() == "LOUD" and g["Own"]().name() == "own"
    assert run("struct Err extends(ValueError) { message }\nx = 1").context.globals["Err"] is not None


def test_abstract_structs_are_defined_but_not_instantiated():
    program = run("trait T { @abstract area(self) }\nstruct Shape implements(T) { @abstract kind(self) }")
    with pytest.raises(Exception):
        program.context.globals["Shape"]()


def test_init_and_super():
    out = run("""
log = []
struct Parent { v = 0
  init(self) => { log.append("parent init") }
  describe(self) => { "parent" } }
struct Child extends(Parent) {
  init(self) => { log.append("child init " + super.describe()) } }
c = Child()
struct Plain { init(self) => { log.append("plain") } }
p = Plain()
""").context
    assert out.globals["log"] == ["child init parent", "plain"]
    assert getattr(out, "_pending_super", None) is None


def test_enums_and_unions():
    g = run("""
enum Color { Red; Green }
union Shape { Circle(radius); Square(side: int); Empty }
c = Shape.Circle(radius=2)
""").context.globals
    assert str(g["Color"].Red) == "Color.Red"
    assert g["c"].radius == 2 and str(g["Shape"].Empty) == "Shape.Empty"
    reg = Registry(Context())
    with pytest.raises(ValueError, match="union 'U': duplicate variant 'A'"):
        reg.exec_stmt(Op(O.UNION_DEF, ("U", (), [("A", []), ("A", [])])))
    with pytest.raises(TypeError, match="enum: expected"):
        reg.exec_stmt(Op(O.ENUM_DEF, ("E",)))
    with pytest.raises(TypeError):
        reg.exec_stmt(Op(O.ENUM_DEF, ("E", ["A"])))  # a list is not a tuple of variants
    with pytest.raises(TypeError, match="union: variant must be"):
        reg.exec_stmt(Op(O.UNION_DEF, ("U", (), [("A",)])))


# ---- match ----

@pytest.mark.parametrize("pattern, value, bound", [
    (PatternWildcard(), 5, {}),
    (PatternVar("x"), 5, {"x": 5}),
    (PatternTuple([PatternVar("a"), PatternVar("b")]), "xy", {"a": "x", "b": "y"}),
    (PatternTuple([PatternVar("a"), PatternVar("b")]), 7, None),
    (PatternTuple([PatternVar("a"), ("*", "rest"), PatternVar("b")]), [1, 2, 3, 4], {"a": 1, "b": 4, "rest": [2, 3]}),
    (PatternTuple([PatternVar("a"), ("*", "rest"), PatternVar("b")]), [1, 2], {"a": 1, "b": 2, "rest": []}),
    (PatternTuple([PatternVar("a"), ("*", "rest"), PatternVar("b")]), [1], None),
    (PatternTuple([("*", "x"), ("*", "y")]), [1, 2], None),
    (PatternTuple([PatternVar("x"), PatternVar("x")]), [1, 2], {"x": 2}),
])
def test_match_pattern(reg, pattern, value, bound):
    assert reg._match_pattern(pattern, value) == bound


def test_tuple_bindings_come_before_the_star(reg):
    got = reg._match_pattern(PatternTuple([PatternVar("a"), ("*", "rest"), PatternVar("b")]), [1, 2, 3])
    assert list(got) == ["a", "b", "rest"]


def test_struct_and_enum_patterns(reg):
    class Point:
        def __init__(self):
            self.x = 1
    assert reg._match_pattern(PatternStruct("Point", ["x"]), Point()) == {"x": 1}
    assert reg._match_pattern(PatternStruct("Point", ["missing"]), Point()) is None
    assert reg._match_pattern(PatternEnum("Unbound", "A"), 1) is None
    reg.ctx.globals["E"] = type("E", (), {"A": 1})
    assert reg._match_pattern(PatternEnum("E", "A"), 1) == {}
    with pytest.raises(AttributeError):
        reg._match_pattern(PatternEnum("E", "B"), 1)
    with pytest.raises(RuntimeError, match="Unknown pattern type: int"):
        reg._match_pattern(3, 1)


def test_match_statements():
    program = run("""
r = match 5 { y if y > 9 => { "big" } x => { x * 2 } }
label = match [1, 2, 3] { (first, *more) => { more } }
""")
    g = program.context.globals
    assert g["r"] == 10 and g["label"] == [2, 3]
    bound = program.context.locals.items()
    assert bound["x"] == 5 and "y" not in bound
    with pytest.raises(MorvelRuntimeError, match="No matching pattern"):
        run("match 3 { 1 => { 1 } }")
