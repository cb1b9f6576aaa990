/*
 * Matches five adjacent instructions by opcode, then checks their operands.
 */
#include "bytecode/offset_method_calls.h"

#include "bytecode/operand_layout.h"

namespace morvel::compiler {

bool is_offset_method_call(std::span<const Instruction> code, size_t at, std::span<const values::Value> constants,
                           size_t name_count) {
    // The subtraction is unsigned, so `at` must not exceed code.size().
    if (code.size() - at < kOffsetMethodCallMembers) return false;
    const Instruction* m = code.data() + at;
    if (m[0].op != OpCode::LoadLocal || m[1].op != OpCode::LoadLocal || m[2].op != OpCode::LoadConst) return false;
    // The bounds test must precede the pool read.
    if (m[2].arg >= constants.size() || !constants[m[2].arg].is_int()) return false;
    if (m[3].op != OpCode::Add && m[3].op != OpCode::Sub) return false;
    if (m[4].op != OpCode::CallMethod) return false;
    // For example, 0x00030001 decodes to name 3 and count 1.
    const MethodCallOperand method = decode_method_call(m[4].arg);
    return method.count == 1 && method.name < name_count;
}

}  // namespace morvel::compiler
