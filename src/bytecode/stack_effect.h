// The stack effect of one instruction, evaluated from its opcode row's pops, pushes and taken
// rules and, where they depend on it, its argument. The verifier's depth analysis is its user.
#pragma once

#include "bytecode/instruction.h"
#include "bytecode/operand_layout.h"

#include <cstdint>

namespace morvel::compiler {

struct StackEffect {
    uint64_t pops = 0;
    uint64_t pushes = 0;  // when it goes on to the following instruction
    uint64_t taken = 0;   // when it jumps

    friend constexpr bool operator==(const StackEffect&, const StackEffect&) = default;
};

constexpr uint64_t stack_pops(StackPops rule, uint32_t arg) {
    switch (rule) {
        case StackPops::Zero: return 0;
        case StackPops::One: return 1;
        case StackPops::Two: return 2;
        case StackPops::Three: return 3;
        case StackPops::Arg: return arg;
        case StackPops::ArgPlusOne: return uint64_t{arg} + 1;
        case StackPops::TwoPerArg: return 2 * uint64_t{arg};
        case StackPops::KeywordCall: {
            const KeywordCallOperand counts = decode_keyword_call(arg);
            return uint64_t{counts.positional} + counts.keywords + 2;
        }
        case StackPops::MethodCall: return uint64_t{decode_method_call(arg).count} + 1;
        case StackPops::ItemRead: return arg == kSliceForm ? 4 : 2;
        case StackPops::Formatted: return decode_format(arg).has_spec ? 2 : 1;
        case StackPops::Broadcast: return (arg & kBroadcastOperand) != 0 ? 3 : 2;
        case StackPops::NdOperands: return nd_declaration_form(arg) ? 1 : 2;
        case StackPops::ExitCode: return arg == kExitWithCode ? 1 : 0;
        case StackPops::RaiseValue: return arg == kReRaise ? 0 : 1;
        // The count is in the descriptor, not in the instruction: the depth analysis asks for it.
        case StackPops::Defaults: return 0;
    }
    return 0;
}

constexpr uint64_t stack_pushes(StackPushes rule, uint32_t arg) {
    switch (rule) {
        case StackPushes::Zero: return 0;
        case StackPushes::One: return 1;
        case StackPushes::Two: return 2;
        case StackPushes::Arg: return arg;
        case StackPushes::Unpacked: {
            const StarredUnpackOperand targets = decode_starred_unpack(arg);
            return uint64_t{targets.before} + targets.after + 1;
        }
    }
    return 0;
}

constexpr StackEffect stack_effect(const Instruction& instruction) {
    const OpcodeInfo& info = kOpcodeTable[opcode_byte(instruction.op)];
    StackEffect effect;
    effect.pops = stack_pops(info.pops, instruction.arg);
    effect.pushes = stack_pushes(info.pushes, instruction.arg);
    switch (info.taken) {
        case TakenPushes::Same: effect.taken = effect.pushes; break;
        case TakenPushes::Zero: effect.taken = 0; break;
        case TakenPushes::One: effect.taken = 1; break;
    }
    return effect;
}

}  // namespace morvel::compiler
