// The dispatch loop's rare instructions, each the out-of-line step it ran before it moved here.
#include "exec/vm/dispatch_rare.h"

#include "exec/vm/dispatch_calls.h"
#include "exec/vm/dispatch_nd.h"
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/dispatch_patterns.h"
#include "exec/vm/dispatch_types.h"

#include <string>

namespace morvel::vm::ops {

using compiler::OpCode;

// Most steps return their Result as it is. Raise, MatchPattern and MatchFail build a bare VMError,
// which is wrapped here so that the loop sees a failure like that of the other steps. Steps called
// without `arg`, such as ResumeUnwind and BindMatch, ignore the operand.
Result<void, VMError> run_rare_instruction(VM& vm, Frame& frame, Host& host, OpCode op, uint32_t arg) {
    switch (op) {
        case OpCode::PatchClosure: return patch_closure(vm, frame, arg);
        case OpCode::CheckExcMatch: return check_exc_match(vm, frame, arg);
        case OpCode::LoadException: return load_exception(vm, frame, arg);
        case OpCode::ResumeUnwind: return resume_unwind(vm, frame);
        case OpCode::Raise: return err(raise(vm, frame, arg));
        case OpCode::Globals: return push_globals(vm, frame, host);
        case OpCode::Locals: return push_locals(vm, frame, host);
        // The opcode goes along with the operand here, because unpack takes it as a parameter; no
        // other case passes it on.
        case OpCode::UnpackEx: return unpack(vm, frame, op, arg);
        case OpCode::MatchPattern: return err(legacy_match_pattern());
        case OpCode::MatchPatternVM: return match_pattern_vm(vm, frame, arg);
        case OpCode::MatchAssignPatternVM: return match_assign_pattern_vm(vm, frame, arg);
        case OpCode::BindMatch: return bind_match(vm, frame);
        case OpCode::MatchFail: return err(match_fail(frame, arg));
        case OpCode::Broadcast: return broadcast(vm, frame, host, arg);
        case OpCode::NdRecursion: return nd_recursion(vm, frame, host, arg);
        case OpCode::NdMap: return nd_map(vm, frame, host, arg);
        case OpCode::NdEmptyTopos: return nd_empty_topos(vm, frame);
        case OpCode::MakeStruct: return make_struct(vm, frame, host, arg);
        case OpCode::MakeTrait: return make_trait(vm, frame, host, arg);
        case OpCode::MakeEnum: return make_enum(vm, frame, host, arg);
        case OpCode::MakeUnion: return make_union(vm, frame, host, arg);
        // An opcode without a case falls through to the error below instead of being skipped, so a
        // new rare instruction needs a case here as well as its routing in the loop.
        default: break;
    }
    // This is an internal fault, which except handlers do not catch; only finally handlers see it
    // on its way out. The text gives the opcode as a number.
    return err(VMError::internal_fault("no rare instruction " + std::to_string(static_cast<unsigned>(op))));
}

}  // namespace morvel::vm::ops
