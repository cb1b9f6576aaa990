"""The operator codes of program trees.

An `Op` node carries one of these numbers in its `ident`; they are the numbers the engine's own
tree uses, so a tree converts both ways without a table. Names are upper case; `XOR` is a second
name for `BXOR`.
"""

from enum import IntEnum

__all__ = ["CONTROL_FLOW_OPS", "OpCode"]


class OpCode(IntEnum):
    """One operator code per operation of a program tree."""

    ADD = 1
    SUB = 2
    MUL = 3
    FLOORDIV = 4
    MOD = 5
    POW = 6
    NEG = 7
    POS = 8
    EQ = 9
    NE = 10
    LT = 11
    LE = 12
    GT = 13
    GE = 14
    NOT = 15
    BAND = 16
    BOR = 17
    BXOR = 18
    BNOT = 19
    LSHIFT = 20
    RSHIFT = 21
    GETATTR = 22
    SETATTR = 23
    GETITEM = 24
    SETITEM = 25
    BROADCAST = 26
    ND_RECURSION = 27
    ND_MAP = 28
    ND_EMPTY_TOPOS = 29
    NOP = 30
    BREAKPOINT = 31
    DIV = 32
    TRUEDIV = 33
    AND = 34
    OR = 35
    IN = 36
    NOT_IN = 37
    IS = 38
    IS_NOT = 39
    NULL_COALESCE = 40
    SLICE = 41
    LIST_LITERAL = 42
    TUPLE_LITERAL = 43
    SET_LITERAL = 44
    DICT_LITERAL = 45
    FSTRING = 46
    PUSH = 47
    POP = 48
    PUSH_PEEK = 49
    OP_IF = 50
    OP_WHILE = 51
    OP_FOR = 52
    OP_MATCH = 53
    OP_BLOCK = 54
    OP_RETURN = 55
    OP_BREAK = 56
    OP_CONTINUE = 57
    OP_TRY = 58
    OP_RAISE = 59
    EXC_INFO = 60
    CALL = 61
    OP_LAMBDA = 62
    FN_DEF = 63
    SET_LOCALS = 64
    OP_STRUCT = 65
    TRAIT_DEF = 66
    ENUM_DEF = 67
    PRAGMA = 68
    TYPE_OF = 69
    GLOBALS = 70
    LOCALS = 71
    UNION_DEF = 72
    XOR = 18


# Operations whose operands a handler from `internals` receives unevaluated: they decide
# themselves what to run, and when.
CONTROL_FLOW_OPS = frozenset({
    OpCode.AND,
    OpCode.OR,
    OpCode.NULL_COALESCE,
    OpCode.OP_IF,
    OpCode.OP_WHILE,
    OpCode.OP_FOR,
    OpCode.OP_MATCH,
    OpCode.OP_BLOCK,
    OpCode.OP_RETURN,
    OpCode.OP_TRY,
    OpCode.OP_LAMBDA,
    OpCode.FN_DEF,
    OpCode.SET_LOCALS,
    OpCode.OP_STRUCT,
    OpCode.TRAIT_DEF,
    OpCode.ENUM_DEF,
    OpCode.UNION_DEF,
})
