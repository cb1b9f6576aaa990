/*
 * Finds nine-instruction groups in the public bytecode and marks each in the run form by replacing
 * the opcode of its first member.
 */
#include "bytecode/dict_get_add_store.h"

#include "bytecode/operand_layout.h"
#include "bytecode/run_code.h"

namespace morvel::compiler {
namespace {

bool int_constant(const Instruction& instruction, std::span<const values::Value> constants) {
    return instruction.op == OpCode::LoadConst && instruction.arg < constants.size() &&
           constants[instruction.arg].is_int();
}

bool is_group(std::span<const Instruction> code, size_t at, std::span<const values::Value> constants,
              size_t name_count) {
    // The caller keeps `at` below the size, so the subtraction cannot wrap, and the members read
    // below are all in range.
    if (code.size() - at < kDictGetAddStoreMembers) return false;
    const Instruction* m = code.data() + at;
    const bool key_load = m[1].op == OpCode::LoadLocal || m[1].op == OpCode::LoadConst;
    // The second load of the dict and of the key must repeat the first, so that get and the store
    // concern the same pair.
    if (m[0].op != OpCode::LoadLocal || !key_load || m[2] != m[0] || m[3] != m[1]) return false;
    if (!int_constant(m[kDefaultMember], constants) || !int_constant(m[kStepMember], constants)) return false;
    if (m[kGetMember].op != OpCode::CallMethod || m[7].op != OpCode::Add || m[kStoreMember].op != OpCode::SetItem)
        return false;
    const MethodCallOperand method = decode_method_call(m[kGetMember].arg);
    return method.count == 2 && method.name < name_count;
}

}  // namespace

void mark_dict_get_add_stores(std::span<const Instruction> bytecode, std::span<const values::Value> constants,
                              size_t name_count, std::vector<Instruction>& run) {
    for (size_t at = 0; at < bytecode.size(); ++at) {
        if (!is_group(bytecode, at, constants, name_count)) continue;
        bool public_bytes = true;
        // A member already rewritten in the run form belongs to another internal operation, so the
        // group is left alone. `run` must be as long as `bytecode`, index for index.
        for (size_t k = 0; k < kDictGetAddStoreMembers; ++k) public_bytes = public_bytes && run[at + k].op == bytecode[at + k].op;
        if (!public_bytes) continue;
        run[at].op = as_opcode(InternalOp::DictGetAddStore);
        // The loop adds one more: a group at 10 moves `at` to 18, and the search resumes at 19.
        at += kDictGetAddStoreMembers - 1;
    }
}

}  // namespace morvel::compiler
