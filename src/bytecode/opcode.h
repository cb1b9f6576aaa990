// OpCode, the one-byte operation of an instruction, and what is known about each opcode: its
// name, what its argument refers to, which instructions can follow it, and how the disassembly
// prints its argument, its stack effect and its OPCODES name. Everything here is expanded from
// opcodes.def.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::compiler {

enum class OpCode : uint8_t {
#define MORVEL_OPCODE(name, byte, ...) name = byte,
#include "bytecode/opcodes.def"
#undef MORVEL_OPCODE
};

inline constexpr size_t kOpcodeCount = 0
#define MORVEL_OPCODE(name, ...) +1
#include "bytecode/opcodes.def"
#undef MORVEL_OPCODE
    ;
static_assert(kOpcodeCount == 99);

inline constexpr uint8_t kFirstOpcodeByte = 1;
inline constexpr uint8_t kLastOpcodeByte = 99;

// What an instruction's argument refers to.
enum class OperandKind : uint8_t {
    Unused,        // carries 0 from the compilers; any value is ignored
    Immediate,     // a number or a set of flags, used as it is
    Constant,      // an index into the constants
    Local,         // a local slot
    Name,          // an index into the names
    FunctionName,  // 0 for an anonymous function, else 1 + an index into the names
    Target,        // an absolute instruction index
    RangeLoop,     // ForRangeInt: counter and end slots, direction, exit distance (operand_layout.h)
    RangeStep,     // ForRangeStep: counter slot, signed step, absolute header index
    Count,         // the number of values taken off the operand stack
    PairCount,     // the number of key and value pairs taken off the operand stack
    KeywordCall,   // positional and keyword counts
    MethodCall,    // name index and argument count
    Pattern,       // an index into the compiled patterns
    BlockStart,    // bits 0 to 30 the first local slot of the block, bit 31 the scope flag
};

// Which instructions may run after this one.
enum class FlowKind : uint8_t {
    Next,       // the following instruction
    Goto,       // the target only
    Branch,     // the target and the following instruction
    RangeLoop,  // the loop exit (own index + exit distance) and the following instruction
    RangeStep,  // the loop header only
    Stop,       // none: the frame or the unwinding takes over
};

// How the disassembly prints the argument.
enum class ArgumentDisplay : uint8_t {
    Hidden,        // printed only when it is not 0
    Shown,         // always printed
    NameNote,      // always printed, with the name it indexes
    LocalNote,     // always printed, with the local name of the slot
    ConstantNote,  // always printed, with the constant
};

// How many values an instruction takes off the operand stack: a count, or a rule over the
// argument (stack_effect in stack_effect.h evaluates it).
enum class StackPops : uint8_t {
    Zero,
    One,
    Two,
    Three,
    Arg,          // the argument
    ArgPlusOne,   // the argument's values and the callee below them
    TwoPerArg,    // a key and a value per pair
    KeywordCall,  // the callee, the positional and keyword values, the tuple of keyword names
    MethodCall,   // the receiver and the argument count's values
    ItemRead,     // receiver and index; receiver, start, stop and step in the slice form
    Formatted,    // the value, and the format spec when bit 0 is set
    Broadcast,    // target and operator, and the operand when its flag is set
    NdOperands,   // two values, one in the declaration form
    ExitCode,     // the exit code when the argument is 1
    RaiseValue,   // the raised value, none for a re-raise (argument 1)
    Defaults,     // the default values that the type descriptor named by the argument counts
};

// How many values it leaves when it goes on to the following instruction.
enum class StackPushes : uint8_t {
    Zero,
    One,
    Two,
    Arg,       // one per unpacking target
    Unpacked,  // the targets before and after the star, and the starred list
};

// How many values it leaves when it jumps.
enum class TakenPushes : uint8_t {
    Same,  // as when it goes on
    Zero,
    One,
};

struct OpcodeInfo {
    std::string_view name;  // empty for bytes that are no opcode
    OperandKind operand = OperandKind::Unused;
    FlowKind flow = FlowKind::Next;
    ArgumentDisplay display = ArgumentDisplay::Hidden;
    StackPops pops = StackPops::Zero;
    StackPushes pushes = StackPushes::Zero;
    TakenPushes taken = TakenPushes::Same;
    std::string_view exported;  // the OPCODES name; empty when not offered
    int8_t exported_position = -1;
};

namespace detail {
constexpr std::array<OpcodeInfo, 256> make_opcode_table() {
    std::array<OpcodeInfo, 256> table{};
#define MORVEL_OPCODE(name, byte, operand, flow, shown, pops, pushes, taken, exported, position)          \
    table[byte] = OpcodeInfo{#name,           OperandKind::operand, FlowKind::flow,      ArgumentDisplay::shown, \
                             StackPops::pops, StackPushes::pushes,  TakenPushes::taken, exported, position};
#include "bytecode/opcodes.def"
#undef MORVEL_OPCODE
    return table;
}
}  // namespace detail

// Indexed by byte; bytes 0 and 100 to 255 hold an empty entry.
inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = detail::make_opcode_table();

constexpr bool is_opcode_byte(uint8_t byte) { return byte >= kFirstOpcodeByte && byte <= kLastOpcodeByte; }

// The opcode of a byte from 1 to 99; nothing for any other byte.
constexpr std::optional<OpCode> opcode_from_byte(uint8_t byte) {
    if (!is_opcode_byte(byte)) return std::nullopt;
    return static_cast<OpCode>(byte);
}

constexpr uint8_t opcode_byte(OpCode op) { return static_cast<uint8_t>(op); }

constexpr const OpcodeInfo& opcode_info(OpCode op) { return kOpcodeTable[opcode_byte(op)]; }

// The opcode's name as the table spells it; the trace line, the disassembly and every other text
// form use this one text.
constexpr std::string_view opcode_name(OpCode op) { return opcode_info(op).name; }

// The opcode of that exact name.
std::optional<OpCode> opcode_from_name(std::string_view name);

}  // namespace morvel::compiler
