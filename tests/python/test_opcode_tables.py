"""The Python copies of the engine's operator and opcode tables agree with the tables whole.

`morvel.semantic.opcode` is a hand-kept copy of the IR operator rows (src/ir/operators.def) and
the `_zolt` module's `OPCODES` is built from the opcode rows (src/bytecode/opcodes.def). Both are
read here from the rows themselves, so a row added, renamed, renumbered or reordered on one side
only fails these tests.
"""

import pathlib
import re

from morvel import _zolt as zolt
from morvel.semantic.opcode import OpCode

SOURCE = pathlib.Path(__file__).resolve().parents[2] / "src"

OPERATOR_ROW = re.compile(r'^MORVEL_IR_OPERATOR\((\w+),\s*(\d+),\s*"(\w+)",', re.MULTILINE)
OPCODE_ROW = re.compile(
    r'^MORVEL_OPCODE\((\w+),\s*(\d+),(?:\s*\w+,){6}\s*"(\w*)",\s*(-?\d+)\)', re.MULTILINE
)

# The one second name the Python enum documents.
PYTHON_ALIASES = {"XOR": "BXOR"}


def operator_rows():
    rows = OPERATOR_ROW.findall((SOURCE / "ir" / "operators.def").read_text())
    assert len(rows) == 72
    return rows


def opcode_rows():
    rows = OPCODE_ROW.findall((SOURCE / "bytecode" / "opcodes.def").read_text())
    assert len(rows) == 99
    return rows


def test_python_opcode_enum_is_the_operator_table():
    expected = [(python, int(code)) for _, code, python in operator_rows()]
    assert [(member.name, member.value) for member in OpCode] == expected
    aliases = {name: member.name for name, member in OpCode.__members__.items() if name != member.name}
    assert aliases == PYTHON_ALIASES


def test_operator_codes_run_one_to_seventy_two_in_order():
    assert [int(code) for _, code, _ in operator_rows()] == list(range(1, 73))


def test_module_opcodes_are_the_exported_opcode_rows_in_their_order():
    exported = sorted((int(position), name, int(byte)) for _, byte, name, position in opcode_rows() if name)
    assert [position for position, _, _ in exported] == list(range(len(exported)))
    assert list(zolt.OPCODES.items()) == [(name, byte) for _, name, byte in exported]


def test_unexported_opcode_rows_have_no_position():
    for name, _, exported, position in opcode_rows():
        assert (exported == "") == (position == "-1"), name
