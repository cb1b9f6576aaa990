"""Callees that carry their code in a `vm_code` attribute: a CodeObject, or any object with a
CodeObject's attributes, runs in a frame of the calling VM on every call instruction (plain,
keyword and tail calls); a description the verifier refuses, or one missing a required
attribute, is the call's error with the kind of its failure; a `vm_code` that cannot be read
makes the callee a plain Python callable."""

import pytest

from morvel._zolt import CodeObject, Compiler, Pipeline, VMFunction

LOAD_LOCAL, ADD, RETURN, TAIL_CALL = 40, 1, 63, 62


class Description:
    """The attributes of a two-parameter code object that returns a + b."""

    def __init__(self, **changes):
        self.name = "described"
        self.bytecode = ((LOAD_LOCAL, 0), (LOAD_LOCAL, 1), (ADD, 0), (RETURN, 0))
        self.constants = ()
        self.names = ()
        self.nlocals = 2
        self.nargs = 2
        self.vararg_idx = -1
        self.varnames = ("a", "b")
        self.slotmap = {"a": 0, "b": 1}
        self.defaults = ()
        self.freevars = ()
        for key, value in changes.items():
            if value is DELETE:
                delattr(self, key)
            else:
                setattr(self, key, value)


DELETE = object()


def described_code_object(**changes):
    d = Description(**changes)
    return CodeObject(d.bytecode, d.constants, d.names, d.nlocals, d.varnames, d.slotmap, d.nargs, d.defaults,
                      d.name, d.freevars, d.vararg_idx)


class Carrier:
    def __init__(self, code):
        self.vm_code = code


# Each call instruction, with the program that reaches it; the callee receives a=20 and b=1.
ROADS = {
    "call": "carried(20, 1)",
    "keyword call": "carried(b = 1, a = 20)",
    "tail call": "g = (x) => { carried(x, 1) }\ng(20)",
}

CARRIED = {
    "CodeObject instance": described_code_object,
    "description": Description,
    "description marked pure": lambda: Description(is_pure=True),
    "description of a subclass of tuple bytecode": lambda: Description(
        bytecode=type("Items", (tuple,), {})(((LOAD_LOCAL, 0), (LOAD_LOCAL, 1), (ADD, 0), (RETURN, 0)))),
    "description with a default for b": lambda: Description(defaults=(1,)),
}


def run(source, callee):
    pipeline = Pipeline()
    pipeline.set_global("carried", callee)
    return pipeline.execute(source)


def test_the_tail_road_really_is_a_tail_call():
    pipeline = Pipeline()
    pipeline.prepare(ROADS["tail call"])
    module = Compiler().compile(pipeline.prepared_ir_to_op())
    (inner,) = [c for c in module.constants if isinstance(c, CodeObject)]
    assert TAIL_CALL in [op for op, _ in inner.bytecode]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("carried", CARRIED)
def test_carried_code_runs_on_every_call_instruction(road, carried):
    assert run(ROADS[road], Carrier(CARRIED[carried]())) == 21


def test_a_default_of_the_description_fills_a_missing_argument():
    assert run("carried(20)", Carrier(Description(defaults=(1,)))) == 21


def test_a_description_is_read_at_each_call():
    description = Description()
    pipeline = Pipeline()
    pipeline.set_global("carried", Carrier(description))
    assert pipeline.execute("carried(20, 1)") == 21
    description.bytecode = ((LOAD_LOCAL, 0), (RETURN, 0))
    assert pipeline.execute("carried(20, 1)") == 20


# Descriptions that must not run: (changes, the kind the VM reports, text in the message). The
# report of an uncaught error starts with the kind's name.
HOSTILE = {
    "local past nlocals": (dict(bytecode=((LOAD_LOCAL, 7), (RETURN, 0))), "ValueError",
                           "invalid code object: instruction 0 (LoadLocal): local slot 7 out of range (nlocals=2)"),
    "nargs past nlocals": (dict(nargs=5), "ValueError", "invalid code object"),
    "slot past nlocals": (dict(slotmap={"a": 0, "b": 9}), "ValueError", "invalid code object"),
    "jump past the end": (dict(bytecode=((48, 99),)), "ValueError", "invalid code object"),
    "constant past the pool": (dict(bytecode=((39, 3), (RETURN, 0))), "ValueError", "invalid code object"),
    "unknown opcode": (dict(bytecode=((100, 0),)), "ValueError", "bytecode[0]: unknown VM opcode: 100"),
    "opcode zero": (dict(bytecode=((LOAD_LOCAL, 0), (0, 0))), "ValueError", "bytecode[1]: unknown VM opcode: 0"),
    # No VM kind of its own: a RuntimeError whose text starts with the Python type's name.
    "opcode out of byte range": (dict(bytecode=((256, 0),)), "OverflowError",
                                 "out of range integral type conversion attempted"),
    "short bytecode item": (dict(bytecode=((LOAD_LOCAL,),)), "ValueError",
                            "bytecode[0]: expected tuple of length >= 2, got length 1"),
    "bytecode item not a tuple": (dict(bytecode=([LOAD_LOCAL, 0],)), "TypeError",
                                  "bytecode[0]: expected tuple (op, arg), got list"),
    "bytecode a list": (dict(bytecode=[(LOAD_LOCAL, 0)]), "TypeError",
                        "CodeObject.bytecode: expected tuple, got list"),
    "slotmap a list": (dict(slotmap=[]), "TypeError", "CodeObject.slotmap: expected dict, got list"),
    "names holding an int": (dict(names=(5,)), "TypeError", "'int' object is not an instance of 'str'"),
    "names missing": (dict(names=DELETE), "AttributeError", "'Description' object has no attribute 'names'"),
    "bytecode missing": (dict(bytecode=DELETE), "AttributeError",
                         "'Description' object has no attribute 'bytecode'"),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", HOSTILE)
def test_a_hostile_description_is_the_calls_error_of_its_kind(road, case):
    changes, kind, text = HOSTILE[case]
    with pytest.raises(RuntimeError) as raised:
        run(ROADS[road], Carrier(Description(**changes)))
    message = str(raised.value)
    assert message.startswith(f"{kind}: "), message
    assert text in message


def test_a_refused_description_can_be_caught_by_its_kind_in_the_program():
    source = ("try { carried(20, 1) } except { e: TypeError => { 'type' } e: ValueError => { 'value' } "
              "e: AttributeError => { 'attribute' } }")
    assert run(source, Carrier(Description(nargs=5))) == "value"
    assert run(source, Carrier(Description(bytecode=[]))) == "type"
    assert run(source, Carrier(Description(freevars=DELETE))) == "attribute"


class UnreadableCode:
    """A callable whose `vm_code` cannot be read: it is called as Python."""

    @property
    def vm_code(self):
        raise RuntimeError("no code here")

    def __call__(self, a, b=0):
        return f"python {a} {b}"


class KeywordOnly:
    def __init__(self):
        self.calls = 0

    def __getattr__(self, name):
        raise AttributeError(name)

    def __call__(self, *args, **kwargs):
        self.calls += 1
        return len(args) + len(kwargs)


@pytest.mark.parametrize("road, expected", [
    ("call", "python 20 1"),
    ("keyword call", "python 20 1"),
    ("tail call", "python 20 1"),
])
def test_an_unreadable_vm_code_moves_on_to_the_python_call(road, expected):
    assert run(ROADS[road], UnreadableCode()) == expected


def test_an_object_without_vm_code_is_called_as_python():
    callee = KeywordOnly()
    assert run("carried(1, 2, c = 3)", callee) == 3
    assert callee.calls == 1



# Code the stack depth analysis cannot follow still runs, with the loop's stack tests: a pop of
# the empty stack does nothing, and a loop that leaves a value on the stack at each pass grows it
# past the room a frame starts with (a=40 passes). Each returns to a caller that runs without
# them, in a loop, and on every call instruction.
POP_TOP, SUB, STORE_LOCAL, JUMP_IF_TRUE = 45, 2, 41, 50
UNFOLLOWED = {
    # a + b after a pop of nothing: 41
    "pop of the empty stack": ((POP_TOP, 0), (LOAD_LOCAL, 0), (LOAD_LOCAL, 1), (ADD, 0), (RETURN, 0)),
    # pushes a, a - 1, ..., 1 and returns 2 + 1
    "stack grown by a loop": ((LOAD_LOCAL, 0), (LOAD_LOCAL, 0), (LOAD_LOCAL, 1), (SUB, 0), (STORE_LOCAL, 0),
                              (LOAD_LOCAL, 0), (JUMP_IF_TRUE, 0), (ADD, 0), (RETURN, 0)),
}
UNFOLLOWED_RESULTS = {"pop of the empty stack": 41, "stack grown by a loop": 3}
LOOPED_ROADS = {
    "call": "f = (n) => {\n i = 0\n t = 0\n while i < n {\n t = t + carried(40, 1)\n i = i + 1\n }\n t\n}\nf(3)",
    "keyword call": "f = (n) => {\n i = 0\n t = 0\n while i < n {\n t = t + carried(b = 1, a = 40)\n i = i + 1\n }\n"
                    " t\n}\nf(3)",
    "tail call": "g = (x) => { carried(x, 1) }\nf = (n) => {\n i = 0\n t = 0\n while i < n {\n t = t + g(40)\n"
                 " i = i + 1\n }\n t\n}\nf(3)",
}


@pytest.mark.parametrize("road", LOOPED_ROADS)
@pytest.mark.parametrize("case", UNFOLLOWED)
@pytest.mark.parametrize("form", ["carrier", "function"])
def test_code_the_depth_analysis_refuses_runs_as_before_between_calls_of_verified_code(road, case, form):
    code = described_code_object(bytecode=UNFOLLOWED[case])
    callee = Carrier(code) if form == "carrier" else VMFunction(code)
    assert run(LOOPED_ROADS[road], callee) == 3 * UNFOLLOWED_RESULTS[case]


@pytest.mark.parametrize("road", LOOPED_ROADS)
@pytest.mark.parametrize("form", ["carrier", "function"])
def test_an_add_of_one_value_takes_nil_for_the_missing_one_between_calls_of_verified_code(road, form):
    code = described_code_object(bytecode=((LOAD_LOCAL, 0), (ADD, 0), (RETURN, 0)))
    callee = Carrier(code) if form == "carrier" else VMFunction(code)
    with pytest.raises(RuntimeError, match=r"^TypeError: unsupported operand type\(s\) for \+: 'NoneType' and 'int'"):
        run(LOOPED_ROADS[road], callee)
