#include "bytecode/format_parts.h"

#include "bytecode/operand_layout.h"
#include "bytecode/run_code.h"
#include "bytecode/stack_effect.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvel::compiler {
namespace {

// How far back from a BuildString its parts are looked for: an f-string's own expressions.
constexpr size_t kFarthest = 64;
constexpr size_t kMostParts = 64;

// Instructions that work on the words above the parts and go on to the next one: loads,
// operators, calls and builders, the expressions an f-string holds. Blocks, handlers, stores
// of patterns and frame changes end the search.
bool is_expression_step(OpCode op) {
    switch (op) {
        case OpCode::Add: case OpCode::Sub: case OpCode::Mul: case OpCode::Div: case OpCode::FloorDiv:
        case OpCode::Mod: case OpCode::Pow: case OpCode::Neg: case OpCode::Pos: case OpCode::Not:
        case OpCode::BAnd: case OpCode::BOr: case OpCode::BXor: case OpCode::BNot: case OpCode::LShift:
        case OpCode::RShift: case OpCode::Eq: case OpCode::Ne: case OpCode::Lt: case OpCode::Le:
        case OpCode::Gt: case OpCode::Ge: case OpCode::In: case OpCode::NotIn: case OpCode::Is:
        case OpCode::IsNot: case OpCode::ToBool: case OpCode::TypeOf:
        case OpCode::GetAttr: case OpCode::GetItem:
        case OpCode::LoadConst: case OpCode::LoadLocal: case OpCode::LoadScope: case OpCode::LoadGlobal:
        case OpCode::Call: case OpCode::CallKw: case OpCode::CallMethod:
        case OpCode::BuildList: case OpCode::BuildTuple: case OpCode::BuildSet: case OpCode::BuildDict:
        case OpCode::BuildSlice: case OpCode::BuildString: case OpCode::FormatValue:
        case OpCode::DupTop: case OpCode::RotTwo: case OpCode::Nop: case OpCode::Breakpoint:
            return true;
        default:
            return false;
    }
}

// Offsets some jump, branch, handler or range loop can land on.
std::vector<bool> landing_offsets(std::span<const Instruction> code) {
    std::vector<bool> lands(code.size() + 1);
    for (size_t at = 0; at < code.size(); ++at) {
        const Instruction instruction = code[at];
        const OpcodeInfo& info = opcode_info(instruction.op);
        uint64_t target = UINT64_MAX;
        if (info.operand == OperandKind::Target) {
            target = instruction.arg;
        } else if (info.flow == FlowKind::RangeLoop) {
            target = at + decode_range_loop(instruction.arg).exit_distance;
        } else if (info.flow == FlowKind::RangeStep) {
            target = decode_range_step(instruction.arg).header;
        }
        if (target < lands.size()) lands[target] = true;
    }
    return lands;
}

// The producers of the BuildString at `at`'s parts, found walking back: the instruction whose
// pushed word is each part, when every one is a FormatValue or a LoadConst of a word that is no
// int and the run from the first to the BuildString is straight. Empty when it is not so.
std::vector<size_t> part_producers(std::span<const Instruction> code, std::span<const values::Value> constants,
                                   const std::vector<bool>& lands, size_t at) {
    const uint64_t parts = code[at].arg;
    if (parts == 0 || parts > kMostParts) return {};
    std::vector<size_t> producers;
    // Heights are counted from the word below the first part. `height` is the stack's after the
    // instruction looked at; `untouched` the lowest height a later instruction (before the join)
    // reaches down to, below which its words are still the ones the join takes.
    uint64_t height = parts;
    uint64_t untouched = parts;
    for (size_t back = 1; back <= kFarthest && back <= at; ++back) {
        const size_t offset = at - back;
        const Instruction instruction = code[offset];
        // A jump landing after this instruction would bring words from elsewhere.
        if (lands[offset + 1]) return {};
        if (!is_expression_step(instruction.op)) return {};
        const StackEffect effect = stack_effect(instruction);
        if (effect.pushes > height) return {};
        const uint64_t below = height - effect.pushes;  // where its pushed words start
        for (uint64_t position = below; position < height; ++position) {
            if (position >= untouched) continue;
            const bool formatted = instruction.op == OpCode::FormatValue;
            const bool constant = instruction.op == OpCode::LoadConst && instruction.arg < constants.size() &&
                                  !constants[instruction.arg].is_int();
            if (!formatted && !constant) return {};
            producers.push_back(offset);
        }
        if (producers.size() == parts) return producers;
        height = below + effect.pops;
        untouched = std::min(untouched, below);
    }
    return {};
}

}  // namespace

void mark_format_parts(std::span<const Instruction> bytecode, std::span<const values::Value> constants,
                       std::vector<Instruction>& run) {
    std::optional<std::vector<bool>> lands;
    for (size_t at = 0; at < bytecode.size(); ++at) {
        if (bytecode[at].op != OpCode::BuildString || run[at].op != OpCode::BuildString) continue;
        if (!lands) lands = landing_offsets(bytecode);
        const std::vector<size_t> producers = part_producers(bytecode, constants, *lands, at);
        if (producers.empty()) continue;
        run[at].op = as_opcode(InternalOp::JoinParts);
        for (size_t producer : producers) {
            if (bytecode[producer].op == OpCode::FormatValue && bytecode[producer].arg == 0 &&
                run[producer].op == OpCode::FormatValue)
                run[producer].op = as_opcode(InternalOp::FormatPart);
        }
    }
}

}  // namespace morvel::compiler
