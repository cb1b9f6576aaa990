// The run form of a code object: the instructions the dispatch loop runs. It is the bytecode
// with the same offsets and arguments, and one FrameEnd after the last instruction, so the loop
// never tests for the end; a jump target past the end becomes the end (the FrameEnd), so a jump
// needs no test either; a byte that is no opcode becomes 0, so that no byte from outside
// reads as an internal operation. Where a few instructions that the loop can do as one follow
// each other (internal_opcodes.def), the first one's byte names the group. Only the opcode
// bytes (and targets past the end) differ, so positions, jump targets, handlers and breakpoints
// by offset stay the same,
// and a loop that must run one instruction at a time reads the public byte at the same offset.
#pragma once

#include "bytecode/instruction.h"
#include "values/value.h"

#include <cstdint>
#include <span>
#include <vector>

namespace morvel::compiler {

enum class InternalOp : uint8_t {
#define MORVEL_INTERNAL_OPCODE(name, byte, members) name = byte,
#include "bytecode/internal_opcodes.def"
#undef MORVEL_INTERNAL_OPCODE
};

inline constexpr uint8_t kFirstInternalByte = static_cast<uint8_t>(InternalOp::FrameEnd);

constexpr OpCode as_opcode(InternalOp op) { return static_cast<OpCode>(static_cast<uint8_t>(op)); }
constexpr bool is_internal_byte(uint8_t byte) { return byte >= kFirstInternalByte; }

// The public instructions an internal one stands for (0 for FrameEnd and for public bytes).
uint32_t internal_members(uint8_t byte);

// The run form of `bytecode` over its constant pool and its `name_count` names. A ScopeCall group,
// a CalleeLoad, a LocalField or a LocalMethodCall group is made only for a name the code has, so
// its step reads the name's caches with no bounds test. Where `body_binds_locals` (the body block a plain call steps over has locals to
// clear), a group that folds the body's PopBlock is its clearing variant; otherwise that PopBlock,
// with no block open, has nothing to clear and the group does not ask. `loaded_call_name`, when
// given, is set to the name the run form's LoadedCalls ask (CodeObject::loaded_call_name).
// `proxy_name`, the index of the name a frame's `super` proxy answers (kNoProxyName: none), makes
// no ScopeCall group: the groups' one look leaves the proxy out.
inline constexpr uint32_t kNoProxyName = ~uint32_t{0};
std::vector<Instruction> make_run_code(std::span<const Instruction> bytecode, std::span<const values::Value> constants,
                                       size_t name_count, bool body_binds_locals = false,
                                       uint32_t* loaded_call_name = nullptr, uint32_t proxy_name = kNoProxyName);

// The run form of code the loop must run with its operand-stack, local-slot, constant and target
// tests: code without a verified depth (verify_stack_depth) or with a local slot or constant
// index past its table (verify_loop_operands). Each
// instruction is a CheckedOnly with the public argument (jump targets clamped as above), then
// the FrameEnd: whichever way a frame comes to such code (a call, a return to it, a handler,
// a resumed run), the loop without tests meets a CheckedOnly first and hands it over.
std::vector<Instruction> make_checked_run_code(std::span<const Instruction> bytecode);

}  // namespace morvel::compiler
