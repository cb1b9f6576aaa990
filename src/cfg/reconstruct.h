// From a control-flow graph back to operation lists: the structured rebuild, which turns the
// branches and loops it recognises into new if, while and block operations, and the flat walk,
// which lists the instructions of every block the entry reaches in depth-first order. New
// operations come from an OpFactory, so this file never names the object system behind them.
#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "cfg/errors.h"
#include "cfg/graph.h"

namespace morvel::cfg {

class OpFactory {
public:
    virtual ~OpFactory() = default;
    virtual Result<Instruction, CfgError> block(const std::vector<Instruction>& items) = 0;
    virtual Result<Instruction, CfgError> true_condition() = 0;
    virtual Result<Instruction, CfgError> while_loop(const Instruction& condition, const Instruction& body) = 0;
    // One (condition, then) branch; the else part only when there is one.
    virtual Result<Instruction, CfgError> if_op(const Instruction& condition, const Instruction& then_block,
                                                const std::optional<Instruction>& else_block) = 0;
};

Result<std::vector<Instruction>, CfgError> reconstruct_structured(const ControlFlowGraph& graph, OpFactory& factory);

std::vector<Instruction> flatten(const ControlFlowGraph& graph);

}  // namespace morvel::cfg
