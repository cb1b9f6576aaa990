// Registry: the tree-walking executor of one execution context. It evaluates program trees of
// Python node objects (Op, Call, Ref, Broadcast and plain values) by walking them; everything it
// needs besides the context lives here: the host package's opcode numbers read once by name,
// the operator functions, the `internals` map Python code may extend and its handler cache, the
// evaluation stack, the exception being handled and the position of the first failing node.
//
// A Registry is bound to the thread that made it, and evaluation is re-entrant on that thread:
// handlers evaluate children, and Python code they call evaluates again through the same
// object, so every member but the `cache_enabled` setter needs only shared access and the
// fields evaluation changes are mutable cells.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::registry {

// The operations the executor tells apart, in the order their numbers are read from OpCode.
#define MORVEL_REGISTRY_OPCODES(X)                                                                                 \
    X(ADD) X(SUB) X(MUL) X(TRUEDIV) X(FLOORDIV) X(MOD) X(POW) X(NEG) X(POS) X(LT) X(LE) X(GT) X(GE) X(EQ) X(NE)     \
    X(AND) X(OR) X(NOT) X(BOR) X(BXOR) X(BAND) X(BNOT) X(LSHIFT) X(RSHIFT) X(OP_FOR) X(OP_WHILE) X(OP_IF)           \
    X(OP_BLOCK) X(OP_RETURN) X(OP_BREAK) X(OP_CONTINUE) X(OP_TRY) X(OP_RAISE) X(EXC_INFO) X(SET_LOCALS) X(CALL)     \
    X(OP_LAMBDA) X(GETATTR) X(GETITEM) X(SETATTR) X(SETITEM) X(SLICE) X(LIST_LITERAL) X(TUPLE_LITERAL)             \
    X(SET_LITERAL) X(DICT_LITERAL) X(FSTRING) X(PUSH) X(PUSH_PEEK) X(POP) X(OP_MATCH) X(ND_EMPTY_TOPOS)             \
    X(ND_RECURSION) X(ND_MAP) X(OP_STRUCT) X(TRAIT_DEF) X(ENUM_DEF) X(UNION_DEF) X(NULL_COALESCE) X(IN) X(NOT_IN)   \
    X(IS) X(IS_NOT) X(TYPE_OF) X(GLOBALS) X(LOCALS)

enum class Operation : std::uint8_t {
#define MORVEL_OPERATION_ENUM(name) name,
    MORVEL_REGISTRY_OPCODES(MORVEL_OPERATION_ENUM)
#undef MORVEL_OPERATION_ENUM
    Count
};
inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::Count);

// The cached Python functions, in their fixed order: 22 from `operator`, then `builtins.abs`.
enum class OperatorFunction : std::uint8_t {
    Add, Sub, Mul, TrueDiv, FloorDiv, Mod, Pow, Lt, Le, Gt, Ge, Eq, Ne, And, Or, Xor, LShift, RShift,
    Neg, Pos, Invert, Not, Abs, Count
};
inline constexpr std::size_t kOperatorFunctionCount = static_cast<std::size_t>(OperatorFunction::Count);

// What an opcode number means to the built-in dispatch: none, or the operation's row.
inline constexpr std::uint8_t kNoOperation = 0xFF;

struct Registry {
    py::Ref ctx;
    py::Ref internals;  // dict: opcode number -> handler (True as placeholder)
    std::unordered_set<std::int32_t> control_flow_ops;
    std::array<py::Ref, kOperatorFunctionCount> op_funcs;
    std::array<std::int32_t, kOperationCount> opcodes{};
    bool cache_enabled = true;

    // Changed by evaluation, which holds only shared access.
    mutable std::unordered_map<std::int32_t, py::Ref> handler_cache;
    mutable std::vector<py::Ref> stack;
    mutable py::Ref active_exception;
    mutable std::int64_t error_byte = -1;

    // The operation of each opcode number, the first row of the dispatch order winning when two
    // names share a number: a dense table for small numbers, a map for the rest.
    std::vector<std::uint8_t> operation_of_small;
    std::unordered_map<std::int32_t, std::uint8_t> operation_of_large;

    std::int32_t opcode(Operation operation) const noexcept { return opcodes[static_cast<std::size_t>(operation)]; }
    PyObject* function(OperatorFunction f) const noexcept { return op_funcs[static_cast<std::size_t>(f)].get(); }
    // kNoOperation for a number no dispatch row has.
    std::uint8_t operation_of(std::int32_t number) const noexcept;

    static py::PyResult<Registry> create(PyObject* context);
    int traverse(visitproc visit, void* arg) const;
    void clear_references();
};

// The Registry's own Python object (handlers pass it on, e.g. as a lambda's registry).
PyObject* registry_object(const Registry& registry) noexcept;

// Broadcasting's symbol tables: a new reference to the cached function, or null for an
// unknown symbol.
py::Ref unary_op_func(const Registry& registry, std::string_view symbol);
py::Ref binary_op_func(const Registry& registry, std::string_view symbol);

const py::ClassSpec& python_class(py::Tag<Registry>);

}  // namespace morvel::registry
