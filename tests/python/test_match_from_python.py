"""`match` as a Python caller sees it: converted programs hand their patterns over as the engine's
pattern classes, and the exhaustiveness check's warnings come back from `Pipeline.check_warnings`
with their code, text, place and level."""

import pytest

from morvel._zolt import (
    Op,
    PatternEnum,
    PatternLiteral,
    PatternOr,
    PatternStruct,
    PatternTuple,
    PatternVar,
    PatternWildcard,
    Pipeline,
    TreeSitterParser,
)
from morvel.semantic.opcode import OpCode

RUNTIME = "Match has no wildcard branch; exhaustiveness depends on runtime values"


def cases_of(source):
    (match,) = TreeSitterParser().parse(source, 3)
    assert isinstance(match, Op) and match.ident == OpCode.OP_MATCH
    return match.args[1]


def test_converted_cases_hold_the_engine_pattern_classes():
    cases = cases_of(
        "match v {\n"
        "  1 | 2 => { a }\n"
        "  (x, *rest) if x => { b }\n"
        "  Color.Red => { c }\n"
        "  Shape.Circle{r} => { d }\n"
        "  Point{x, y} => { e }\n"
        "  _ => { f }\n"
        "}"
    )
    patterns = [case[0] for case in cases]
    assert patterns == [
        PatternOr((PatternLiteral(1), PatternLiteral(2))),
        PatternTuple((PatternVar("x"), ("*", "rest"))),
        PatternEnum("Color", "Red"),
        PatternStruct("Shape", ["r"], "Circle"),
        PatternStruct("Point", ["x", "y"], None),
        PatternWildcard(),
    ]
    assert [type(p).__name__ for p in patterns[0].patterns] == ["PatternLiteral", "PatternLiteral"]
    # Only the second case has a guard; the others carry None.
    assert [case[1] is None for case in cases] == [True, False, True, True, True, True]


def test_a_negative_number_pattern_is_the_negative_constant():
    cases = cases_of("match v {\n  -1 => { a }\n  (-2.5, x) => { b }\n  -9223372036854775808 => { c }\n}")
    assert [case[0] for case in cases] == [
        PatternLiteral(-1),
        PatternTuple((PatternLiteral(-2.5), PatternVar("x"))),
        PatternLiteral(-(2**63)),
    ]


def warnings_of(source):
    return Pipeline().check_warnings(source)


def test_warnings_carry_code_text_place_and_level():
    source = "v = f()\nmatch v {\n  1 => { 2 }\n}"
    start = source.index("match")
    assert warnings_of(source) == [("I103", RUNTIME, start, len(source), 1)]


@pytest.mark.parametrize(
    "source, messages",
    [
        ("x = 1", []),
        ("match v { 1 => { 2 }\n n => { n } }", []),
        ("match v { 1 | _ => { 2 } }", []),
        # A guarded catch-all may not run, so it covers nothing.
        ("match v { 1 => { 2 }\n n if n > 0 => { n } }", [RUNTIME]),
        ("b = True\nmatch b { True => { 1 } }", ["Non-exhaustive match on boolean; missing: False"]),
        ("b = False\nmatch b { True => { 1 }\n False => { 0 } }", []),
        # Each match is checked, the outer one first.
        ("match (match v { 1 => { 2 } }) { 3 => { 4 } }", [RUNTIME, RUNTIME]),
        # What an if branch assigns is forgotten after it.
        ("b = True\nif c { b = 1 }\nmatch b { True => { 1 }\n False => { 0 } }", []),
        ("if c { b = True }\nmatch b { True => { 1 }\n False => { 0 } }", [RUNTIME]),
        # A parameter hides the outer variable inside its function only.
        ("b = True\nf = (b) => { match b { True => { 1 } } }", [RUNTIME]),
    ],
)
def test_warnings_of_programs(source, messages):
    assert [message for _, message, _, _, _ in warnings_of(source)] == messages


def test_warnings_never_fail_a_check_and_failures_raise_as_from_check():
    pipeline = Pipeline()
    assert pipeline.check("match v { 1 => { 2 } }") is None
    with pytest.raises(SyntaxError):
        pipeline.check_warnings("match v {")
    with pytest.raises(RuntimeError, match="Unknown pragma directive"):
        pipeline.check_warnings('pragma("nonsense", 1)\nmatch v { 1 => { 2 } }')
    with pytest.raises(TypeError):
        pipeline.check_warnings(5)
