"""CodeObject from Python: construction (and the verification every code object from Python
passes before it may run), the read-only fields, is_pure, repr, pickling and disassemble."""

import pickle

import pytest

from morvel import _zolt
from morvel._zolt import CodeObject, Compiler, Pipeline

from code_carrier import run_carried as run

OP = {
    "Add": 1, "Neg": 7, "GetAttr": 22, "Nop": 30, "LoadConst": 39, "LoadLocal": 40, "StoreLocal": 41,
    "LoadScope": 42, "StoreScope": 43, "LoadGlobal": 44, "PopTop": 45, "Jump": 48, "JumpIfFalse": 49,
    "ForRangeInt": 57, "Call": 59, "CallMethod": 61, "Return": 63, "MakeFunction": 64, "BuildList": 65,
    "PushBlock": 72, "MatchPatternVM": 77, "Halt": 86,
}


def code(bytecode=((39, 0), (86, 0)), constants=(1,), names=(), nlocals=0, varnames=(), slotmap=None,
         nargs=0, defaults=(), name="m", freevars=(), vararg_idx=-1, patterns=None):
    return CodeObject(bytecode, constants, names, nlocals, varnames, {} if slotmap is None else slotmap,
                      nargs, defaults, name, freevars, vararg_idx, patterns)


def fields(made):
    """Everything a pickle keeps, nested code objects compared by their own fields."""
    def plain(value):
        if isinstance(value, CodeObject):
            return ("code", fields(value))
        if isinstance(value, tuple):
            return tuple(plain(item) for item in value)
        return value
    return (made.bytecode, plain(made.constants), made.names, made.nlocals, made.varnames, made.slotmap,
            made.nargs, plain(made.defaults), made.name, made.freevars, made.vararg_idx, made.__reduce__()[1][11])


def compiled(source):
    pipeline = Pipeline()
    pipeline.prepare(source)
    return Compiler().compile(pipeline.prepared_ir_to_op())


# ---- the class ----

def test_class_texts_and_place():
    assert _zolt.CodeObject is CodeObject
    assert CodeObject.__module__ == "morvel._zolt"
    assert CodeObject.__text_signature__ == (
        "(bytecode, constants, names, nlocals, varnames, slotmap, nargs, defaults, name, freevars, vararg_idx, "
        "patterns=None)")
    assert CodeObject.__doc__ == "Python-exposed wrapper for CodeObject."
    assert CodeObject.disassemble.__doc__ == "Print bytecode disassembly to stdout."
    order = _zolt.__all__
    assert order.index("Registry") + 1 == order.index("Compiler")
    assert order.index("Compiler") + 1 == order.index("CodeObject")
    assert order.index("CodeObject") + 1 == order.index("TreeSitterParser")
    with pytest.raises(TypeError):
        type("Sub", (CodeObject,), {})


@pytest.mark.parametrize("attribute, doc", [
    ("bytecode", "Bytecode as tuple of (opcode, arg) pairs."),
    ("constants", "Constant pool as tuple."),
    ("names", "Variable names tuple."),
    ("nlocals", "Number of local variable slots."),
    ("varnames", "Local variable names tuple."),
    ("slotmap", "Map from variable name to slot index."),
    ("nargs", "Number of parameters."),
    ("defaults", "Default parameter values tuple."),
    ("name", "Function name."),
    ("freevars", "Free variables (closure captures)."),
    ("vararg_idx", "Index of *args parameter (-1 if none)."),
    ("complexity", "Complexity estimate (instruction count)."),
    ("line_table", "Source position table (start_byte per instruction)."),
    ("is_pure", "Function marked as pure (no side effects)."),
])
def test_attribute_docstrings(attribute, doc):
    assert getattr(CodeObject, attribute).__doc__ == doc


# ---- construction ----

def test_a_two_instruction_code_object():
    made = code()
    assert made.bytecode == ((39, 0), (86, 0))
    assert made.complexity == 2
    assert made.line_table == ()
    assert made.constants == (1,)
    assert (made.names, made.varnames, made.defaults, made.freevars) == ((), (), (), ())
    assert (made.nlocals, made.nargs, made.name, made.vararg_idx, made.slotmap) == (0, 0, "m", -1, {})
    assert made.is_pure is False
    assert repr(made) == "<CppCodeObject m nlocals=0 nargs=0>"


def test_all_parameters_by_keyword_and_the_fields_they_become():
    made = CodeObject(bytecode=((40, 0), (40, 1), (1, 0), (63, 0)), constants=(), names=("g",), nlocals=3,
                      varnames=("a", "b", "c"), slotmap={"a": 0, "b": 1, "c": 2}, nargs=2, defaults=(10,),
                      name="add", freevars=("z",), vararg_idx=-1, patterns=[{"t": "v", "s": 2}])
    assert made.slotmap == {"a": 0, "b": 1, "c": 2}
    assert (made.nlocals, made.nargs, made.defaults, made.freevars, made.names) == (3, 2, (10,), ("z",), ("g",))
    assert made.__reduce__()[1][11] == [{"t": "v", "s": 2}]
    assert repr(made) == "<CppCodeObject add nlocals=3 nargs=2>"
    assert run(made, 2, 3) == 5
    assert run(made, 7) == 17


def test_each_read_builds_a_new_object():
    made = code(names=("x",), varnames=("a",), nlocals=1, slotmap={"a": 0})
    for attribute in ("bytecode", "constants", "names", "varnames", "slotmap", "defaults", "freevars", "line_table"):
        first, second = getattr(made, attribute), getattr(made, attribute)
        assert first == second
        if attribute == "slotmap":
            first["b"] = 1
            assert made.slotmap == {"a": 0}


@pytest.mark.parametrize("op", [0, 100, 255])
def test_an_opcode_outside_1_to_99_is_refused(op):
    with pytest.raises(ValueError, match=rf"^Invalid opcode: {op}$"):
        code(bytecode=((39, 0), (op, 0)))


@pytest.mark.parametrize("bytecode, error", [
    (((256, 0),), OverflowError),
    (((-1, 0),), OverflowError),
    (((30, 2 ** 32),), OverflowError),
    (((30, -1),), OverflowError),
    (([30, 0],), TypeError),
    ((30,), TypeError),
    ((("a", 0),), TypeError),
    (((30, 1.5),), TypeError),
    ([(30, 0)], TypeError),
])
def test_bytecode_items_of_the_wrong_kind_fail_in_the_conversion(bytecode, error):
    with pytest.raises(error):
        code(bytecode=bytecode)


def test_a_short_bytecode_item_names_its_place():
    with pytest.raises(ValueError, match=r"^bytecode\[1\]: expected tuple of length >= 2, got length 1$"):
        code(bytecode=((30, 0), (30,)))


def test_items_beyond_the_second_are_ignored():
    assert code(bytecode=((30, 0, "x"), (86, 0))).bytecode == ((30, 0), (86, 0))


@pytest.mark.parametrize("argument, value, error", [
    ("nlocals", -1, OverflowError),
    ("nlocals", "3", TypeError),
    ("nargs", -1, OverflowError),
    ("nargs", None, TypeError),
    ("name", 5, TypeError),
    ("vararg_idx", 2 ** 31, OverflowError),
    ("vararg_idx", "x", TypeError),
    ("slotmap", [], TypeError),
    ("slotmap", {"a": -1}, OverflowError),
    ("slotmap", {"a": "0"}, TypeError),
    ("slotmap", {1: 0}, TypeError),
    ("names", ("a", 1), TypeError),
    ("names", ["a"], TypeError),
    ("varnames", (None,), TypeError),
    ("freevars", (b"x",), TypeError),
    ("constants", [1], TypeError),
    ("defaults", None, TypeError),
    ("patterns", {}, TypeError),
])
def test_parameters_of_the_wrong_kind_name_the_argument(argument, value, error):
    arguments = dict(bytecode=((39, 0), (86, 0)), constants=(1,), names=(), nlocals=2, varnames=(), slotmap={},
                     nargs=0, defaults=(), name="m", freevars=(), vararg_idx=-1)
    arguments[argument] = value
    with pytest.raises(error) as raised:
        CodeObject(**arguments)
    if error is TypeError:
        assert f"'{argument}'" in str(raised.value)


def test_missing_and_surplus_arguments():
    with pytest.raises(TypeError):
        CodeObject(((86, 0),), (), (), 0, (), {}, 0, (), "m", ())
    with pytest.raises(TypeError):
        CodeObject(((86, 0),), (), (), 0, (), {}, 0, (), "m", (), -1, None, 1)


def test_constants_and_defaults_keep_any_python_object():
    marker = object()
    made = code(constants=(marker, "s", 2 ** 80, 1.5, None, (1, 2)), defaults=(marker, 3j))
    assert made.constants[0] is marker
    assert made.constants[1:] == ("s", 2 ** 80, 1.5, None, (1, 2))
    assert made.defaults[0] is marker and made.defaults[1] == 3j


@pytest.mark.parametrize("patterns, error, text", [
    ([{"t": "q"}], ValueError, "Unknown pattern tag: q"),
    ([{"s": 0}], KeyError, "t"),
    ([{"t": "v"}], KeyError, "s"),
    ([{"t": "v", "s": -1}], OverflowError, None),
    ([5], TypeError, None),
])
def test_bad_pattern_dicts(patterns, error, text):
    with pytest.raises(error) as raised:
        code(nlocals=1, patterns=patterns)
    if text is not None:
        assert text in str(raised.value)


# Fields that would let the VM read or write outside a table: each is refused before the code
# can run, with the verifier's account of what is wrong.
HOSTILE = [
    ("nargs beyond nlocals", dict(nlocals=1, nargs=2), "nargs 2 exceeds nlocals 1"),
    ("vararg_idx below -1", dict(nlocals=2, nargs=2, vararg_idx=-2), "vararg_idx -2 out of range"),
    ("vararg_idx not a parameter", dict(nlocals=3, nargs=2, vararg_idx=2), "vararg_idx 2 out of range (nargs=2)"),
    ("slot map beyond nlocals", dict(nlocals=1, slotmap={"a": 0, "b": 1}),
     "slotmap entry 'b' has slot 1 out of range (nlocals=1)"),
    ("more names than slots", dict(nlocals=1, varnames=("a", "b")), "2 local names for 1 local slots"),
    ("too many locals", dict(nlocals=2 ** 40), "nlocals 1099511627776 exceeds the limit"),
    ("constant index", dict(bytecode=((39, 1), (86, 0))), "instruction 0 (LoadConst): constant index 1 out of range"),
    ("local slot", dict(bytecode=((40, 0), (86, 0))), "instruction 0 (LoadLocal): local slot 0 out of range"),
    ("store slot", dict(nlocals=1, bytecode=((39, 0), (41, 1), (86, 0))), "(StoreLocal): local slot 1"),
    ("name index", dict(bytecode=((42, 0), (86, 0))), "(LoadScope): name index 0 out of range (names len=0)"),
    ("global name", dict(names=("a",), bytecode=((44, 1), (86, 0))), "(LoadGlobal): name index 1"),
    ("attribute name", dict(bytecode=((39, 0), (22, 3), (86, 0))), "(GetAttr): name index 3"),
    ("jump target", dict(bytecode=((48, 3), (86, 0))), "(Jump): jump target 3 beyond the end of the code"),
    ("conditional target", dict(bytecode=((39, 0), (49, 2 ** 32 - 1), (86, 0))), "(JumpIfFalse): jump target"),
    ("operand count", dict(bytecode=((39, 0), (65, 5), (86, 0))), "(BuildList): takes 5 stack values"),
    ("huge operand count", dict(bytecode=((66, 2 ** 32 - 1), (86, 0))), "(BuildTuple): takes 4294967295"),
    ("call count", dict(bytecode=((39, 0), (59, 9), (86, 0))), "(Call): takes 9 stack values"),
    ("pattern index", dict(bytecode=((39, 0), (77, 0), (86, 0))), "(MatchPatternVM): pattern index 0 out of range"),
    ("pattern slot", dict(nlocals=1, patterns=[{"t": "v", "s": 1}]), "pattern 0: capture slot 1 out of range"),
    ("nested pattern slot", dict(nlocals=1, patterns=[{"t": "tp", "e": [{"k": "p", "p": {"t": "v", "s": 4}}]}]),
     "pattern 0: capture slot 4"),
    ("star slot", dict(nlocals=1, patterns=[{"t": "tp", "e": [{"k": "s", "s": 3}]}]), "capture slot 3"),
    ("block start", dict(nlocals=1, bytecode=((72, 5), (86, 0))), "(PushBlock): block start slot 5 out of range"),
    ("stack depth", dict(bytecode=((39, 0), (81, 2 ** 31), (63, 0))),
     "the operand stack may grow to 2147483648 values, beyond the limit of 1048576"),
    ("range loop slots", dict(nlocals=1, bytecode=((57, (3 << 15) | 1), (86, 0))), "(ForRangeInt): local slot"),
]


@pytest.mark.parametrize("case, changes, text", HOSTILE, ids=[row[0] for row in HOSTILE])
def test_hostile_fields_are_refused_before_the_code_can_run(case, changes, text):
    with pytest.raises(ValueError, match="^invalid code object: ") as raised:
        code(**changes)
    assert text in str(raised.value)


def test_a_jump_to_the_end_is_allowed_and_ends_the_frame():
    made = code(bytecode=((39, 0), (48, 3), (7, 0)), constants=(4,))
    assert run(made) == 4


# ---- is_pure ----

def test_is_pure_is_set_on_a_code_object_nothing_else_holds():
    made = code()
    made.is_pure = True
    assert made.is_pure is True
    made.is_pure = False
    assert made.is_pure is False
    with pytest.raises(TypeError, match="'value'"):
        made.is_pure = 1
    with pytest.raises((TypeError, AttributeError)):
        del made.is_pure


def test_is_pure_leaves_a_shared_code_object_unchanged():
    pipeline = Pipeline()
    pipeline.execute("f = (a) => { a }")
    shared = pipeline.get_global("f").vm_code
    assert isinstance(shared, CodeObject)
    shared.is_pure = True
    assert shared.is_pure is False


# ---- compiled code as Python sees it ----

def test_compiled_code_has_one_position_per_instruction_and_nested_code_objects():
    made = compiled("f = (a, b = 2) => { a + b }\nf(1)")
    assert made.complexity == len(made.bytecode) == len(made.line_table)
    (inner,) = [c for c in made.constants if isinstance(c, CodeObject)]
    assert (inner.name, inner.nargs, inner.varnames[:2], inner.defaults) == ("f", 2, ("a", "b"), (2,))
    assert repr(inner).startswith("<CppCodeObject f nlocals=")


# ---- pickling ----

def test_reduce_gives_the_class_and_the_twelve_constructor_arguments():
    made = code(names=("n",), nlocals=2, varnames=("a", "b"), slotmap={"a": 0}, nargs=1, defaults=(5,),
                freevars=("z",), patterns=[{"t": "w"}])
    cls, arguments = made.__reduce__()
    assert cls is CodeObject
    assert arguments == (((39, 0), (86, 0)), (1,), ("n",), 2, ("a", "b"), {"a": 0}, 1, (5,), "m", ("z",), -1,
                         [{"t": "w"}])


PICKLED_PROGRAMS = [
    "x = 1\nx + 2",
    "f = (a, b = 2) => { a + b }\nf(1)",
    "g = (n) => { if n < 1 { 0 } else { n + g(n - 1) } }\ng(4)",
    "p = tuple(1, 2)\nr = match p {\n (a, b) => { a + b }\n _ => { 0 }\n}\nr",
    "s = 0\nfor i in range(5) { s = s + i }\ns",
    "k = (first, *rest) => { tuple(first, rest) }\nk(1, 2, 3)",
    "outer = (a) => { inner = (b) => { a + b }\ninner(1) }\nouter(2)",
    'try { 1 / 0 } except { e: ZeroDivisionError => { "caught" } }',
]


@pytest.mark.parametrize("source", PICKLED_PROGRAMS)
def test_a_pickle_round_trip_keeps_every_field_the_constructor_takes(source):
    made = compiled(source)
    made.is_pure = True
    loaded = pickle.loads(pickle.dumps(made))
    assert fields(loaded) == fields(made)
    assert loaded.complexity == len(loaded.bytecode)
    assert loaded.line_table == () and loaded.is_pure is False
    assert run(loaded) == run(made)


# ---- disassemble ----

def disassembly(made, capfd):
    capfd.readouterr()
    assert made.disassemble() is None
    out, _ = capfd.readouterr()
    return out


def test_disassembly_layout(capfd):
    made = code(
        bytecode=((39, 0), (45, 0), (48, 0), (30, 5), (42, 0), (40, 1), (41, 0), (1, 0), (1, 3), (59, 0),
                  (22, 0), (63, 0)),
        constants=("text", 2.5), names=("n",), nlocals=2, varnames=('q"x', "b\\"), name="shown")
    assert disassembly(made, capfd) == (
        "=== shown ===\n"
        "  nlocals: 2\n"
        "  nargs: 0\n"
        '  varnames: ["q\\"x", "b\\\\"]\n'
        "  bytecode:\n"
        "       0: LoadConst 0 (text)\n"
        "       1: PopTop\n"
        "       2: Jump 0\n"
        "       3: Nop 5\n"
        "       4: LoadScope 0 (n)\n"
        "       5: LoadLocal 1 (b\\)\n"
        "       6: StoreLocal 0 (q\"x)\n"
        "       7: Add\n"
        "       8: Add 3\n"
        "       9: Call 0\n"
        "      10: GetAttr 0 (n)\n"
        "      11: Return\n"
        "  constants:\n"
        "       0: text\n"
        "       1: 2.5\n")


def test_disassembly_without_locals_or_constants_has_no_sections(capfd):
    made = code(bytecode=((30, 0), (86, 0)), constants=())
    assert disassembly(made, capfd) == "=== m ===\n  nlocals: 0\n  nargs: 0\n  bytecode:\n       0: Nop\n       1: Halt\n"


def test_disassembly_numbers_wider_than_four_columns(capfd):
    made = code(bytecode=((30, 0),) * 10001, constants=())
    lines = disassembly(made, capfd).splitlines()
    assert lines[4 + 9999] == "    9999: Nop"
    assert lines[4 + 10000] == "    10000: Nop"


def test_disassembly_shows_nested_code_by_its_repr(capfd):
    made = compiled("f = (a) => { a }")
    out = disassembly(made, capfd)
    assert "LoadConst 0 (<CppCodeObject f nlocals=1 nargs=1>)\n" in out
    assert "  constants:\n       0: <CppCodeObject f nlocals=1 nargs=1>\n" in out


def test_a_constant_whose_str_fails_stops_the_disassembly_after_the_lines_before_it(capfd):
    class Loud:
        def __str__(self):
            raise LookupError("no text")
    capfd.readouterr()
    with pytest.raises(LookupError, match="no text"):
        code(bytecode=((30, 0), (39, 0), (86, 0)), constants=(Loud(),)).disassemble()
    out, _ = capfd.readouterr()
    assert out == "=== m ===\n  nlocals: 0\n  nargs: 0\n  bytecode:\n       0: Nop\n"


def test_a_text_without_utf8_form_is_shown_with_escapes(capfd):
    out = disassembly(code(constants=("a\ud800b",)), capfd)
    assert "LoadConst 0 (a\\ud800b)\n" in out


def test_a_code_object_becomes_a_callable_vm_function():
    made = code(bytecode=((40, 0), (40, 1), (1, 0), (63, 0)), constants=(), nlocals=2, varnames=("a", "b"),
                slotmap={"a": 0, "b": 1}, nargs=2, name="add")
    function = _zolt.VMFunction(made)
    assert function(2, 5) == 7
    assert function.vm_code is made
    with pytest.raises(TypeError, match="'code'"):
        _zolt.VMFunction(made.__reduce__())
