#include "exec/vm/unbound_callee.h"

#include "bytecode/opcode.h"
#include "bytecode/operand_layout.h"
#include "bytecode/stack_effect.h"

#include <limits>
#include <span>
#include <vector>

namespace morvel::vm {

namespace {

using compiler::FlowKind;
using compiler::Instruction;
using compiler::OpCode;

constexpr uint64_t kUnreached = std::numeric_limits<uint64_t>::max();

// Whether every path from `first` reaches `last`, without leaving the range between them, with
// exactly `above` words over the one pushed just before `first`, which nothing on the way takes:
// so that word is the callee of the call at `last`. Branches among the call's operands (an `and`,
// a conditional expression) are followed as the verifier's depth walk follows them.
bool operands_run_above(std::span<const Instruction> code, std::size_t first, std::size_t last, uint64_t above) {
    std::vector<uint64_t> depth(last - first + 1, kUnreached);
    std::vector<std::size_t> pending;
    auto reach = [&](uint64_t target, uint64_t at) {
        if (target < first || target > last) return false;
        uint64_t& known = depth[target - first];
        if (known == kUnreached) {
            known = at;
            pending.push_back(static_cast<std::size_t>(target));
            return true;
        }
        return known == at;
    };
    if (!reach(first, 0)) return false;
    while (!pending.empty()) {
        const std::size_t index = pending.back();
        pending.pop_back();
        if (index == last) continue;
        const Instruction instruction = code[index];
        const compiler::OpcodeInfo& info = compiler::opcode_info(instruction.op);
        // Handlers and defaults read from elsewhere are never among a call's operands.
        const bool handler_setup = info.operand == compiler::OperandKind::Target && info.flow == FlowKind::Next;
        if (info.name.empty() || info.pops == compiler::StackPops::Defaults || handler_setup) return false;
        const compiler::StackEffect effect = compiler::stack_effect(instruction);
        const uint64_t at = depth[index - first];
        if (effect.pops > at) return false;
        const uint64_t next = at - effect.pops + effect.pushes;
        const uint64_t taken = at - effect.pops + effect.taken;
        bool kept = true;
        switch (info.flow) {
            case FlowKind::Next: kept = reach(index + 1, next); break;
            case FlowKind::Goto: kept = reach(instruction.arg, next); break;
            case FlowKind::Branch: kept = reach(instruction.arg, taken) && reach(index + 1, next); break;
            case FlowKind::RangeLoop:
                kept = reach(index + compiler::decode_range_loop(instruction.arg).exit_distance, taken) &&
                       reach(index + 1, next);
                break;
            case FlowKind::RangeStep: kept = reach(compiler::decode_range_step(instruction.arg).header, next); break;
            case FlowKind::Stop: kept = false; break;
        }
        if (!kept) return false;
    }
    return depth[last - first] == above;
}

// Where the instruction at `index` can go besides the next one, or nothing.
std::optional<uint64_t> jump_target(const Instruction& instruction, std::size_t index) {
    const compiler::OpcodeInfo& info = compiler::opcode_info(instruction.op);
    switch (info.flow) {
        case FlowKind::Goto:
        case FlowKind::Branch: return instruction.arg;
        case FlowKind::RangeLoop: return index + compiler::decode_range_loop(instruction.arg).exit_distance;
        case FlowKind::RangeStep: return compiler::decode_range_step(instruction.arg).header;
        case FlowKind::Next:
        case FlowKind::Stop: break;
    }
    if (info.operand == compiler::OperandKind::Target) return instruction.arg;
    return std::nullopt;
}

// Whether a jump from outside the instructions `first` to `last` - 1 lands among them or at `last`.
bool entered_from_outside(std::span<const Instruction> code, std::size_t first, std::size_t last) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i >= first && i < last) continue;
        auto target = jump_target(code[i], i);
        if (target && *target >= first && *target <= last) return true;
    }
    return false;
}

}  // namespace

std::optional<UnboundCallee> unbound_callee(const compiler::CodeObject& code, const LocalWindow& locals,
                                            std::size_t call_index, uint64_t values_above) {
    std::span<const Instruction> bytecode = code.bytecode();
    if (call_index >= bytecode.size()) return std::nullopt;
    const auto& names = code.varnames();
    // The nearest load of a never-stored local whose word the operands leave below them; an
    // earlier load cannot qualify, as the callee would lie above its word.
    for (std::size_t i = call_index; i-- > 0;) {
        const Instruction instruction = bytecode[i];
        if (instruction.op != OpCode::LoadLocal) continue;
        const uint32_t slot = instruction.arg;
        if (slot >= locals.size() || slot >= names.size() || !locals[slot].is_unbound()) continue;
        if (operands_run_above(bytecode, i + 1, call_index, values_above) &&
            !entered_from_outside(bytecode, i + 1, call_index))
            return UnboundCallee{names[slot], i};
    }
    return std::nullopt;
}

}  // namespace morvel::vm
