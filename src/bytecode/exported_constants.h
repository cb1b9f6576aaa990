// The constant attributes of the engine module: the opcode names offered to Python tools and
// the builtins the JIT may treat as pure.
#pragma once

#include <cstdint>

namespace morvel::engine {

struct ExportedOpcode {
    const char* name;
    uint8_t number;
};

// Insertion order is the dict's iteration order. LOAD_NAME and STORE_NAME are the VM's scope
// load and store.
inline constexpr ExportedOpcode kExportedOpcodes[] = {
    {"LOAD_CONST", 39}, {"LOAD_LOCAL", 40}, {"STORE_LOCAL", 41}, {"LOAD_NAME", 42},
    {"STORE_NAME", 43}, {"LOAD_GLOBAL", 44}, {"POP_TOP", 45}, {"DUP_TOP", 46},
    {"ROT_TWO", 47}, {"ADD", 1}, {"SUB", 2}, {"MUL", 3},
    {"DIV", 32}, {"FLOORDIV", 4}, {"MOD", 5}, {"POW", 6},
    {"NEG", 7}, {"POS", 8}, {"BOR", 17}, {"BXOR", 18},
    {"BAND", 16}, {"BNOT", 19}, {"LSHIFT", 20}, {"RSHIFT", 21},
    {"LT", 11}, {"LE", 12}, {"GT", 13}, {"GE", 14},
    {"EQ", 9}, {"NE", 10}, {"NOT", 15}, {"JUMP", 48},
    {"JUMP_IF_FALSE", 49}, {"JUMP_IF_TRUE", 50}, {"JUMP_IF_FALSE_OR_POP", 51}, {"JUMP_IF_TRUE_OR_POP", 52},
    {"GET_ITER", 55}, {"FOR_ITER", 56}, {"CALL", 59}, {"CALL_KW", 60},
    {"TAILCALL", 62}, {"RETURN", 63}, {"MAKE_FUNCTION", 64}, {"BUILD_LIST", 65},
    {"BUILD_TUPLE", 66}, {"BUILD_SET", 67}, {"BUILD_DICT", 68}, {"BUILD_SLICE", 69},
    {"GETATTR", 22}, {"SETATTR", 23}, {"GETITEM", 24}, {"SETITEM", 25},
    {"PUSH_BLOCK", 72}, {"POP_BLOCK", 73}, {"BREAK", 74}, {"CONTINUE", 75},
    {"BROADCAST", 26}, {"MATCH_PATTERN", 76}, {"BIND_MATCH", 79}, {"JUMP_IF_NONE", 53},
    {"UNPACK_SEQUENCE", 81}, {"UNPACK_EX", 82}, {"NOP", 30}, {"HALT", 86},
};
static_assert(sizeof(kExportedOpcodes) / sizeof(kExportedOpcodes[0]) == 64);

inline constexpr const char* kJitPureBuiltins[] = {
    "abs", "all", "any", "bool", "complex", "dict", "divmod", "enumerate", "filter",
    "float", "fold", "int", "len", "list", "map", "max", "min", "pow",
    "range", "reduce", "round", "set", "sorted", "str", "sum", "tuple", "zip",
};
static_assert(sizeof(kJitPureBuiltins) / sizeof(kJitPureBuiltins[0]) == 27);

}  // namespace morvel::engine
