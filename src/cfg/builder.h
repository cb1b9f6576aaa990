// Construction of a control-flow graph from a list of operations. Eight structured opcodes (if,
// while, for, match, block, return, break, continue) shape the graph; every other operation is
// a plain instruction of the current block, its nested bodies left inside its operands. The
// builder reads operands only through an OpSource, so it never depends on where they come from.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cfg/errors.h"
#include "cfg/graph.h"

namespace morvel::cfg {

// How the builder looks into operands. A shape that does not match is never an error.
class OpSource {
public:
    virtual ~OpSource() = default;
    // The elements of `operand` when it is a tuple.
    virtual std::optional<std::vector<Operand>> tuple_items(const Operand& operand) = 0;
    virtual bool is_none(const Operand& operand) = 0;
    // A copy of `operand` when it is an operation that can be read now.
    virtual std::optional<Instruction> as_instruction(const Operand& operand) = 0;
};

Result<ControlFlowGraph, CfgError> build_graph(std::vector<Instruction> ops, std::string_view name,
                                               OpSource& source);

}  // namespace morvel::cfg
