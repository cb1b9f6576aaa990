#include "bytecode/run_code.h"

#include "bytecode/code_verifier.h"
#include "bytecode/dict_get_add_store.h"
#include "bytecode/format_parts.h"
#include "bytecode/offset_method_calls.h"
#include "bytecode/operand_layout.h"

#include <optional>
#include <vector>

namespace morvel::compiler {
namespace {

constexpr uint32_t kMembers[] = {
#define MORVEL_INTERNAL_OPCODE(name, byte, members) members,
#include "bytecode/internal_opcodes.def"
#undef MORVEL_INTERNAL_OPCODE
};

// Where a comparison's group names sit: Eq, Ne, Lt, Le, Gt, Ge in internal_opcodes.def order.
std::optional<uint8_t> comparison_rank(OpCode op) {
    switch (op) {
        case OpCode::Eq: return 0;
        case OpCode::Ne: return 1;
        case OpCode::Lt: return 2;
        case OpCode::Le: return 3;
        case OpCode::Gt: return 4;
        case OpCode::Ge: return 5;
        default: return std::nullopt;
    }
}

std::optional<uint8_t> arithmetic_rank(OpCode op) {
    switch (op) {
        case OpCode::Add: return 0;
        case OpCode::Sub: return 1;
        case OpCode::Mul: return 2;
        default: return std::nullopt;
    }
}

InternalOp offset_by(InternalOp first, uint8_t rank) {
    return static_cast<InternalOp>(static_cast<uint8_t>(first) + rank);
}

bool is_truth_jump(OpCode op) { return op == OpCode::JumpIfFalse || op == OpCode::JumpIfTrue; }

// The rank of the relation whose failure takes a truth jump after `comparison`: the comparison
// itself before JumpIfFalse, its negation before JumpIfTrue (on two ints `a >= b` holds exactly
// when `a < b` fails), so the group's step tests one relation and needs not read the jump's kind.
uint8_t falls_through_rank(uint8_t comparison, OpCode jump) {
    // Eq, Ne, Lt, Le, Gt, Ge negated: Ne, Eq, Ge, Gt, Le, Lt.
    constexpr uint8_t kNegated[] = {1, 0, 5, 4, 3, 2};
    return jump == OpCode::JumpIfTrue ? kNegated[comparison] : comparison;
}

// Where a call group's arguments end and its Call is, from the word's load at `at`: each
// argument is a LoadLocal, or a LoadLocal, a LoadConst of a small int and Add or Sub, and the
// Call takes as many as there are (none at all for `f()`). Zero when the instructions after the
// load are not that. `call` is Call, or TailCall for a tail call group.
size_t call_group_members(std::span<const Instruction> code, size_t at, std::span<const values::Value> constants,
                          OpCode call = OpCode::Call) {
    constexpr size_t kMostMembers = 9;
    size_t next = at + 1;
    uint32_t arguments = 0;
    while (next < code.size() && next - at < kMostMembers) {
        const Instruction instruction = code[next];
        if (instruction.op == call) {
            return instruction.arg == arguments ? next - at + 1 : 0;
        }
        if (instruction.op != OpCode::LoadLocal) return 0;
        ++arguments;
        if (next + 2 < code.size() && code[next + 1].op == OpCode::LoadConst) {
            const Instruction constant = code[next + 1];
            const OpCode combine = code[next + 2].op;
            if (constant.arg >= constants.size() || !constants[constant.arg].is_int() ||
                (combine != OpCode::Add && combine != OpCode::Sub))
                return 0;
            next += 3;
        } else {
            next += 1;
        }
    }
    return 0;
}

// Where a method call group's CallMethod is, from the receiver's load at `at`: each argument a
// LoadLocal, and the CallMethod takes them all, of a name the code has. Zero otherwise.
size_t method_call_group_members(std::span<const Instruction> code, size_t at, size_t name_count) {
    const size_t most = internal_members(static_cast<uint8_t>(InternalOp::LocalMethodCall6));
    for (size_t next = at + 1; next < code.size() && next - at < most; ++next) {
        if (code[next].op == OpCode::CallMethod) {
            const MethodCallOperand method = decode_method_call(code[next].arg);
            return method.count == next - at - 1 && method.name < name_count ? next - at + 1 : 0;
        }
        if (code[next].op != OpCode::LoadLocal) return 0;
    }
    return 0;
}

// The Call that takes the word pushed at `at` as its callee, when every instruction between is
// a load, an operator of two operands or a call, each working above that word: the word then
// lies right below the Call's arguments, unless a jump lands between. Zero otherwise, and for a
// Call of no arguments (a call group's). A guess for the loop, which tests what it reads.
size_t callee_call_at(std::span<const Instruction> code, size_t at) {
    constexpr size_t kFarthest = 64;
    uint64_t depth = 1;  // the words pushed since `at`, the callee word among them
    for (size_t next = at + 1; next < code.size() && next - at <= kFarthest; ++next) {
        const Instruction instruction = code[next];
        switch (instruction.op) {
            case OpCode::LoadLocal:
            case OpCode::LoadConst:
            case OpCode::LoadScope:
            case OpCode::LoadGlobal:
                ++depth;
                break;
            case OpCode::Add:
            case OpCode::Sub:
            case OpCode::Mul:
                if (depth < 3) return 0;
                --depth;
                break;
            case OpCode::Call:
                if (uint64_t{instruction.arg} + 1 == depth) return instruction.arg > 0 ? next : 0;
                if (uint64_t{instruction.arg} + 2 > depth) return 0;
                depth -= instruction.arg;
                break;
            default:
                return 0;
        }
    }
    return 0;
}

// The group that starts at `at`, if any. A constant member must be a small int of the pool
// (or, dropped at once, a word without a count): the loop then reads it without a test.
std::optional<InternalOp> group_at(std::span<const Instruction> code, size_t at, std::span<const values::Value> constants,
                                   size_t name_count, uint32_t proxy_name) {
    const size_t left = code.size() - at;
    if (left >= 3 && code[at].op == OpCode::DupTop && code[at + 1].op == OpCode::StoreLocal &&
        code[at + 2].op == OpCode::StoreScope)
        return InternalOp::DupToLocalAndScope;
    if (left >= 2 && code[at].op == OpCode::LoadConst && code[at + 1].op == OpCode::CallKw &&
        code[at].arg < constants.size())
        return InternalOp::NamesCallKw;
    if (left >= 2 && code[at].op == OpCode::LoadConst && code[at + 1].op == OpCode::PopTop &&
        code[at].arg < constants.size() && !constants[code[at].arg].is_counted())
        return InternalOp::ConstDropped;
    if (left >= 2 && (code[at].op == OpCode::LoadLocal || code[at].op == OpCode::LoadConst)) {
        const bool local = code[at].op == OpCode::LoadLocal;
        if (local || code[at].arg < constants.size()) {
            if (code[at + 1].op == OpCode::Return) return local ? InternalOp::LocalReturn : InternalOp::ConstReturn;
            if (left >= 3 && code[at + 1].op == OpCode::PopBlock && code[at + 2].op == OpCode::Return)
                return local ? InternalOp::LocalBlockReturn : InternalOp::ConstBlockReturn;
        }
    }
    if (left >= 2 && code[at].op == OpCode::PopBlock && code[at + 1].op == OpCode::Return) return InternalOp::BlockReturn;
    if (left >= 2 && code[at].op == OpCode::Add) {
        if (code[at + 1].op == OpCode::Return) return InternalOp::AddReturn;
        if (left >= 3 && code[at + 1].op == OpCode::PopBlock && code[at + 2].op == OpCode::Return)
            return InternalOp::AddBlockReturn;
    }
    if (code[at].op == OpCode::LoadScope && code[at].arg < name_count) {
        if (const size_t members = call_group_members(code, at, constants, OpCode::TailCall))
            return offset_by(InternalOp::ScopeTailCall2, static_cast<uint8_t>(members - 2));
    }
    if (code[at].op == OpCode::LoadScope) {
        if (code[at].arg >= name_count || code[at].arg == proxy_name) return std::nullopt;
        const size_t members = call_group_members(code, at, constants);
        if (members == 0) return std::nullopt;
        if (members == 2) return InternalOp::ScopeCall2;
        return offset_by(InternalOp::ScopeCall3, static_cast<uint8_t>(members - 3));
    }
    if (code[at].op == OpCode::LoadLocal) {
        if (const size_t members = call_group_members(code, at, constants)) {
            if (members == 2) return InternalOp::LocalCall2;
            return offset_by(InternalOp::LocalCall3, static_cast<uint8_t>(members - 3));
        }
    }
    if (code[at].op == OpCode::LoadLocal) {
        if (const size_t members = method_call_group_members(code, at, name_count))
            return offset_by(InternalOp::LocalMethodCall2, static_cast<uint8_t>(members - 2));
        if (is_offset_method_call(code, at, constants, name_count)) return InternalOp::LocalMethodCallOffset5;
        if (left >= 2 && code[at + 1].op == OpCode::GetAttr && code[at + 1].arg < name_count) return InternalOp::LocalField;
    }
    if (left < 2 || code[at].op != OpCode::LoadLocal) return std::nullopt;
    if (code[at + 1].op == OpCode::StoreScope) return InternalOp::LocalToScope;
    if (left < 3) return std::nullopt;
    const Instruction second = code[at + 1];
    const OpCode third = code[at + 2].op;
    if (second.op == OpCode::LoadScope) {
        if (auto rank = arithmetic_rank(third)) return offset_by(InternalOp::LocalScopeAdd, *rank);
        return std::nullopt;
    }
    const bool local_second = second.op == OpCode::LoadLocal;
    const bool const_second = second.op == OpCode::LoadConst && second.arg < constants.size() &&
                              constants[second.arg].is_int();
    if (!local_second && !const_second) return std::nullopt;
    if (auto rank = comparison_rank(third); rank && left >= 4 && is_truth_jump(code[at + 3].op))
        return offset_by(local_second ? InternalOp::LocalsEqJump : InternalOp::LocalConstEqJump,
                         falls_through_rank(*rank, code[at + 3].op));
    if ((third == OpCode::FloorDiv || third == OpCode::Mod) && const_second && constants[second.arg].as_int() != 0)
        return third == OpCode::Mod ? InternalOp::LocalConstMod : InternalOp::LocalConstFloorDiv;
    if (auto rank = arithmetic_rank(third)) {
        if (local_second) return offset_by(InternalOp::LocalsAdd, *rank);
        if (left >= 4 && code[at + 3].op == OpCode::StoreLocal) return offset_by(InternalOp::LocalConstAddStore, *rank);
        return offset_by(InternalOp::LocalConstAdd, *rank);
    }
    return std::nullopt;
}

}  // namespace

uint32_t internal_members(uint8_t byte) {
    if (!is_internal_byte(byte)) return 0;
    const size_t index = byte - kFirstInternalByte;
    return index < std::size(kMembers) ? kMembers[index] : 0;
}

namespace {

// The variant of a group that folds the body's PopBlock which also clears the body block's locals.
InternalOp clearing_variant(InternalOp group) {
    switch (group) {
    case InternalOp::LocalBlockReturn: return InternalOp::LocalBlockClearReturn;
    case InternalOp::ConstBlockReturn: return InternalOp::ConstBlockClearReturn;
    case InternalOp::BlockReturn: return InternalOp::BlockClearReturn;
    case InternalOp::AddBlockReturn: return InternalOp::AddBlockClearReturn;
    default: return group;
    }
}

// The bytecode as the run form starts: bytes that are no opcode become 0, targets past the end
// the end.
std::vector<Instruction> clamped_copy(std::span<const Instruction> bytecode) {
    std::vector<Instruction> run;
    run.reserve(bytecode.size() + 1);
    for (const Instruction& instruction : bytecode) {
        Instruction copy = instruction;
        if (!is_opcode_byte(static_cast<uint8_t>(copy.op))) copy.op = static_cast<OpCode>(0);
        // A target past the end means the frame's end (the FrameEnd below), as the loop reads
        // it: clamped once here, the jumps need no test.
        if (opcode_info(copy.op).operand == OperandKind::Target && copy.arg > bytecode.size()) {
            copy.arg = static_cast<uint32_t>(bytecode.size());
        }
        run.push_back(copy);
    }
    return run;
}

// The operand stack's depth at a body-end group's first member that leaves the stack empty
// once the Return popped the result: a quiet frame's return of such a group (dispatch.cpp's
// RETURN_QUIET_FRAME) then has no words to give back and tests none. None for the other groups.
std::optional<uint64_t> emptying_depth(InternalOp group) {
    switch (group) {
    case InternalOp::LocalBlockReturn:
    case InternalOp::ConstBlockReturn: return 0;
    case InternalOp::AddBlockReturn: return 2;
    default: return std::nullopt;
    }
}

}  // namespace

std::vector<Instruction> make_checked_run_code(std::span<const Instruction> bytecode) {
    std::vector<Instruction> run = clamped_copy(bytecode);
    for (Instruction& instruction : run) instruction.op = as_opcode(InternalOp::CheckedOnly);
    run.push_back(make_instruction(as_opcode(InternalOp::FrameEnd)));
    return run;
}

std::vector<Instruction> make_run_code(std::span<const Instruction> bytecode, std::span<const values::Value> constants,
                                       size_t name_count, bool body_binds_locals, uint32_t* loaded_call_name,
                                       uint32_t proxy_name) {
    std::vector<Instruction> run = clamped_copy(bytecode);
    // Groups do not overlap: a member past the first keeps its public byte, which the group's
    // step reads.
    // A name loaded as the callee of a later Call that is no call group's (its arguments run
    // calls of their own) makes a CalleeLoad; the Calls of one name, the first such, become
    // LoadedCalls, which ask that name's remembered callee.
    std::vector<bool> loaded_calls;
    std::optional<uint32_t> loaded_name;
    // The depths, analysed at the first body-end group that needs them. Where the analysis
    // refuses the code the groups are made as they are elsewhere: such code runs only in the
    // loop with hooks, where no group runs whole, or holds a MakeStruct or MakeTrait (whose
    // defaults the analysis is not told), which code that binds no local never holds, so no
    // quiet frame runs it.
    std::optional<std::vector<uint64_t>> depths;
    bool depths_analysed = false;
    for (size_t at = 0; at < bytecode.size();) {
        auto group = group_at(bytecode, at, constants, name_count, proxy_name);
        if (group && body_binds_locals) {
            group = clearing_variant(*group);
        } else if (group) {
            if (const std::optional<uint64_t> emptying = emptying_depth(*group)) {
                if (!depths_analysed) {
                    depths = stack_depths(bytecode);
                    depths_analysed = true;
                }
                // Elsewhere (a return inside an expression) its members run as they are; the
                // PopBlock and Return after the first may still make a group of their own.
                if (depths && (*depths)[at] != *emptying) group.reset();
            }
        }
        if (group) {
            run[at].op = as_opcode(*group);
            at += internal_members(static_cast<uint8_t>(*group));
            continue;
        }
        if (!loaded_calls.empty() && loaded_calls[at]) {
            run[at].op = as_opcode(InternalOp::LoadedCall);
        } else if (bytecode[at].op == OpCode::LoadScope && bytecode[at].arg < name_count) {
            if (const size_t call = callee_call_at(bytecode, at)) {
                run[at].op = as_opcode(InternalOp::CalleeLoad);
                if (!loaded_name || *loaded_name == bytecode[at].arg) {
                    loaded_name = bytecode[at].arg;
                    loaded_calls.resize(bytecode.size());
                    loaded_calls[call] = true;
                }
            }
        }
        ++at;
    }
    mark_format_parts(bytecode, constants, run);
    mark_dict_get_add_stores(bytecode, constants, name_count, run);
    if (loaded_call_name != nullptr) *loaded_call_name = loaded_name.value_or(0);
    run.push_back(make_instruction(as_opcode(InternalOp::FrameEnd)));
    return run;
}

}  // namespace morvel::compiler
