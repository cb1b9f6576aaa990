// The dispatch loop. Handlers that stay in the loop are a few lines over the registers below;
// the others are out-of-line functions of dispatch_*.cpp. With GCC and Clang each handler ends
// in its own indirect jump (labels as values); other compilers get the same handlers in a
// switch.
//
// Registers: `ip` points at the next instruction, `sp` one past the top of the operand stack,
// with the frame, the instruction counter and the VM. ip and sp are written back to the frame
// (SAVE) before anything out of line runs and read again (RELOAD) after it, because that code
// may move the frame arena (stack and locals together), reshape the locals or set the frame's
// ip. GCC allocates registers over the whole function, so every value live across a call
// anywhere in it competes for the callee-saved registers: keep loop-wide values few (the code
// is read through the frame, op is read again after calls) and let rare work go out of line.
#include "exec/vm/dispatch.h"

#include "bytecode/dict_get_add_store.h"
#include "bytecode/opcode.h"
#include "bytecode/operand_layout.h"
#include "bytecode/run_code.h"
#include "exec/vm/builtin_fast_calls.h"
#include "exec/vm/dispatch_access.h"
#include "exec/vm/dispatch_calls.h"
#include "exec/vm/dispatch_methods.h"
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/dispatch_rare.h"
#include "exec/vm/struct_operators.h"
#include "exec/vm/exception_unwind.h"
#include "exec/vm/fetched_op.h"
#include "exec/vm/member_cache.h"
#include "exec/vm/nd_calls.h"
#include "exec/vm/offset_arguments.h"
#include "exec/vm/ops/dict_get_add_store.h"
#include "exec/vm/ops/exact_builtin_methods.h"
#include "exec/vm/filled_calls.h"
#include "exec/vm/plain_calls.h"
#include "exec/vm/plain_tail_call.h"
#include "exec/vm/quiet_blocks.h"
#include "exec/vm/scope_load_fast.h"
#include "exec/vm/scope_store_fast.h"
#include "exec/vm/seq_iter.h"
#include "exec/vm/small_int_sums.h"
#include "exec/vm/stepped_body_block.h"
#include "runtime/value_counts.h"
#include "values/bigint.h"
#include "values/value_ops.h"

#include <string>

#if defined(__GNUC__) && !defined(MORVEL_DISPATCH_SWITCH)
#define MORVEL_COMPUTED_GOTO 1
#else
#define MORVEL_COMPUTED_GOTO 0
#endif

#if defined(__GNUC__)
#define MORVEL_LIKELY(x) __builtin_expect(!!(x), 1)
#define MORVEL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define MORVEL_LIKELY(x) (x)
#define MORVEL_UNLIKELY(x) (x)
#endif

namespace morvel::vm {

using compiler::Instruction;
using compiler::OpCode;
using values::Value;

namespace {

VMError invalid_opcode(uint8_t byte) {
    return VMError::internal_fault("invalid opcode byte " + std::to_string(byte));
}

// An instruction index no further than one past the last instruction (which ends the frame).
inline ptrdiff_t clamp_index(uint64_t index, ptrdiff_t count) {
    return index < static_cast<uint64_t>(count) ? static_cast<ptrdiff_t>(index) : count;
}

// A plain block starting past the last local: entering it saves nothing.
inline bool is_idle_block_start(uint32_t arg, size_t local_count) {
    return !compiler::decode_block_start(arg).scoped && arg >= local_count;
}

inline bool is_truth_jump(OpCode op) { return op == OpCode::JumpIfFalse || op == OpCode::JumpIfTrue; }

// Whether a word held in a register may own a count: it sets one of the tag bits every counted
// tag sets (kMaybeCountedBits); is_counted then decides.
inline bool may_own_count(Value v) { return (v.bits & kMaybeCountedBits) != 0; }

// Python's floor division and modulo of two small ints, y not 0.
inline int64_t floor_quotient(int64_t x, int64_t y) {
    const int64_t q = x / y;
    const int64_t m = x % y;
    return m != 0 && ((m < 0) != (y < 0)) ? q - 1 : q;
}
inline int64_t floor_remainder(int64_t x, int64_t y) {
    const int64_t m = x % y;
    return m != 0 && ((m < 0) != (y < 0)) ? m + y : m;
}

// The count at which the loop next leaves its straight path: every instruction while a debug
// callback is set, else the next periodic check.
inline uint64_t next_attention(const VM& vm, uint64_t count) {
    return vm.debug_callback.get() != nullptr ? 0 : (count | kCheckIntervalMask) + 1;
}

#if defined(__GNUC__) && !defined(MORVEL_DISPATCH_SWITCH)
bool fill_unnamed_bytes(void* (&handlers)[256], void* invalid) {
    for (void*& handler : handlers) {
        if (handler == nullptr) handler = invalid;
    }
    return true;
}
#endif

// Truth of the words the loop decides by tag; the rest go out of line.
inline bool fast_truth(Value v, bool& truth) {
    if (v.is_bool()) {
        truth = v.as_bool();
        return true;
    }
    if (v.is_int()) {
        truth = v.as_int() != 0;
        return true;
    }
    if (v.is_nil()) {
        truth = false;
        return true;
    }
    if (v.is_double()) {
        truth = (v.bits << 1) != 0;
        return true;
    }
    return false;
}

}  // namespace

Result<void, VMError> vm_enter_frame(VM& vm, FramePtr& current, FramePtr callee) {
    if (vm.frames.size() >= vm.frame_depth_limit) {
        frame_release(vm.frame_pool, std::move(callee), vm.structs());
        return err(VMError::frame_overflow());
    }
    callee->marks.caller_waits = current != nullptr && current->code;
    vm.frames.push_back(std::move(current));
    current = std::move(callee);
    return {};
}

namespace {

// The finished frame goes back to the pool and the caller becomes current with the result.
Result<void, VMError> hand_back(VM& vm, FramePtr& current, Value result) {
    Frame* finished = current.release();
    current.reset(vm.frames.back().release());
    vm.frames.pop_back();
    const bool discard = finished->discard_result;
    const bool negate = finished->negate_result;
    frame_recycle(vm.frame_pool, finished, vm.structs());
    if (MORVEL_UNLIKELY(!vm.pending_nd_calls.empty())) pending_nd_recursion(vm, result);
    if (discard) return vm_value_release(vm.structs(), result);
    if (negate) [[unlikely]] {
        bool truth;
        if (!fast_truth(result, truth)) {
            auto tested = ops::truthy_slow(result);
            MORVEL_TRY(vm_value_release(vm.structs(), result));
            if (!tested) return err(std::move(tested).error());
            truth = *tested;
        }
        result = Value::boolean(!truth);
    }
    current->stack.push(result);
    return {};
}

// Return takes the newest call record. It names the returning frame's code unless records and
// frames parted (an error taken by a caller leaves the callee's record): then the code is kept
// for the records that may still name it.
Result<void, VMError> return_from_call(VM& vm, FramePtr& current, Value result) {
    const bool named = !vm.call_stack.empty() && vm.call_stack.back().name.code() == current->code.get();
    if (!vm.call_stack.empty()) vm.call_stack.pop_back();
    if (MORVEL_UNLIKELY(!named)) retire_frame_code(vm, *current);
    return hand_back(vm, current, result);
}

}  // namespace

Result<void, VMError> vm_return_to_caller(VM& vm, FramePtr& current, Value result) {
    // No record is taken on this road: the frame's may stay.
    retire_frame_code(vm, *current);
    return hand_back(vm, current, result);
}

namespace {

// The loop's registers are ip, sp, the frame, the counter and the VM; the running code and
// its first instruction are read through the frame where a handler needs them. Kept as
// variables they take a register (or a stack slot, for the same load) from the five.
struct FrameCode {
    Frame* const& frame;
    const compiler::CodeObject* get() const { return frame->code.get(); }
    operator const compiler::CodeObject*() const { return get(); }
    const compiler::CodeObject* operator->() const { return get(); }
    const compiler::CodeObject& operator*() const { return *get(); }
};
struct RunStart {
    const FrameCode& code;
    operator const Instruction*() const { return code->run_code(); }
};

// The loop is made twice: without hooks the straight path tests for none of them. The one without
// sets `handed_over` when it stops at code the verifier did not prove, for the other to go on.
template <bool kHooks>
Result<Value, VMError> dispatch_loop(VM& vm, FramePtr& current, Host& host, bool* handed_over) {
    values::StructRegistry& registry = vm.structs();
    constexpr bool hooks = kHooks;
    // The loop with hooks also runs the code the verifier did not prove (its run form hands such
    // a frame over, make_checked_run_code), so only it tests the operand stack's bounds, each
    // local slot, constant index and range loop target. Of verified code the verifier proved
    // what the tests would find: no instruction takes more values than the stack holds on any
    // path, every target lies within the code, and every local slot and constant an instruction
    // names lies within the code's locals (which every frame running it has) and constants.
    constexpr bool checked = kHooks;

    Frame* frame;
    // The running frame's code, read through the frame at each use, like insns below.
    const FrameCode code{frame};
    const RunStart insns{code};
    const Instruction* ip;
    Value* sp;
    FetchedOp op = OpCode::Nop;
    uint64_t count = vm.instruction_count;
    Value value;

// The running-frame pointer the loop was given holds the frame register from here on: the plain
// calls and returns leave it, and only code that runs after a SAVE (every step it is handed to,
// and whoever reads it once the loop has ended) sees it. It owns nothing meanwhile (a frame it
// still names waits or is parked), so it is let go of before it is set.
#define HAND_FRAME_TO_CURRENT()        \
    do {                               \
        (void)current.release();       \
        current.reset(frame);          \
    } while (0)
// Also brings the VM's instruction counter and current position up to date: both live in
// registers between out-of-line steps, and only code that runs after a SAVE can read them.
#define SAVE()                                                        \
    do {                                                              \
        frame->ip = static_cast<uint64_t>(ip - insns);                \
        frame->stack.top_ref() = sp;                                  \
        vm.instruction_count = count;                                 \
        if (ip > insns) vm.position = code->position(static_cast<size_t>(ip - insns - 1)); \
        HAND_FRAME_TO_CURRENT();                                      \
    } while (0)
#define RELOAD_REGISTERS()                                                              \
    do {                                                                                \
        ip = insns + clamp_index(frame->ip, CODE_SIZE());                               \
        sp = frame->stack.top_ref();                                                    \
    } while (0)
#define LOAD_FRAME()                                        \
    do {                                                    \
        frame = current.get();                              \
        if (code == nullptr) {                              \
            vm.instruction_count = count;                   \
            return Value::nil();                            \
        }                                                   \
        RELOAD_REGISTERS();                                 \
    } while (0)
// The frame register set to a frame known to have code (a callee, or the caller a plain call
// returns to); its code and run start are read through it.
#define ENTER_FRAME(next)                                   \
    do {                                                    \
        frame = (next);                                     \
    } while (0)
// Runs an out-of-line step that may touch the frame; leaves with its error.
#define CALL_OUT(expr)                                 \
    do {                                               \
        SAVE();                                        \
        auto morvel_step_ = (expr);                    \
        RELOAD_REGISTERS();                            \
        if (MORVEL_UNLIKELY(!morvel_step_.ok())) {     \
            return err(std::move(morvel_step_).error()); \
        }                                              \
    } while (0)
#define FAIL(error_expr)                \
    do {                                \
        SAVE();                         \
        return err(error_expr);         \
    } while (0)
#define TRY_COUNT(expr)                                  \
    do {                                                 \
        auto morvel_count_ = (expr);                     \
        if (MORVEL_UNLIKELY(!morvel_count_.ok())) {      \
            SAVE();                                      \
            return err(std::move(morvel_count_).error()); \
        }                                                \
    } while (0)
// Growing may move the whole frame arena, the locals with it.
#define PUSH(v)                                        \
    do {                                               \
        if (MORVEL_UNLIKELY(sp == frame->stack.limit())) { \
            frame->stack.top_ref() = sp;               \
            frame->stack.grow(1);                      \
            sp = frame->stack.top_ref();               \
        }                                              \
        *sp++ = (v);                                   \
    } while (0)
// Read from the frame rather than held in a variable: fewer values live across the whole loop
// leave GCC more registers for the ones every handler uses.
#define LOCAL_COUNT() (frame->locals.size())
#define LOCALS() (frame->locals.data())
#define STACK_SIZE() static_cast<size_t>(sp - frame->stack.base())
// A pop that finds an empty stack gives nil: where the verifier's proof does not reach (the end
// of the frame, which a path may reach with nothing pushed) and in the checked loop.
#define POP_OR_NIL() (sp == frame->stack.base() ? Value::nil() : *--sp)
#define POP() (checked ? POP_OR_NIL() : *--sp)
#define TOP() (checked && sp == frame->stack.base() ? Value::nil() : sp[-1])
// Whether the stack holds the `n` values the running instruction takes: always, in verified code.
#define STACK_HOLDS(n) (!checked || STACK_SIZE() >= (n))
// Whether local `slot` lies within the frame's locals (`local_count` of them): always, in
// verified code.
#define SLOT_IN(slot, local_count) (!checked || (slot) < (local_count))
#define LOCAL_IN_RANGE(slot) SLOT_IN(slot, LOCAL_COUNT())
// Read from the code object where a jump needs it: a register for the end of the code would
// cost every handler more than the load costs the jumps.
#define CODE_SIZE() static_cast<ptrdiff_t>(code->bytecode().size())
// The depth analysis keeps every target of verified code within it (the end included).
#define JUMP_TO(target) \
    (ip = insns + (checked ? clamp_index((target), CODE_SIZE()) : static_cast<ptrdiff_t>(target)))
// A target from the run form's own arguments, which the run form clamped when it was made.
#define JUMP_TO_RUN_TARGET(target) (ip = insns + (target))
#define OFFSET() static_cast<uint64_t>(ip - insns - 1)
// The running instruction's public byte, for a handler of several that is never a group's first
// member: its own byte in the run form, except in code the checked run form runs.
#define OWN_OP() (checked ? code->bytecode()[OFFSET()].op : ip[-1].op)
// The running instruction's argument, read where a handler uses it rather than at every fetch:
// a loop-wide copy costs a store and a load per instruction.
#define ARG() (ip[-1].arg)

// A debug callback installed while the loop runs (by code the program called, or by another
// thread while this one let the interpreter go) takes effect at the next instruction.
#define HOOKS_ON() (hooks || MORVEL_UNLIKELY(vm.debug_callback.get() != nullptr))

#if MORVEL_COMPUTED_GOTO
    // Bytes that name no operation, public or internal, go to the invalid-opcode trap.
    static void* kHandlers[256] = {
        &&op_invalid,
#define MORVEL_OPCODE(name, ...) &&op_##name,
#include "bytecode/opcodes.def"
#undef MORVEL_OPCODE
#define MORVEL_INTERNAL_OPCODE(name, ...) &&op_##name,
#include "bytecode/internal_opcodes.def"
#undef MORVEL_INTERNAL_OPCODE
    };
    static const bool kHandlersComplete = fill_unnamed_bytes(kHandlers, &&op_invalid);
    (void)kHandlersComplete;
#define TARGET(name) op_##name:
#define INTERNAL_TARGET(name) op_##name:
#define GO_HANDLER() goto* kHandlers[op.byte()]
#else
// By byte: the internal operations are no members of OpCode.
#define TARGET(name) case static_cast<uint8_t>(OpCode::name):
#define INTERNAL_TARGET(name) case static_cast<uint8_t>(compiler::InternalOp::name):
#define GO_HANDLER() goto run_handler
#endif

// Fetches the next instruction and jumps to its handler. One comparison of the counter with
// the point of attention sends the periodic check and a debug callback that was set during the
// run out of the straight path; the end of the frame is an instruction of the run form.
#define NEXT()                                                                              \
    do {                                                                                    \
        op = ip->op;                                                                        \
        ++ip;                                                                               \
        ++count;                                                                            \
        if (hooks || MORVEL_UNLIKELY(count >= vm.attention_at)) goto attention;             \
        GO_HANDLER();                                                                       \
    } while (0)
// NEXT() for an instruction a group's room took in (GROUP_ROOM): no test for attention.
#define NEXT_IN_ROOM() \
    do {               \
        op = ip->op;   \
        ++ip;          \
        ++count;       \
        GO_HANDLER();  \
    } while (0)
// The common tail of the handlers.
#define TAIL() NEXT()
// Whether the instructions of a group after the fetched one may run within its step: none of
// them reaches the point of attention (the periodic check, a debug callback), so the counter
// comes out exact. A group in a loop with hooks never runs whole.
#define GROUP_ROOM(members) (!hooks && count + ((members) - 1) < vm.attention_at)
// GROUP_ROOM for a call group, whose room takes in the callee's first instruction: the fetch
// of that instruction then needs no test (START_GROUPED_CALLEE).
#define CALL_GROUP_ROOM(members) GROUP_ROOM((members) + 1)
// CALL_GROUP_ROOM with the counter moved first to where the callee's first fetch leaves it (the
// members and that instruction), the room its new value below the point of attention: the count
// then stays in its register across the frame's placement, where the room's sum went to a stack
// slot and came back. Every road that declines gives the members back first.
#define CALL_GROUP_COUNTED(members) ((count += (members)), !hooks && count < vm.attention_at)
// A group whose fast path does not apply runs as its first member; the others follow as the
// public instructions they are.
#define RUN_FIRST_MEMBER(first) \
    do {                        \
        op = OpCode::first;     \
        GO_HANDLER();           \
    } while (0)

    if constexpr (!hooks) vm.attention_at = next_attention(vm, count);
    LOAD_FRAME();
    NEXT();

    // One instruction at a time: a group of the run form runs as its public first member, so
    // the checks and the hooks see every instruction.
// The public instruction at ip - 1: a group's first member, or the byte itself.
#define PUBLIC_OP() \
    (compiler::is_opcode_byte(static_cast<uint8_t>(ip[-1].op)) ? ip[-1].op : code->bytecode()[OFFSET()].op)
attention:
    if (MORVEL_UNLIKELY(op == compiler::as_opcode(compiler::InternalOp::FrameEnd))) {
        --count;
        goto frame_end;
    }
    // Before the periodic check and the hooks, which the checked loop runs for the instruction.
    if (!checked && MORVEL_UNLIKELY(op == compiler::as_opcode(compiler::InternalOp::CheckedOnly))) GO_HANDLER();
    if ((count & kCheckIntervalMask) == 0) CALL_OUT(ops::periodic_check(vm));
    if constexpr (!hooks) vm.attention_at = next_attention(vm, count);
    if (HOOKS_ON()) {
        SAVE();
        // The debugger pauses before the instruction runs, so the paused frame is as the program
        // left it at that point.
        if (ops::before_instruction(vm, *frame, PUBLIC_OP(), ARG(), OFFSET())) CALL_OUT(ops::debug_pause(vm, *frame));
    }
    // Read again after the steps above (which leave ip as it was) rather than kept across them:
    // a loop-wide op live across calls costs the hot handlers a register.
    op = PUBLIC_OP();
    if (MORVEL_UNLIKELY(!compiler::is_opcode_byte(op.byte()))) goto op_invalid;
    GO_HANDLER();
#undef PUBLIC_OP

frame_end: {
    value = POP_OR_NIL();
    if (vm.frames.empty()) {
        SAVE();
        return value;
    }
    SAVE();
    {
        auto handed = vm_return_to_caller(vm, current, value);
        LOAD_FRAME();
        if (MORVEL_UNLIKELY(!handed.ok())) FAIL(std::move(handed).error());
    }
    NEXT();
}

#if !MORVEL_COMPUTED_GOTO
run_handler:
    switch (op.byte()) {
#endif

    TARGET(Nop)
    TARGET(Breakpoint) {
        TAIL();
    }

    TARGET(LoadConst) {
        // Read through the code object: two fewer values live across the whole loop.
        Value word = !checked || ARG() < code->constants().size() ? code->constants()[ARG()] : Value::nil();
        if (word.is_counted()) TRY_COUNT(vm_value_retain(registry, word));
        PUSH(word);
        TAIL();
    }

    TARGET(LoadLocal) {
        Value word = LOCAL_IN_RANGE(ARG()) ? LOCALS()[ARG()] : Value::nil();
        // A function word (a function value about to be called) counts in this VM's own table.
        if (word.is_counted()) TRY_COUNT(ops::retain_loaded(vm, registry, word));
        PUSH(word);
        TAIL();
    }

    TARGET(StoreLocal) {
        Value word = POP();
        Value old = word;
        if (MORVEL_LIKELY(LOCAL_IN_RANGE(ARG()))) {
            old = LOCALS()[ARG()];
            LOCALS()[ARG()] = word;
        }
        if (old.is_counted()) TRY_COUNT(vm_value_release(registry, old));
        TAIL();
    }

    TARGET(LoadScope) {
        if (const Value* named = ops::load_scope_from_cache(vm, *frame, host, ARG())) {
            Value word = *named;
            TRY_COUNT(ops::retain_loaded(vm, registry, word));
            PUSH(word);
            TAIL();
        }
        CALL_OUT(ops::load_scope(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(StoreScope) {
        if (STACK_HOLDS(1) && ops::store_scope_uncounted(vm, *frame, host, ARG(), sp[-1])) {
            --sp;
            TAIL();
        }
        CALL_OUT(ops::store_scope(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(LoadGlobal) {
        if (const Value* named = ops::load_global_from_cache(vm, *frame, host, ARG())) {
            Value word = *named;
            if (word.is_counted()) TRY_COUNT(ops::retain_loaded(vm, registry, word));
            PUSH(word);
            TAIL();
        }
        CALL_OUT(ops::load_global(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(PopTop) {
        Value word = POP();
        if (word.is_counted()) TRY_COUNT(vm_value_release(registry, word));
        TAIL();
    }

    TARGET(DupTop) {
        Value word = TOP();
        if (word.is_counted()) TRY_COUNT(vm_value_retain(registry, word));
        PUSH(word);
        TAIL();
    }

    TARGET(RotTwo) {
        if (STACK_HOLDS(2)) std::swap(sp[-1], sp[-2]);
        TAIL();
    }

    TARGET(Jump) {
        JUMP_TO_RUN_TARGET(ARG());
        TAIL();
    }

    TARGET(JumpIfFalse)
    TARGET(JumpIfTrue) {
        Value word = POP();
        bool truth;
        if (!fast_truth(word, truth)) {
            SAVE();
            auto tested = ops::truthy_slow(word);
            RELOAD_REGISTERS();
            TRY_COUNT(vm_value_release(registry, word));
            if (!tested) FAIL(std::move(tested).error());
            truth = *tested;
        }
        // The handler's own byte, read after the slow road: never a group's first member.
        if (truth == (OWN_OP() == OpCode::JumpIfTrue)) JUMP_TO_RUN_TARGET(ARG());
        TAIL();
    }

    TARGET(JumpIfFalseOrPop)
    TARGET(JumpIfTrueOrPop) {
        Value word = TOP();
        bool truth;
        if (!fast_truth(word, truth)) {
            SAVE();
            auto tested = ops::truthy_slow(word);
            RELOAD_REGISTERS();
            if (!tested) FAIL(std::move(tested).error());
            truth = *tested;
        }
        if (truth == (OWN_OP() == OpCode::JumpIfTrueOrPop)) {
            JUMP_TO_RUN_TARGET(ARG());
        } else if (STACK_HOLDS(1)) {
            --sp;
            if (word.is_counted()) TRY_COUNT(vm_value_release(registry, word));
        }
        TAIL();
    }

    TARGET(JumpIfNone) {
        if (!STACK_HOLDS(1)) {
            JUMP_TO_RUN_TARGET(ARG());
        } else {
            Value word = *--sp;
            if (word.is_nil()) JUMP_TO_RUN_TARGET(ARG());
            if (word.is_counted()) TRY_COUNT(vm_value_release(registry, word));
        }
        TAIL();
    }

    TARGET(JumpIfNotNoneOrPop) {
        Value word = TOP();
        if (!word.is_nil()) {
            JUMP_TO_RUN_TARGET(ARG());
        } else if (STACK_HOLDS(1)) {
            --sp;
        }
        TAIL();
    }

    TARGET(GetIter) {
        CALL_OUT(ops::get_iter(vm, *frame, host));
        TAIL();
    }

    TARGET(ForIter) {
        Value word;
        // The next item of a list or tuple walk that is an immediate word is read here: no
        // Python code runs on that step. The end and every other item take the general step.
        if (MORVEL_LIKELY(STACK_HOLDS(1))) {
            if (SeqIter* walk = borrowed_seq_iter(sp[-1]); walk != nullptr && seq_iter_next_immediate(*walk, word) > 0) {
                // The body's first instruction, the item's store into a local, is made here too.
                // It still counts as an instruction, so it is not taken over where the periodic
                // check or the hooks would have run before it. The run form ends in an instruction
                // of its own, so the next one can always be read.
                if (MORVEL_LIKELY(ip->op == OpCode::StoreLocal && LOCAL_IN_RANGE(ip->arg) && GROUP_ROOM(2))) {
                    Value old = LOCALS()[ip->arg];
                    LOCALS()[ip->arg] = word;
                    ++count;
                    ++ip;
                    if (old.is_counted()) TRY_COUNT(vm_value_release(registry, old));
                    TAIL();
                }
                PUSH(word);
                TAIL();
            }
        }
        SAVE();
        auto stepped = ops::for_iter(vm, *frame);
        RELOAD_REGISTERS();
        if (!stepped) FAIL(std::move(stepped).error());
        if (!*stepped) JUMP_TO_RUN_TARGET(ARG());
        TAIL();
    }

    TARGET(ForRangeInt) {
        const auto [counter_slot, end_slot, descending, exit_distance] = compiler::decode_range_loop(ARG());
        Value i = LOCAL_IN_RANGE(counter_slot) ? LOCALS()[counter_slot] : Value::nil();
        bool go_on = false;
        if (LOCAL_IN_RANGE(end_slot)) {
            Value limit = LOCALS()[end_slot];
            if (MORVEL_LIKELY(i.is_int() && limit.is_int())) {
                go_on = descending ? i.as_int() > limit.as_int() : i.as_int() < limit.as_int();
            } else if (values::is_integer(i) && values::is_integer(limit)) {
                // Bounds past the small-int range still count exactly; only non-integers end
                // the loop.
                const int order = values::integer_compare(i, limit);
                go_on = descending ? order > 0 : order < 0;
            }
        }
        if (!go_on) JUMP_TO(OFFSET() + exit_distance);
        TAIL();
    }

    TARGET(ForRangeStep) {
        const compiler::RangeStepOperand layout = compiler::decode_range_step(ARG());
        const uint32_t counter_slot = layout.counter_slot;
        const int64_t step = layout.step;
        if (LOCAL_IN_RANGE(counter_slot)) {
            Value old = LOCALS()[counter_slot];
            if (MORVEL_LIKELY(!old.is_bigint())) {
                // A counter leaving the small-int range becomes a big integer: a wrapped one
                // would restart the loop far below its end.
                LOCALS()[counter_slot] = values::value_from_i64((old.is_int() ? old.as_int() : 0) + step);
            } else {
                LOCALS()[counter_slot] = ops::big_counter_step(old, step);
            }
            if (old.is_counted()) TRY_COUNT(vm_value_release(registry, old));
        }
        JUMP_TO(layout.header);
        TAIL();
    }

// The caller, current again after a return that released nothing, resumed with the
// uncounted result `result`: its PopTop of it runs here, the next instruction fetched by
// `fetch`, as is the caller's next one when the result is pushed instead. `outermost` tells
// whether no caller is left below it; `members` more instructions are counted on each road.
// Both, and `result` (kept out of `value`, a stack slot, until a road needs it there), are
// given so that a group's own return keeps them in registers.
#define RESUME_QUIETLY(fetch, result, outermost, members)           \
    do {                                                            \
        ip = frame->resume;                                         \
        if (MORVEL_UNLIKELY(outermost)) {                           \
            count += (members);                                     \
            value = (result);                                       \
            goto resume_outermost;                                  \
        }                                                           \
        if (ip->op == OpCode::PopTop) {                             \
            sp = frame->stack.top_ref();                            \
            count += (members) + 1;                                 \
            ++ip;                                                   \
            fetch();                                                \
        }                                                           \
        count += (members);                                         \
        sp = ops::push_returned(*frame, (result));                  \
        fetch();                                                    \
    } while (0)

    TARGET(Return)
    return_entry: {
        // A plain call's marks also say no handler is open.
        if (frame->marks.return_word() != kPlainReturnMarks && !frame->handler_stack.empty()) {
            VMError signal = VMError::return_value(POP());
            SAVE();
            if (find_exception_handler(vm, *frame, signal)) {
                RELOAD_REGISTERS();
                NEXT();
            }
            // No finally handler took it: the value goes back where it was.
            RELOAD_REGISTERS();
            if (signal.kind() != VMErrorKind::Return) FAIL(std::move(signal));
            PUSH(signal.returned());
        }
        value = POP();
    return_value:
        // A group's result (HAND_TO_RETURN) in a frame with a handler to find: the Return runs
        // from its start, as after the group's members one by one.
        if (frame->marks.return_word() != kPlainReturnMarks && !frame->handler_stack.empty()) [[unlikely]] {
            PUSH(value);
            goto return_entry;
        }
        if (Frame* caller = ops::leave_plain_call(vm, frame, registry, sp)) [[likely]] {
            ENTER_FRAME(caller);
            goto resume_caller;
        }
        SAVE();
        // A key's return into its nested run: the loop ends here, where LOAD_FRAME would end it
        // at the base after the general return (the count saved above), with the result.
        if (frame->returns_to_run_base && ops::leave_into_run_base(vm, current, frame, registry, sp)) return value;
        if (vm.frames.empty()) {
            if (!vm.call_stack.empty()) vm.call_stack.pop_back();
            return err(VMError::return_value(value));
        }
        {
            // The caller is current from here on, also when giving the value back fails.
            auto handed = return_from_call(vm, current, value);
            LOAD_FRAME();
            if (MORVEL_UNLIKELY(!handed.ok())) FAIL(std::move(handed).error());
        }
        if (vm.frames.empty() && !ops::outer_locals_current(vm, *frame)) CALL_OUT(ops::refresh_outer_locals(vm, *frame));
        NEXT();
    }

    // The plain return of a frame with the plain call's marks, or else with those of a frame
    // that owns no count (kQuietReturnMarks), told second so that the plain frames pay nothing
    // for it; such a frame opened no block record. Resumed at `resumed`, or `quietly_resumed`
    // after the quiet return, which released nothing.
#define LEAVE_PENDING_OR_QUIET(no_blocks, resumed, quietly_resumed)                                \
    do {                                                                                          \
        if (frame->marks.return_word() == kPlainReturnMarks) [[likely]] {                         \
            if (Frame* caller = ops::leave_pending_call(vm, frame, registry, sp, no_blocks)) [[likely]] { \
                ENTER_FRAME(caller);                                                              \
                goto resumed;                                                                     \
            }                                                                                     \
        } else if (frame->marks.return_word() == kQuietReturnMarks) [[likely]] {                  \
            if (Frame* caller = ops::leave_quiet_call(vm, frame, sp)) [[likely]] {                \
                ENTER_FRAME(caller);                                                              \
                goto quietly_resumed;                                                             \
            }                                                                                     \
        }                                                                                         \
    } while (0)

    // The Return's end for a group that ended the body and found no block record open: the
    // plain return without asking again.
return_value_no_blocks:
    LEAVE_PENDING_OR_QUIET(true, resume_caller, resume_caller);
    goto return_value;

    // The Return's ends for a group whose result owns no count and whose room took in the
    // caller's next instruction (HAND_QUIET_TO_RETURN): a dropped result needs neither the
    // room test nor the count test.
    // The callee's ip is still at the group's first member.
return_quiet:
    LEAVE_PENDING_OR_QUIET(false, resume_quietly, resume_in_room);
    // Any other frame without a handler (a pending return failed above tries again there).
    if (frame->handler_stack.empty()) {
        if (Frame* caller = ops::leave_plain_call(vm, frame, registry, sp)) {
            ENTER_FRAME(caller);
            goto resume_quietly;
        }
    }
    ip += 1;
    goto return_value;
return_quiet_no_blocks:
    LEAVE_PENDING_OR_QUIET(true, resume_quietly, resume_in_room);
    ip += 2;
    goto return_value;
resume_quietly:
    RESUME_QUIETLY(NEXT, value, vm.frames.empty(), 0);
    // After a return that ran no finalizer: the quiet group's room took in the caller's next
    // instruction and the one after it, and nothing since can have asked for attention, so
    // their fetches need no test.
resume_in_room:
    RESUME_QUIETLY(NEXT_IN_ROOM, value, vm.frames.empty(), 0);
#undef LEAVE_PENDING_OR_QUIET

    // The caller of a plain return, current again, takes the result in `value`.
resume_caller:
    // Where its own run left it at the call, inside its code: no clamp.
    ip = frame->resume;
    if (MORVEL_UNLIKELY(vm.frames.empty())) {
    resume_outermost:
        sp = ops::push_returned(*frame, value);
        if (!ops::outer_locals_current(vm, *frame)) CALL_OUT(ops::refresh_outer_locals(vm, *frame));
        NEXT();
    }
    // A call made for its effect: the caller's PopTop of the result runs here, counted as its own
    // instruction, where neither the periodic check nor a hook comes before it. The result is
    // never pushed; a failed release is the PopTop's, at its position.
    if (ip->op == OpCode::PopTop && GROUP_ROOM(2)) {
        sp = frame->stack.top_ref();
        ++count;
        ++ip;
        if (may_own_count(value) && value.is_counted()) TRY_COUNT(vm_value_release(registry, value));
        NEXT();
    }
    sp = ops::push_returned(*frame, value);
    NEXT();

    // A call that starts a frame continues in it without the common tail; a Python callee ran
    // inside the instruction and its frame goes on as after any other instruction. A new frame
    // steps over a first block that saves nothing, as the plain Call does (its locals may not
    // outnumber the code's: surplus ones would be saved).
// Starts a callee frame made on a plain road (the arguments placed as the first locals, every
// other local unbound): only the caller's resume point is written back (Frame::resume: the
// pending call record reads the call's position from it), the callee's registers are set here. A body block that starts at or
// past the arguments would save only unbound words, and its PopBlock, finding no block open,
// clears its locals as the restore would (stepped_body_block.h), so the loop does not run it;
// the debugger still steps through it.
#define START_CALLEE(callee)                                           \
    do {                                                               \
        ENTER_FRAME(callee);                                           \
        ip = HOOKS_ON() ? code->run_code() : code->fresh_run_start();  \
        sp = frame->stack.base();                                      \
        NEXT();                                                        \
    } while (0)
// START_CALLEE for a group's call, which runs only while no hook is on (CALL_GROUP_ROOM): the
// body block is stepped over without asking, and the callee's first instruction, inside the
// group's room, is fetched without the test for attention.
#define START_GROUPED_CALLEE(callee) \
    do {                             \
        ++count;                     \
        START_COUNTED_CALLEE(callee); \
    } while (0)
// START_GROUPED_CALLEE for a call group whose counter already took in its members and the
// callee's first instruction (CALL_GROUP_COUNTED).
#define START_COUNTED_CALLEE(callee)                       \
    do {                                                   \
        ENTER_FRAME(callee);                               \
        ip = code->fresh_run_next();                       \
        sp = frame->stack.base();                          \
        op = ip[-1].op;                                    \
        GO_HANDLER();                                      \
    } while (0)
#define CALL_GENERAL(step)                                                    \
    do {                                                                      \
        SAVE();                                                               \
        auto morvel_called_ = step(vm, current, host, ARG());                 \
        LOAD_FRAME();                                                         \
        if (MORVEL_UNLIKELY(!morvel_called_.ok())) FAIL(std::move(morvel_called_).error()); \
        if (*morvel_called_) {                                                \
            if (!HOOKS_ON() && ip == insns && frame->block_stack.empty() &&        \
                LOCAL_COUNT() <= code->nlocals()) {                           \
                ip += code->idle_entry();                                     \
            }                                                                 \
            NEXT();                                                           \
        }                                                                     \
        TAIL();                                                               \
    } while (0)

    // A function word whose keywords the site's answer binds starts as the plain Call starts its
    // callee; everything else goes out of line.
    TARGET(CallKw) {
        if (MORVEL_LIKELY(STACK_SIZE() > uint64_t{ARG() >> 8} + (ARG() & 0xFF) + 1 && OFFSET() >= 1 &&
                          OFFSET() <= code->bytecode().size())) {
            frame->resume = ip;
            // The public form of the names' load: the run form holds a group's byte there.
            if (Frame* callee = ops::enter_keyword_call(vm, *frame, registry, *code,
                                                        code->bytecode()[OFFSET() - 1], sp, ARG())) [[likely]] {
                START_CALLEE(callee);
            }
        }
        CALL_GENERAL(ops::call_kw);
    }

    // A method the member cache names as a frame method starts as the plain Call starts its
    // callee; everything else goes out of line.
    TARGET(CallMethod) {
        {
            const compiler::MethodCallOperand method = compiler::decode_method_call(ARG());
            // The receiver's kind first: other receivers leave after the fewest tests.
            if (MORVEL_LIKELY(STACK_SIZE() > method.count && sp[-static_cast<ptrdiff_t>(method.count) - 1].is_struct() &&
                              method.name < code->names().size())) {
                frame->resume = ip;
                if (Frame* callee = ops::enter_cached_method(vm, *frame, registry, *code, sp, method.name,
                                                             method.count)) [[likely]] {
                    // Either kind of method places exactly its parameters.
                    START_CALLEE(callee);
                }
            } else if (STACK_SIZE() > method.count && sp[-static_cast<ptrdiff_t>(method.count) - 1].is_py_object()) {
                // `get` of an exact dict, `append` of an exact list: the C operation the code's
                // member cache names, with no general road.
                SAVE();
                auto served = ops::call_exact_builtin_method(registry, frame->stack, *code, method.name, method.count);
                RELOAD_REGISTERS();
                if (MORVEL_UNLIKELY(!served.ok())) FAIL(std::move(served).error());
                if (*served) TAIL();
            }
        }
        CALL_GENERAL(ops::call_method);
    }
#undef CALL_GENERAL

// A release that failed while a tail call reused the frame (kept in `fault`), raised once the
// frame is the callee's, at the tail call's position `at` in the code `left` ran.
#define FAIL_IN_REUSED_FRAME(left, at)                \
    do {                                              \
        vm.instruction_count = count;                 \
        vm.position = (left)->position(at);           \
        HAND_FRAME_TO_CURRENT();                      \
        LOAD_FRAME();                                 \
        FAIL(std::move(fault).error());               \
    } while (0)

    // A function word whose code takes the arguments as they lie starts in the reused frame as
    // the plain Call starts its callee; the loop with hooks takes the general road.
    TARGET(TailCall) {
        if constexpr (!hooks) {
            Result<void, VMError> fault;
            const size_t at = static_cast<size_t>(ip - insns - 1);
            const compiler::CodeObject* left = code;
            if (ops::enter_plain_tail_call(vm, *frame, registry, sp, ARG(), fault)) [[likely]] {
                if (MORVEL_UNLIKELY(!fault.ok())) FAIL_IN_REUSED_FRAME(left, at);
                START_CALLEE(frame);
            }
        }
        SAVE();
        // The frame's record names the code it was called with, which the reuse replaces.
        vm.call_stack.write_pending();
        if (MORVEL_LIKELY(STACK_SIZE() > ARG() && sp[-static_cast<ptrdiff_t>(ARG()) - 1].is_function())) {
            auto reused = ops::plain_tail_call(vm, *frame, ARG());
            if (MORVEL_UNLIKELY(!reused.ok())) {
                LOAD_FRAME();
                FAIL(std::move(reused).error());
            }
            if (*reused) {
                LOAD_FRAME();
                NEXT();
            }
        }
        auto called = ops::tail_call(vm, current, host, ARG());
        LOAD_FRAME();
        if (MORVEL_UNLIKELY(!called.ok())) FAIL(std::move(called).error());
        if (*called) NEXT();
        TAIL();
    }

    // Only the caller's resume point is written back on the plain road: the callee's frame starts
    // with its registers set here, and the caller's are read again from the frame on return.
    TARGET(Call) {
        // The tag alone: the canary names no entry, and the plain road's table look-up sends it on.
        if (MORVEL_LIKELY(STACK_SIZE() > ARG() && sp[-static_cast<ptrdiff_t>(ARG()) - 1].has_tag(values::Tag::Function))) {
            frame->resume = ip;
            if (Frame* callee = ops::enter_plain_call(vm, *frame, sp, sp[-static_cast<ptrdiff_t>(ARG()) - 1],
                                                      ARG())) [[likely]] {
                START_CALLEE(callee);
            }
            // Fewer arguments than parameters, the rest taking their defaults.
            if (Frame* callee = ops::enter_defaulted_call(vm, *frame, registry, sp,
                                                          sp[-static_cast<ptrdiff_t>(ARG()) - 1], ARG())) {
                START_CALLEE(callee);
            }
        }
        SAVE();
        auto called = ops::call(vm, current, host, ARG());
        LOAD_FRAME();
        if (MORVEL_UNLIKELY(!called.ok())) FAIL(std::move(called).error());
        if (*called) NEXT();
        TAIL();
    }

    TARGET(MakeFunction) {
        CALL_OUT(ops::make_function(vm, *frame, host, ARG()));
        TAIL();
    }

    // A plain block that starts past the last local (a function body, a branch that binds
    // nothing) saves and restores nothing: it stays in the loop. So does one whose locals are
    // all unbound (a block in a loop, entered again): its record keeps no word (quiet_blocks.h).
    TARGET(PushBlock) {
        if (MORVEL_LIKELY(is_idle_block_start(ARG(), LOCAL_COUNT()) ||
                          ops::block_start_saves_nothing(ARG(), frame->locals))) {
            frame->block_stack.emplace_back().first_slot = ARG();
            TAIL();
        }
        CALL_OUT(ops::push_block(vm, *frame, host, ARG()));
        TAIL();
    }

    // With no block open this is the end of a body whose block start a fresh entry stepped
    // over: its locals, if any, are cleared as the block's restore would clear them, in the
    // loop while none owns a count. So are those of a block whose record kept no word.
    TARGET(PopBlock) {
        if (frame->block_stack.empty()) {
            if (MORVEL_LIKELY(ops::leave_body_block_quietly(vm, *frame, *code))) TAIL();
            CALL_OUT(ops::leave_stepped_body_block(vm, *frame));
            TAIL();
        }
        if (MORVEL_LIKELY(ARG() != 1 && frame->block_stack.back().saved_count == 0 &&
                          ops::leave_block_quietly(vm, *frame, frame->block_stack.back().first_slot))) {
            frame->block_stack.pop_back();
            TAIL();
        }
        CALL_OUT(ops::pop_block(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(Break)
    TARGET(Continue) {
        VMError signal = op == OpCode::Break ? VMError::break_signal() : VMError::continue_signal();
        SAVE();
        if (find_exception_handler(vm, *frame, signal)) {
            RELOAD_REGISTERS();
            NEXT();
        }
        return err(std::move(signal));
    }

    TARGET(SetupExcept)
    TARGET(SetupFinally) {
        frame->handler_stack.push_back(
            HandlerRecord{ARG(), STACK_SIZE(), frame->block_stack.size(), op == OpCode::SetupFinally});
        frame->marks.handlers_open = true;
        TAIL();
    }

    TARGET(PopHandler) {
        if (!frame->handler_stack.empty()) {
            frame->handler_stack.pop_back();
            if (frame->handler_stack.empty()) frame->marks.handlers_open = false;
        }
        TAIL();
    }

    TARGET(ClearException) {
        if (!frame->exception_stack.empty()) frame->exception_stack.pop_back();
        TAIL();
    }

    TARGET(Halt) {
        value = POP();
        SAVE();
        vm.halt_stack_depth = frame->stack.size();
        auto written = ops::halt_write_back(vm, *frame);
        if (!written) {
            frame->stack.push(value);
            return err(std::move(written).error());
        }
        return value;
    }

    TARGET(Exit) {
        int32_t exit_code = 0;
        if (ARG() == 1) {
            value = POP();
            exit_code = value.is_int() ? static_cast<int32_t>(static_cast<uint32_t>(value.bits)) : 1;
            if (value.is_counted()) TRY_COUNT(vm_value_release(registry, value));
        }
        FAIL(VMError::exit(exit_code));
    }

    // Operands other than two small ints; a struct operand whose type overloads the operator
    // runs the method in a frame of its own.
    // Operands other than two small ints go to the one slow road below (binary_slow).
#define BINARY_SLOW() goto binary_slow

    // Two small ints: computed here; their sum, difference and product always fit 64 bits.
#define INT_ARITHMETIC(name, expr)                                                       \
    TARGET(name) {                                                                       \
        if (MORVEL_LIKELY(STACK_HOLDS(2) && sp[-1].is_int() && sp[-2].is_int())) {       \
            const int64_t x = sp[-2].as_int();                                           \
            const int64_t y = sp[-1].as_int();                                           \
            int64_t r;                                                                   \
            if (MORVEL_LIKELY(expr && Value::fits_int(r))) {                             \
                sp[-2] = Value::small_int(r);                                            \
                --sp;                                                                    \
                TAIL();                                                                  \
            }                                                                            \
        }                                                                                \
        BINARY_SLOW();                                                                   \
    }
    INT_ARITHMETIC(Add, !__builtin_add_overflow(x, y, &r))
    INT_ARITHMETIC(Sub, !__builtin_sub_overflow(x, y, &r))
    INT_ARITHMETIC(Mul, !__builtin_mul_overflow(x, y, &r))
#undef INT_ARITHMETIC

    // A conditional jump right after the comparison takes its truth without the bool passing
    // through the stack. It still counts as an instruction, so it is not taken over where the
    // periodic check or the hooks would have run before it.
#define INT_COMPARISON(name, relation)                                                   \
    TARGET(name) {                                                                       \
        if (MORVEL_LIKELY(STACK_HOLDS(2) && sp[-1].is_int() && sp[-2].is_int())) {       \
            const bool holds = sp[-2].as_int() relation sp[-1].as_int();                 \
            if (MORVEL_LIKELY(is_truth_jump(ip->op) && GROUP_ROOM(2))) {                  \
                sp -= 2;                                                                 \
                ++count;                                                                 \
                const bool jump = holds == (ip->op == OpCode::JumpIfTrue);               \
                const uint32_t target = ip->arg;                                         \
                ++ip;                                                                    \
                if (jump) JUMP_TO_RUN_TARGET(target);                                    \
                TAIL();                                                                  \
            }                                                                            \
            sp[-2] = Value::boolean(holds);                                              \
            --sp;                                                                        \
            TAIL();                                                                      \
        }                                                                                \
        BINARY_SLOW();                                                                   \
    }
    INT_COMPARISON(Eq, ==)
    INT_COMPARISON(Ne, !=)
    INT_COMPARISON(Lt, <)
    INT_COMPARISON(Le, <=)
    INT_COMPARISON(Gt, >)
    INT_COMPARISON(Ge, >=)
#undef INT_COMPARISON

    // Floor division and modulo of two small ints round toward negative infinity, as Python's
    // do; a zero divisor goes out of line for its error.
#define INT_FLOOR_OPERATION(name, expr)                                                  \
    TARGET(name) {                                                                       \
        if (MORVEL_LIKELY(STACK_HOLDS(2) && sp[-1].is_int() && sp[-2].is_int() &&       \
                          sp[-1].as_int() != 0)) {                                       \
            const int64_t x = sp[-2].as_int();                                           \
            const int64_t y = sp[-1].as_int();                                           \
            [[maybe_unused]] const int64_t q = x / y;                                    \
            const int64_t m = x % y;                                                     \
            const bool adjust = m != 0 && ((m < 0) != (y < 0));                          \
            const int64_t r = (expr);                                                    \
            if (MORVEL_LIKELY(Value::fits_int(r))) {                                     \
                sp[-2] = Value::small_int(r);                                            \
                --sp;                                                                    \
                TAIL();                                                                  \
            }                                                                            \
        }                                                                                \
        BINARY_SLOW();                                                                   \
    }
    INT_FLOOR_OPERATION(FloorDiv, adjust ? q - 1 : q)
    INT_FLOOR_OPERATION(Mod, adjust ? m + y : m)
#undef INT_FLOOR_OPERATION

    TARGET(Pow)
    TARGET(Div)
    TARGET(BAnd)
    TARGET(BOr)
    TARGET(BXor)
    TARGET(LShift)
    TARGET(RShift)
    TARGET(In)
    TARGET(NotIn)
    TARGET(Is)
    TARGET(IsNot)
    // Operands other than two small ints; a struct operand whose type overloads the operator
    // runs the method in a frame of its own.
    binary_slow: {
        if (MORVEL_UNLIKELY(STACK_HOLDS(2) && (sp[-1].is_struct() || sp[-2].is_struct()))) {
            SAVE();
            auto morvel_called_ = ops::struct_binary_operator(vm, current, op);
            LOAD_FRAME();
            if (MORVEL_UNLIKELY(!morvel_called_.ok())) FAIL(std::move(morvel_called_).error());
            if (*morvel_called_) NEXT();
        }
        // The operator is the public byte at the handler's offset, read again after the call
        // above (a sum-and-return group starts with its Add).
        CALL_OUT(ops::binary_operator(vm, *frame, host, code->bytecode()[OFFSET()].op));
        TAIL();
    }

    TARGET(Neg)
    TARGET(Pos)
    TARGET(Not)
    TARGET(BNot)
    TARGET(ToBool)
    TARGET(TypeOf) {
        if (MORVEL_UNLIKELY(STACK_HOLDS(1) && sp[-1].is_struct())) {
            SAVE();
            auto morvel_called_ = ops::struct_unary_operator(vm, current, op);
            LOAD_FRAME();
            if (MORVEL_UNLIKELY(!morvel_called_.ok())) FAIL(std::move(morvel_called_).error());
            if (*morvel_called_) NEXT();
        }
        CALL_OUT(ops::unary_operator(vm, *frame, OWN_OP()));
        TAIL();
    }

    TARGET(BuildList)
    TARGET(BuildTuple)
    TARGET(BuildSet)
    TARGET(BuildDict)
    TARGET(BuildSlice)
    TARGET(BuildString) {
        CALL_OUT(ops::build(vm, *frame, op, ARG()));
        TAIL();
    }

    TARGET(FormatValue) {
        CALL_OUT(ops::format(vm, *frame, ARG()));
        TAIL();
    }

    TARGET(UnpackSequence) {
        CALL_OUT(ops::unpack(vm, *frame, op, ARG()));
        TAIL();
    }

    TARGET(GetAttr) {
        // A field of a struct instance holding an uncounted word (a number, a bool, nil), named
        // by the member cache, is read in the loop while other holders keep the instance; the
        // rest (counted fields, the last reference, every other receiver) goes out of line.
        if (MORVEL_LIKELY(STACK_HOLDS(1) && sp[-1].is_struct() && ARG() < code->names().size())) {
            if (slot_field(*code, ARG(), registry, live_slot(registry, sp[-1]), value)) {
                if (!value.is_counted() && values::struct_slot_release_shared(registry.slots[sp[-1].index()])) {
                    sp[-1] = value;
                    TAIL();
                }
            }
        }
        CALL_OUT(ops::get_attribute(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(SetAttr) {
        CALL_OUT(ops::set_attribute(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(GetItem) {
        CALL_OUT(ops::get_item(vm, *frame, host, ARG()));
        TAIL();
    }

    TARGET(SetItem) {
        CALL_OUT(ops::set_item(vm, *frame, host));
        TAIL();
    }

    // The rare instructions: one out-of-line step for all of them (dispatch_rare.h).
    TARGET(PatchClosure)
    TARGET(CheckExcMatch)
    TARGET(LoadException)
    TARGET(Raise)
    TARGET(Globals)
    TARGET(Locals)
    TARGET(UnpackEx)
    TARGET(MatchPattern)
    TARGET(MatchPatternVM)
    TARGET(MatchAssignPatternVM)
    TARGET(BindMatch)
    TARGET(MatchFail)
    TARGET(Broadcast)
    TARGET(NdRecursion)
    TARGET(NdMap)
    TARGET(NdEmptyTopos)
    TARGET(MakeStruct)
    TARGET(MakeTrait)
    TARGET(MakeEnum)
    TARGET(MakeUnion) {
        CALL_OUT(ops::run_rare_instruction(vm, *frame, host, op, ARG()));
        TAIL();
    }

    // The depth analysis takes a ResumeUnwind as the end of its path: one that finds nothing to
    // resume goes on where the analysis's proof does not reach, so the checked loop runs the rest.
    TARGET(ResumeUnwind) {
        CALL_OUT(ops::run_rare_instruction(vm, *frame, host, op, ARG()));
        if (!checked) goto hand_over;
        TAIL();
    }

    // --- the groups of the run form (run_code.h) ---------------------------------------------
    // `ip` points at the group's second member; each member's argument is where it was.
    INTERNAL_TARGET(FrameEnd) {
        // Not an instruction: the fetch counted it.
        --count;
        goto frame_end;
    }

    // The second small-int operand of a group: a constant (the run form only makes such groups
    // for a small-int constant) or a local, tested here.
#define CONSTANT_SECOND_OK true
#define CONSTANT_SECOND code->constants()[ip[0].arg].as_int()
#define LOCAL_SECOND_OK (LOCAL_IN_RANGE(ip[0].arg) && LOCALS()[ip[0].arg].is_int())
#define LOCAL_SECOND LOCALS()[ip[0].arg].as_int()

    // An `if` statement's dropped value where its jump lands (fib's `if n < 2 { return n }`):
    // the ConstDropped group run in the jump's step, where it would have run whole (its room
    // test, one instruction later); the run form ends in FrameEnd, so its two members can be read.
#define SKIP_DROPPED_CONSTANT()                                                              \
    do {                                                                                    \
        if (ip->op == compiler::as_opcode(compiler::InternalOp::ConstDropped) &&            \
            count + 2 < vm.attention_at) {                                                  \
            count += 2;                                                                     \
            ip += 2;                                                                        \
        }                                                                                   \
    } while (0)
    // A small-int local compared with a second small int, then the conditional jump on the truth:
    // the group's relation is the one under which the jump is not taken (the run form negated
    // the comparison before a JumpIfTrue), so the jump's kind is not read.
#define LOCAL_COMPARE_JUMP(name, second_ok, second, relation)                               \
    INTERNAL_TARGET(name) {                                                                 \
        const uint32_t a = ARG();                                                           \
        if (MORVEL_LIKELY(GROUP_ROOM(4) && LOCAL_IN_RANGE(a) && LOCALS()[a].is_int() && (second_ok))) { \
            const int64_t x = LOCALS()[a].as_int();                                         \
            const int64_t y = (second);                                                     \
            const bool jump = !(x relation y);                                              \
            const uint32_t target = ip[2].arg;                                              \
            count += 3;                                                                     \
            ip += 3;                                                                        \
            if (jump) {                                                                     \
                JUMP_TO_RUN_TARGET(target);                                                 \
                SKIP_DROPPED_CONSTANT();                                                    \
            }                                                                               \
            TAIL();                                                                         \
        }                                                                                   \
        RUN_FIRST_MEMBER(LoadLocal);                                                        \
    }
    LOCAL_COMPARE_JUMP(LocalsEqJump, LOCAL_SECOND_OK, LOCAL_SECOND, ==)
    LOCAL_COMPARE_JUMP(LocalsNeJump, LOCAL_SECOND_OK, LOCAL_SECOND, !=)
    LOCAL_COMPARE_JUMP(LocalsLtJump, LOCAL_SECOND_OK, LOCAL_SECOND, <)
    LOCAL_COMPARE_JUMP(LocalsLeJump, LOCAL_SECOND_OK, LOCAL_SECOND, <=)
    LOCAL_COMPARE_JUMP(LocalsGtJump, LOCAL_SECOND_OK, LOCAL_SECOND, >)
    LOCAL_COMPARE_JUMP(LocalsGeJump, LOCAL_SECOND_OK, LOCAL_SECOND, >=)
    LOCAL_COMPARE_JUMP(LocalConstEqJump, CONSTANT_SECOND_OK, CONSTANT_SECOND, ==)
    LOCAL_COMPARE_JUMP(LocalConstNeJump, CONSTANT_SECOND_OK, CONSTANT_SECOND, !=)
    LOCAL_COMPARE_JUMP(LocalConstLtJump, CONSTANT_SECOND_OK, CONSTANT_SECOND, <)
    LOCAL_COMPARE_JUMP(LocalConstLeJump, CONSTANT_SECOND_OK, CONSTANT_SECOND, <=)
    LOCAL_COMPARE_JUMP(LocalConstGtJump, CONSTANT_SECOND_OK, CONSTANT_SECOND, >)
    LOCAL_COMPARE_JUMP(LocalConstGeJump, CONSTANT_SECOND_OK, CONSTANT_SECOND, >=)
#undef LOCAL_COMPARE_JUMP
#undef SKIP_DROPPED_CONSTANT

    // A small-int local and a small-int constant combined into a local whose old word owns
    // nothing; a result past the small ints goes the public way and becomes a big integer.
#define LOCAL_CONST_ARITHMETIC_STORE(name, expr)                                            \
    INTERNAL_TARGET(name) {                                                                 \
        const uint32_t a = ARG();                                                           \
        const uint32_t into = ip[2].arg;                                                    \
        if (MORVEL_LIKELY(GROUP_ROOM(4) && LOCAL_IN_RANGE(a) && LOCAL_IN_RANGE(into) &&     \
                          LOCALS()[a].is_int() && !LOCALS()[into].is_counted())) {          \
            const int64_t x = LOCALS()[a].as_int();                                         \
            const int64_t y = code->constants()[ip[0].arg].as_int();                        \
            int64_t r;                                                                      \
            if (MORVEL_LIKELY(expr && Value::fits_int(r))) {                                \
                LOCALS()[into] = Value::small_int(r);                                       \
                count += 3;                                                                 \
                ip += 3;                                                                    \
                TAIL();                                                                     \
            }                                                                               \
        }                                                                                   \
        RUN_FIRST_MEMBER(LoadLocal);                                                        \
    }
    LOCAL_CONST_ARITHMETIC_STORE(LocalConstAddStore, !__builtin_add_overflow(x, y, &r))
    LOCAL_CONST_ARITHMETIC_STORE(LocalConstSubStore, !__builtin_sub_overflow(x, y, &r))
    LOCAL_CONST_ARITHMETIC_STORE(LocalConstMulStore, !__builtin_mul_overflow(x, y, &r))
#undef LOCAL_CONST_ARITHMETIC_STORE

    // A small-int local and a second small int (a constant or a local) combined on the stack.
#define LOCAL_ARITHMETIC_STEP(second_ok, second, expr)                                      \
    const uint32_t a = ARG();                                                               \
    if (MORVEL_LIKELY(GROUP_ROOM(3) && LOCAL_IN_RANGE(a) && LOCALS()[a].is_int() && (second_ok))) { \
        const int64_t x = LOCALS()[a].as_int();                                             \
        const int64_t y = (second);                                                         \
        int64_t r;                                                                          \
        if (MORVEL_LIKELY(expr && Value::fits_int(r))) {                                    \
            count += 2;                                                                     \
            ip += 2;                                                                        \
            PUSH(Value::small_int(r));                                                      \
            TAIL();                                                                         \
        }                                                                                   \
    }                                                                                       \
    RUN_FIRST_MEMBER(LoadLocal);
#define LOCAL_ARITHMETIC(name, second_ok, second, expr)                                     \
    INTERNAL_TARGET(name) {                                                                 \
        LOCAL_ARITHMETIC_STEP(second_ok, second, expr)                                      \
    }
    LOCAL_ARITHMETIC(LocalConstAdd, CONSTANT_SECOND_OK, CONSTANT_SECOND, !__builtin_add_overflow(x, y, &r))
    LOCAL_ARITHMETIC(LocalConstSub, CONSTANT_SECOND_OK, CONSTANT_SECOND, !__builtin_sub_overflow(x, y, &r))
    LOCAL_ARITHMETIC(LocalConstMul, CONSTANT_SECOND_OK, CONSTANT_SECOND, !__builtin_mul_overflow(x, y, &r))
    // The constant divisor is not 0 (the run form makes no group otherwise); the quotient and
    // remainder round toward negative infinity as in the public handlers.
    LOCAL_ARITHMETIC(LocalConstFloorDiv, CONSTANT_SECOND_OK, CONSTANT_SECOND, (r = floor_quotient(x, y), true))
    LOCAL_ARITHMETIC(LocalConstMod, CONSTANT_SECOND_OK, CONSTANT_SECOND, (r = floor_remainder(x, y), true))
    LOCAL_ARITHMETIC(LocalsAdd, LOCAL_SECOND_OK, LOCAL_SECOND, !__builtin_add_overflow(x, y, &r))
    LOCAL_ARITHMETIC(LocalsSub, LOCAL_SECOND_OK, LOCAL_SECOND, !__builtin_sub_overflow(x, y, &r))
    LOCAL_ARITHMETIC(LocalsMul, LOCAL_SECOND_OK, LOCAL_SECOND, !__builtin_mul_overflow(x, y, &r))
#undef CONSTANT_SECOND_OK
#undef CONSTANT_SECOND
#undef LOCAL_SECOND_OK
#undef LOCAL_SECOND

    // A small-int local and a small int read through the frame's closure (`x + n` in a closure
    // body, n captured), when the code's remembered answer proves the name's entry: what the
    // public LoadScope would push, read with no load of its own. An unproved answer runs the
    // members one by one, and their LoadScope remembers the answer for the next round.
#define SCOPE_SECOND_OK ((scoped = ops::proved_scope_entry(vm, *frame, ip[0].arg)) != nullptr && scoped->is_int())
#define SCOPE_SECOND scoped->as_int()
#define LOCAL_SCOPE_ARITHMETIC(name, expr)                                                \
    INTERNAL_TARGET(name) {                                                             \
        const Value* scoped;                                                            \
        LOCAL_ARITHMETIC_STEP(SCOPE_SECOND_OK, SCOPE_SECOND, expr)                      \
    }
    LOCAL_SCOPE_ARITHMETIC(LocalScopeAdd, !__builtin_add_overflow(x, y, &r))
    LOCAL_SCOPE_ARITHMETIC(LocalScopeSub, !__builtin_sub_overflow(x, y, &r))
    LOCAL_SCOPE_ARITHMETIC(LocalScopeMul, !__builtin_mul_overflow(x, y, &r))
#undef LOCAL_SCOPE_ARITHMETIC
#undef SCOPE_SECOND_OK
#undef SCOPE_SECOND
#undef LOCAL_ARITHMETIC
#undef LOCAL_ARITHMETIC_STEP

    // A local written back to its scope name where the StoreScope of the loop's own line takes
    // it (a word that owns no count, every map entry proved by the code's caches).
    INTERNAL_TARGET(LocalToScope) {
        const uint32_t a = ARG();
        if (MORVEL_LIKELY(GROUP_ROOM(2) && LOCAL_IN_RANGE(a) &&
                          ops::store_scope_uncounted(vm, *frame, host, ip[0].arg, LOCALS()[a]))) {
            count += 1;
            ip += 1;
            TAIL();
        }
        RUN_FIRST_MEMBER(LoadLocal);
    }

    // A constant without a count pushed and popped again: nothing to do but count.
    // The names tuple of a keyword call left unloaded while the site's answer binds the callee
    // (filled_calls.h); otherwise the members run one by one.
    INTERNAL_TARGET(NamesCallKw) {
        if (MORVEL_LIKELY(GROUP_ROOM(2) && STACK_SIZE() > uint64_t{ip->arg >> 8} + (ip->arg & 0xFF))) {
            if (Frame* callee = ops::enter_named_keyword_call(vm, *frame, registry, *code, ARG(), sp,
                                                              ip->arg)) [[likely]] {
                // Read by the pending record only when it is written.
                frame->resume = ip + 1;
                count += 1;
                START_CALLEE(callee);
            }
        }
        RUN_FIRST_MEMBER(LoadConst);
    }

    INTERNAL_TARGET(ConstDropped) {
        if (MORVEL_LIKELY(GROUP_ROOM(2))) {
            count += 1;
            ip += 1;
            TAIL();
        }
        RUN_FIRST_MEMBER(LoadConst);
    }

    // The top of the stack stored to a local and to a scope name, then gone, where neither the
    // word nor the local's old word owns a count and the loop's own StoreScope takes it. The
    // short store runs first: it changes nothing when it declines.
    INTERNAL_TARGET(DupToLocalAndScope) {
        const uint32_t into = ip[0].arg;
        // The short store tests the word itself first.
        if (MORVEL_LIKELY(GROUP_ROOM(3) && STACK_HOLDS(1) && LOCAL_IN_RANGE(into) &&
                          !ops::carries_count(LOCALS()[into]) &&
                          ops::store_scope_uncounted(vm, *frame, host, ip[1].arg, sp[-1]))) {
            LOCALS()[into] = sp[-1];
            --sp;
            count += 2;
            ip += 2;
            TAIL();
        }
        RUN_FIRST_MEMBER(DupTop);
    }

    // A one-expression body's result handed back in the same step as the Return: the word is
    // read and counted as LoadLocal or LoadConst reads it, and the Return's own code takes it
    // where its pop leaves it, with neither the push nor the pop. A handler of the frame (a
    // `finally` that must run) is the Return's to find, as it would be after the members one by
    // one: the word is pushed and the Return runs from its start. Where a block is open for the
    // body's PopBlock (the general call ran its PushBlock), or a stepped-over body block whose
    // locals own counts, the members run one by one; other body locals are cleared here.
// The group's result in `value` goes to the Return's code, the members counted and stepped over:
// to its pop's end, which pushes it again for the Return to find a handler of the frame. A group
// of three ended the body with no block record open.
#define HAND_TO_RETURN(members)                                                             \
    do {                                                                                    \
        count += (members) - 1;                                                             \
        ip += (members) - 1;                                                                \
        if ((members) == 3) goto return_value_no_blocks;                                    \
        goto return_value;                                                                  \
    } while (0)
// The room of a group whose result may go back by a quiet return (resume_in_room): its members,
// the caller's next instruction and, when that is the PopTop the return runs, the one after it.
#define QUIET_RETURN_ROOM(members) GROUP_ROOM((members) + 2)
// HAND_TO_RETURN for a result that owns no count, in a group of QUIET_RETURN_ROOM. The ip is
// stepped over the members only where the general return reads it.
#define HAND_QUIET_TO_RETURN(members)                                                       \
    do {                                                                                    \
        count += (members) - 1;                                                             \
        if ((members) == 3) goto return_quiet_no_blocks;                                    \
        goto return_quiet;                                                                  \
    } while (0)
// The quiet return of a frame with the quiet marks, told by the group (QUIET_FRAME_ENDS_BODY):
// such a frame opened no block record and no handler, so the group tested neither, and the run
// form made the group only where its stack is left empty (make_run_code). Made in the group's
// own step, where the result is still in a register. A frame that is not the arena's top goes
// to the general return (ip at the Return).
#define RETURN_QUIET_FRAME(members, result)                                                 \
    do {                                                                                    \
        bool morvel_outermost_;                                                             \
        if (Frame* caller = ops::leave_emptied_quiet_call(vm, frame, morvel_outermost_)) [[likely]] { \
            ENTER_FRAME(caller);                                                            \
            RESUME_QUIETLY(NEXT_IN_ROOM, result, morvel_outermost_, (members) - 1);         \
        }                                                                                   \
        value = (result);                                                                   \
        count += (members) - 1;                                                             \
        ip += (members) - 1;                                                                \
        goto return_value;                                                                  \
    } while (0)
// The body's PopBlock, with no block open, left where that gives nothing back. A result read
// from a body local before it is unbound owns no count then.
#define QUIET_BODY_END() (frame->block_stack.empty() && ops::leave_body_block_quietly(vm, *frame, *code))
// A body end of a body block that binds nothing (or of code without one): with no block open
// there is nothing to clear.
#define EMPTY_BODY_END() frame->block_stack.empty()
// A group of three whose body end is EMPTY_BODY_END, in a frame with the quiet marks: its code
// binds no local and opens no block record (CodeObject::binds_no_local), so no block is open at
// the body's end, and the group makes the quiet return without that test or the plain marks'.
// Never for QUIET_BODY_END, whose code binds a local.
#define EMPTY_BODY_END_IN_QUIET_FRAME() (frame->marks.return_word() == kQuietReturnMarks)
#define QUIET_BODY_END_IN_QUIET_FRAME() false
#define QUIET_FRAME_ENDS_BODY(members, body_end) ((members) == 3 && body_end##_IN_QUIET_FRAME())
// The word's tag is tested in memory first (may_be_counted): ints, nil and bools take no more.
#define RESULT_RETURN(name, members, body_end, first, read_ok, read)                        \
    INTERNAL_TARGET(name) {                                                                 \
        if (MORVEL_LIKELY(QUIET_RETURN_ROOM(members) && (read_ok))) {                       \
            const Value* word = &(read);                                                    \
            if (QUIET_FRAME_ENDS_BODY(members, body_end) && !may_be_counted(word)) [[likely]] { \
                RETURN_QUIET_FRAME(members, *word);                                         \
            }                                                                               \
            value = *word;                                                                  \
            if ((members) == 2 || body_end()) {                                             \
                if (!may_be_counted(word)) [[likely]] HAND_QUIET_TO_RETURN(members);        \
                if (value.is_counted()) TRY_COUNT(vm_value_retain(registry, value));        \
                HAND_TO_RETURN(members);                                                    \
            }                                                                               \
        }                                                                                   \
        RUN_FIRST_MEMBER(first);                                                            \
    }
    RESULT_RETURN(LocalReturn, 2, EMPTY_BODY_END, LoadLocal, LOCAL_IN_RANGE(ARG()), LOCALS()[ARG()])
    RESULT_RETURN(LocalBlockReturn, 3, EMPTY_BODY_END, LoadLocal, LOCAL_IN_RANGE(ARG()), LOCALS()[ARG()])
    RESULT_RETURN(LocalBlockClearReturn, 3, QUIET_BODY_END, LoadLocal, LOCAL_IN_RANGE(ARG()), LOCALS()[ARG()])
    // The run form makes these groups only for a constant of the pool.
    RESULT_RETURN(ConstReturn, 2, EMPTY_BODY_END, LoadConst, true, code->constants()[ARG()])
    RESULT_RETURN(ConstBlockReturn, 3, EMPTY_BODY_END, LoadConst, true, code->constants()[ARG()])
    RESULT_RETURN(ConstBlockClearReturn, 3, QUIET_BODY_END, LoadConst, true, code->constants()[ARG()])
#undef RESULT_RETURN

    // The body's PopBlock with no block open has nothing to clear, or (the clearing variant)
    // clears only body locals that own no count: the result on the stack goes to the Return's
    // own code as after the two members, popped (a `finally` handler is still the Return's to
    // find: the Return's end pushes it back).
#define BODY_END_RETURN(name, body_end)                                                      \
    INTERNAL_TARGET(name) {                                                                  \
        if (MORVEL_LIKELY(GROUP_ROOM(2) && body_end())) {                                    \
            count += 1;                                                                      \
            ip += 1;                                                                         \
            value = POP();                                                                   \
            goto return_value_no_blocks;                                                     \
        }                                                                                    \
        RUN_FIRST_MEMBER(PopBlock);                                                          \
    }
    BODY_END_RETURN(BlockReturn, EMPTY_BODY_END)
    BODY_END_RETURN(BlockClearReturn, QUIET_BODY_END)
#undef BODY_END_RETURN

    // A sum of two small ints handed back in the same step as the Return (and the body's
    // PopBlock, with no block open): the Return's own code takes it where its pop would leave
    // it. A frame with a handler pushes it and runs the Return from its start, as the members
    // would; any other operands, a sum past the small ints or an open block run the Add.
#define SUM_RETURN(name, members, body_end)                                                  \
    INTERNAL_TARGET(name) {                                                                  \
        if (MORVEL_LIKELY(QUIET_RETURN_ROOM(members) && STACK_HOLDS(2) && both_small_ints(sp[-2], sp[-1]))) { \
            if (QUIET_FRAME_ENDS_BODY(members, body_end)) [[likely]] {                       \
                Value sum;                                                                   \
                if (MORVEL_LIKELY(add_small_ints(sp[-2], sp[-1], sum))) {                   \
                    sp -= 2;                                                                 \
                    RETURN_QUIET_FRAME(members, sum);                                        \
                }                                                                            \
            } else if ((members) == 2 || body_end()) {                                       \
                if (MORVEL_LIKELY(add_small_ints(sp[-2], sp[-1], value))) {                 \
                    sp -= 2;                                                                 \
                    HAND_QUIET_TO_RETURN(members);                                           \
                }                                                                            \
            }                                                                                \
        }                                                                                    \
        RUN_FIRST_MEMBER(Add);                                                               \
    }
    SUM_RETURN(AddReturn, 2, EMPTY_BODY_END)
    SUM_RETURN(AddBlockReturn, 3, EMPTY_BODY_END)
    SUM_RETURN(AddBlockClearReturn, 3, QUIET_BODY_END)
#undef SUM_RETURN
#undef QUIET_FRAME_ENDS_BODY
#undef EMPTY_BODY_END_IN_QUIET_FRAME
#undef QUIET_BODY_END_IN_QUIET_FRAME
#undef EMPTY_BODY_END
#undef QUIET_BODY_END
#undef HAND_TO_RETURN
#undef HAND_QUIET_TO_RETURN
#undef RETURN_QUIET_FRAME
#undef QUIET_RETURN_ROOM
#undef RESUME_QUIETLY

// A call group's arguments (its members from ip to the Call at `call`: locals, or a small-int
// local plus or minus a small-int constant) read, counted and written where the callee's
// locals start (its frame `words` words of the arena), and the callee of `entry` started (the
// entry's own word). An argument count that cannot be taken, or a combined argument that is no
// small int or leaves the small ints, gives back the counts taken so far and goes to `declined`,
// where the members run one by one. The counter is already past the group and the callee's first
// instruction (CALL_GROUP_COUNTED). `fills`: false where the proof showed that the callee's
// locals are its arguments, so none is unbound.
#define START_CALL_GROUP(entry, words, declined, fills)                                                  \
    do {                                                                                                 \
        /* A move of the array moves the caller's stack (and locals) with it: sp follows. */             \
        Value* args = ops::plain_words_room(vm, words, sp);                                              \
        sp = args;                                                                                       \
        /* Read once: a store of an argument word could otherwise stand for a store to them. */          \
        const Value* locals = LOCALS();                                                                  \
        const size_t local_count = LOCAL_COUNT();                                                        \
        uint32_t given = 0;                                                                              \
        /* The frame's marks where the loop reads arguments: the code's for arguments that own no */    \
        /* count (kQuietCallMarks), kept across the loop (a flag tested after it took a branch and a */  \
        /* load). Without the loop they are read where they are stored. */                               \
        uint64_t marks = kPlainCallMarks.word();                                                         \
        if (members == 3) {                                                                              \
            /* One argument, and a lone local (a combined one takes three members): no loop. */          \
            if (!SLOT_IN(ip->arg, local_count)) [[unlikely]] goto declined;                             \
            /* Ints and nil pass with the two tag bits. */                                               \
            const Value local = locals[ip->arg];                                                         \
            args[0] = local;                                                                             \
            given = 1;                                                                                   \
            if (stored_may_be_counted(&args[0]) && local.is_counted()) [[unlikely]] {                    \
                if (!vm_value_retain(registry, local).ok()) goto declined;                               \
                /* Its own start: a flag kept across the frame's placement took a stack slot. */         \
                frame->resume = ip + (members - 1);                                                      \
                START_COUNTED_CALLEE(ops::enter_loaded_call(vm, *frame, *entry, args, 1, kPlainCallMarks.word(), fills));\
            }                                                                                            \
        } else if (members == 5 && call->arg == 1) {                                                     \
            /* One argument of three members, a local plus or minus a constant (three lone locals */    \
            /* take three): no loop, the count known. */                                                 \
            if (!SLOT_IN(ip->arg, local_count) || !offset_sum(locals[ip->arg], ip, code->constants(), args[0]))             \
                [[unlikely]] goto declined;                                                              \
            given = 1;                                                                                   \
            marks = entry->code->uncounted_call_marks();                                                 \
        } else {                                                                                         \
            if (members > 3) marks = entry->code->uncounted_call_marks();                                \
            for (const Instruction* member = ip; member < call; ++given) {                               \
                if (!SLOT_IN(member->arg, local_count)) [[unlikely]] goto declined;                     \
                const Value local = locals[member->arg];                                                 \
                if (member[1].op != OpCode::LoadConst) {                                                 \
                    /* The argument's count, as its load takes it; one that cannot be taken gives */     \
                    /* back those taken and leaves the failure to the members one by one. */             \
                    if (may_be_counted(&locals[member->arg]) && local.is_counted()) [[unlikely]] {       \
                        if (!vm_value_retain(registry, local).ok()) {                                    \
                            for (uint32_t k = 0; k < given; ++k) (void)vm_value_release(registry, args[k]); \
                            goto declined;                                                               \
                        }                                                                                \
                        marks = kPlainCallMarks.word();                                                  \
                    }                                                                                    \
                    args[given] = local;                                                                 \
                    member += 1;                                                                         \
                    continue;                                                                            \
                }                                                                                        \
                if (!offset_sum(local, member, code->constants(), args[given])) [[unlikely]] {              \
                    for (uint32_t k = 0; k < given; ++k) (void)vm_value_release(registry, args[k]);      \
                    goto declined;                                                                       \
                }                                                                                        \
                member += 3;                                                                             \
            }                                                                                            \
        }                                                                                                \
        /* From ip, which stays in its register: the Call's address would be kept in a stack slot. */    \
        frame->resume = ip + (members - 1);                                                              \
        START_COUNTED_CALLEE(ops::enter_loaded_call(vm, *frame, *entry, args, given,               \
                                                    members > 3 ? marks : entry->code->uncounted_call_marks(), fills));\
    } while (0)

// A call group's Call (its last member) for a road the group declined, reckoned from ip again
// there: reckoned once for both roads, the address was kept in a stack slot across the steps of
// the straight one, a store on every call.
#define DECLINED_GROUP_CALL()                                   \
    ([&] {                                                      \
        const Instruction* from = ip;                           \
        asm("" : "+r"(from));                                   \
        return from + (members - 2);                            \
    }())

// The ScopeCall group's step for `members` members and `given` arguments, `declined` its label
// for the members one by one. The answer's one look proves the name and its callee
// (proves_site_callee and the count); otherwise each is asked and remembered. `bare_road`: the
// step has a road of its own for a callee whose locals are its arguments (the answer's count
// unmarked, NameLoadAnswer::kFillsLocals), whose frame unbinds none; the step's text is then
// expanded twice.
#define SCOPE_CALL_STEP(declined, given, bare_road)                                                       \
    do {                                                                                                  \
        const Instruction* call = ip + (members - 2);                                                     \
        const Value* named;  /* set by the asking, read only after it */                                  \
        compiler::NameLoadAnswer* answer = &code->name_load_answer(ARG());                                \
        if (MORVEL_LIKELY(CALL_GROUP_COUNTED(members))) {                                                 \
            if (MORVEL_LIKELY(ops::proves_site_callee(vm, *frame, *answer))) {                            \
                if (bare_road && MORVEL_LIKELY(answer->callee_arg == (given))) {                          \
                    if (ops::plain_call_fits(vm, *frame)) [[likely]] {                                    \
                        START_CALL_GROUP(static_cast<const values::FunctionEntry*>(answer->callee_entry), \
                                         answer->callee_frame_words, declined, false);                    \
                    }                                                                                     \
                    goto declined;                                                                        \
                }                                                                                         \
                /* Read again for this compare: kept from the one above, the count took a register */    \
                /* and a load of its own there. */                                                        \
                asm("" ::: "memory");                                                                     \
                if (answer->proves_count(given, bare_road)) goto declined##_proved;                       \
            }                                                                                             \
            if (!ops::site_call_asked(vm, *frame, host, *answer, ARG(), given, named))                    \
                goto declined##_asked;                                                                    \
            /* Found again from the frame: the address kept across the asking took a stack slot, */       \
            /* a store on every call. */                                                                  \
            answer = &code->name_load_answer(ARG());                                                      \
        declined##_proved:                                                                                \
            /* Either way the answer now holds the callee: read where they are used, they keep no */      \
            /* register across the steps between. */                                                      \
            if (ops::plain_call_fits(vm, *frame)) [[likely]] {                                            \
                START_CALL_GROUP(static_cast<const values::FunctionEntry*>(answer->callee_entry),         \
                                 answer->callee_frame_words, declined, true);                             \
            }                                                                                             \
        }                                                                                                 \
    declined:                                                                                             \
        count -= members;                                                                                 \
        RUN_FIRST_MEMBER(LoadScope);                                                                      \
    declined##_asked:                                                                                     \
        count -= members;                                                                                 \
        /* A callee that fills defaults after the locals given (filled_calls.h). */                        \
        if (named != nullptr) {                                                                           \
            /* The Call from ip as it is: the callee's binding then knows the count of members. */       \
            if (Frame* filled = ops::enter_filled_group_call(vm, *frame, registry, *named, ip, ip + (members - 2), sp)) { \
                /* Read by the pending record only when it is written. */                                 \
                frame->resume = DECLINED_GROUP_CALL() + 1;                                                \
                count += members - 1;                                                                     \
                START_GROUPED_CALLEE(filled);                                                             \
            }                                                                                             \
        }                                                                                                 \
        /* `len(local)` of builtins.len over an exact sized object, the name's word as looked up */       \
        /* above: answered with neither load. */                                                          \
        if (members == 3 && GROUP_ROOM(3) && scope_len_group(named, *frame, ip[0].arg, value)) {          \
            PUSH(value);                                                                                  \
            count += 2;                                                                                   \
            ip += 2;                                                                                      \
            TAIL();                                                                                       \
        }                                                                                                 \
        RUN_FIRST_MEMBER(LoadScope);                                                                      \
    } while (0)

    // A function word read by name and called at once with arguments the loop reads without a
    // step that could fail or run code (locals, a small-int local plus or minus a small-int
    // constant): the word never goes on the stack, the arguments are written where the callee's
    // locals start, and the call starts as the plain Call starts it, the callee taking the count
    // the load would have given the word. Whatever declines (a name the cache does not prove, a
    // word that is no plain callee, an argument that is not a small int where one is combined,
    // a result past the small ints, a count that cannot be taken) runs the members one by one
    // from the load, with the counts taken so far given back. A lone local argument, the
    // commonest, has a step of its own, whose count of members and Call are constants.
    INTERNAL_TARGET(ScopeCall3) {
        constexpr uint32_t members = 3;
        SCOPE_CALL_STEP(scope_call_one_declined, 1, true);
    }
    // `len(local)` answered by scope_len_call before any call road. Anything else runs the
    // ScopeCall3 step, which asks as for any name.
    INTERNAL_TARGET(ScopeLenCall3) {
        if (GROUP_ROOM(3)) {
            if (scope_len_call(vm, *frame, host, ARG(), ip[0].arg, value)) {
                PUSH(value);
                count += 2;
                ip += 2;
                TAIL();
            }
        }
        // Through the handler table: a jump straight into the step would join its start.
        op = compiler::as_opcode(compiler::InternalOp::ScopeCall3);
        GO_HANDLER();
    }
    INTERNAL_TARGET(ScopeCall5) {
        constexpr uint32_t members = 5;
        SCOPE_CALL_STEP(scope_call_five_declined, call->arg, true);
    }
    INTERNAL_TARGET(ScopeCall4)
    INTERNAL_TARGET(ScopeCall6)
    INTERNAL_TARGET(ScopeCall7)
    INTERNAL_TARGET(ScopeCall8)
    INTERNAL_TARGET(ScopeCall9) {
        const uint32_t members =
            op.byte() - static_cast<uint8_t>(compiler::InternalOp::ScopeCall3) + 3;
        SCOPE_CALL_STEP(scope_call_declined, call->arg, false);
    }

    // `f()` of a name: the ScopeCall group with no argument to read.
    INTERNAL_TARGET(ScopeCall2) {
        constexpr uint32_t members = 2;
        SCOPE_CALL_STEP(scope_call_none_declined, 0, true);
    }
#undef SCOPE_CALL_STEP

    // A function word held in a local (a closure made or passed in, a callback parameter) called
    // at once with arguments read as a ScopeCall group reads them: the word is read where its
    // LoadLocal would read it and takes the count that load would give it, and the call starts
    // on the same road. A local that holds no plain callee (any other value, an unbound local, a
    // word whose code does not take the arguments as they lie) and whatever else the ScopeCall
    // group declines run the members one by one from the load.
// The LocalCall group's step for `members` members, `declined` its label for the members one
// by one.
#define LOCAL_CALL_STEP(declined)                                                                       \
    do {                                                                                                \
        const Instruction* call = ip + (members - 2);                                                   \
        const values::FunctionEntry* entry;                                                             \
        if (MORVEL_LIKELY(CALL_GROUP_COUNTED(members)) && LOCAL_IN_RANGE(ARG()) &&                       \
            LOCALS()[ARG()].has_tag(values::Tag::Function) &&                                           \
            (entry = ops::plain_call_entry(vm, *frame, LOCALS()[ARG()], call->arg)) != nullptr) [[likely]] { \
            START_CALL_GROUP(entry, entry->code->frame_words(), declined, true);                        \
        }                                                                                               \
    declined:                                                                                           \
        count -= members;                                                                               \
        /* A callee that fills defaults after the locals given (filled_calls.h). */                      \
        if (MORVEL_UNLIKELY(CALL_GROUP_ROOM(members) && LOCAL_IN_RANGE(ARG()))) {                        \
            if (Frame* filled = ops::enter_filled_group_call(vm, *frame, registry, LOCALS()[ARG()], ip, \
                                                             ip + (members - 2), sp)) {                 \
                /* Read by the pending record only when it is written. */                               \
                frame->resume = DECLINED_GROUP_CALL() + 1;                                              \
                count += members - 1;                                                                   \
                START_GROUPED_CALLEE(filled);                                                           \
            }                                                                                           \
        }                                                                                               \
        RUN_FIRST_MEMBER(LoadLocal);                                                                    \
    } while (0)
    INTERNAL_TARGET(LocalCall3) {
        constexpr uint32_t members = 3;
        LOCAL_CALL_STEP(local_call_one_declined);
    }
    INTERNAL_TARGET(LocalCall4)
    INTERNAL_TARGET(LocalCall5)
    INTERNAL_TARGET(LocalCall6)
    INTERNAL_TARGET(LocalCall7)
    INTERNAL_TARGET(LocalCall8)
    INTERNAL_TARGET(LocalCall9) {
        const uint32_t members =
            op.byte() - static_cast<uint8_t>(compiler::InternalOp::LocalCall3) + 3;
        LOCAL_CALL_STEP(local_call_declined);
    }
    // `f()` of a local: the LocalCall group with no argument to read.
    INTERNAL_TARGET(LocalCall2) {
        constexpr uint32_t members = 2;
        LOCAL_CALL_STEP(local_call_none_declined);
    }
#undef LOCAL_CALL_STEP
#undef DECLINED_GROUP_CALL

    // A struct instance's method called on a local with locals (`line.at(i)`), where the code's
    // member cache names an instance method of the instance's type that runs as a plain frame
    // and takes that many arguments: no word goes on the stack, the receiver and the arguments,
    // with the counts their loads would take, are written where the method's locals start, and
    // its frame starts as the plain CallMethod starts it. Any other receiver (a Python object
    // among them), a name that is no such method (a field, a static method), a wrong count, a
    // full frame stack or a count that cannot be taken runs the members one by one from the
    // load, with the counts taken so far given back.
#define LOCAL_METHOD_CALL_STEP(declined)                                                                \
    do {                                                                                                \
        const Instruction* call = ip + (members - 2);                                                   \
        ops::CachedMethod method;                                                                       \
        /* The receiver's kind first: other receivers leave after the fewest tests. */                 \
        if (LOCAL_IN_RANGE(ARG()) && LOCALS()[ARG()].is_struct() && MORVEL_LIKELY(CALL_GROUP_ROOM(members)) && \
            ops::cached_method(registry, *code, LOCALS()[ARG()], compiler::decode_method_call(call->arg).name, \
                               members - 2, method) &&                                                  \
            !method.is_static && ops::plain_call_fits(vm, *frame)) [[likely]] {                         \
            /* Read before the room is reserved, which may move the locals. */                          \
            const Value receiver = LOCALS()[ARG()];                                                     \
            Value* args = ops::plain_frame_room(vm, *method.code, sp);                                  \
            sp = args;                                                                                  \
            const Value* locals = LOCALS();                                                             \
            const size_t local_count = LOCAL_COUNT();                                                   \
            for (uint32_t k = 0; k < members - 2; ++k) {                                                \
                const uint32_t slot = ip[k].arg;                                                        \
                if (!SLOT_IN(slot, local_count) || (may_be_counted(&locals[slot]) && locals[slot].is_counted() && \
                                            !vm_value_retain(registry, locals[slot]).ok())) [[unlikely]] { \
                    for (uint32_t j = 0; j < k; ++j) (void)vm_value_release(registry, args[1 + j]);     \
                    goto declined;                                                                      \
                }                                                                                       \
                args[1 + k] = locals[slot];                                                             \
            }                                                                                           \
            /* The receiver's count as its load takes it, in its slot found live above. */             \
            values::struct_slot_retain(*method.receiver);                                               \
            args[0] = receiver;                                                                         \
            frame->resume = call + 1;                                                                   \
            count += members - 1;                                                                       \
            START_GROUPED_CALLEE(ops::start_method_frame(vm, *frame, method, args));                   \
        }                                                                                               \
    declined:                                                                                           \
        RUN_FIRST_MEMBER(LoadLocal);                                                                    \
    } while (0)
    INTERNAL_TARGET(LocalMethodCall2) {
        constexpr uint32_t members = 2;
        LOCAL_METHOD_CALL_STEP(local_method_call_none_declined);
    }
    INTERNAL_TARGET(LocalMethodCall3) {
        constexpr uint32_t members = 3;
        LOCAL_METHOD_CALL_STEP(local_method_call_one_declined);
    }
    INTERNAL_TARGET(LocalMethodCall4)
    INTERNAL_TARGET(LocalMethodCall5)
    INTERNAL_TARGET(LocalMethodCall6) {
        const uint32_t members =
            op.byte() - static_cast<uint8_t>(compiler::InternalOp::LocalMethodCall2) + 2;
        LOCAL_METHOD_CALL_STEP(local_method_call_declined);
    }
#undef LOCAL_METHOD_CALL_STEP

    // `self.down(n - 1)`: a LocalMethodCall group whose one argument is a small-int local plus or
    // minus a small-int constant, computed where it lies (offset_argument) before anything is
    // asked of the method; then as LocalMethodCall3. The argument has no count to take or give
    // back, so a decline after it leaves nothing behind.
    INTERNAL_TARGET(LocalMethodCallOffset5) {
        constexpr uint32_t members = 5;
        const Instruction* call = ip + (members - 2);
        ops::CachedMethod method;
        Value argument;
        if (ARG() < LOCAL_COUNT() && LOCALS()[ARG()].is_struct() && MORVEL_LIKELY(CALL_GROUP_ROOM(members)) &&
            offset_argument(LOCALS(), LOCAL_COUNT(), ip, code->constants(), argument) &&
            ops::cached_method(registry, *code, LOCALS()[ARG()], compiler::decode_method_call(call->arg).name, 1,
                               method) &&
            !method.is_static && ops::plain_call_fits(vm, *frame)) [[likely]] {
            /* Read before the room is reserved, which may move the locals. */
            const Value receiver = LOCALS()[ARG()];
            Value* args = ops::plain_frame_room(vm, *method.code, sp);
            sp = args;
            args[1] = argument;
            values::struct_slot_retain(*method.receiver);
            args[0] = receiver;
            frame->resume = call + 1;
            count += members - 1;
            START_GROUPED_CALLEE(ops::start_method_frame(vm, *frame, method, args));
        }
        RUN_FIRST_MEMBER(LoadLocal);
    }

    // A field of a struct instance held in a local, named by the member cache: read without the
    // local's count, which the load would take and the GetAttr give back while the local keeps
    // the instance; a counted field takes the count the GetAttr gives it. Any other receiver, a
    // name that is no field of the type, or a count that cannot be taken runs the two members.
    INTERNAL_TARGET(LocalField) {
        // The receiver's kind first: other receivers leave after the fewest tests.
        if (MORVEL_LIKELY(LOCAL_IN_RANGE(ARG()) && LOCALS()[ARG()].is_struct() && GROUP_ROOM(2))) {
            if (slot_field(*code, ip->arg, registry, live_slot(registry, LOCALS()[ARG()]), value)) {
                if (!may_own_count(value) || !value.is_counted() || vm_value_retain(registry, value).ok()) [[likely]] {
                    PUSH(value);
                    ++ip;
                    ++count;
                    TAIL();
                }
            }
        }
        RUN_FIRST_MEMBER(LoadLocal);
    }

    // A name loaded as the callee of a later Call whose arguments run calls of their own
    // (tak's outer call): read as LoadScope reads it, and a word the name's remembered callee
    // proves live takes its count with no look-up of its slot.
    INTERNAL_TARGET(CalleeLoad) {
        const Value* named = ops::proved_named_scope_entry(vm, *frame, ARG());
        if (named == nullptr) named = ops::load_named_scope_from_cache(vm, *frame, host, ARG());
        if (named != nullptr) [[likely]] {
            const Value word = *named;
            values::FunctionTable& table = vm.functions();
            if (code->name_load_answer(ARG()).proves_live_callee(word.bits, table.entries_stamp())) [[likely]] {
                values::function_retain_live(table, word);
            } else {
                TRY_COUNT(ops::retain_loaded(vm, registry, word));
            }
            PUSH(word);
            TAIL();
        }
        RUN_FIRST_MEMBER(LoadScope);
    }

    // The Call of a CalleeLoad's word: the word the code's loaded-call name remembers as its
    // callee, with this count of arguments, is started with no test of its tag, slot or code;
    // any other goes on as the Call.
    INTERNAL_TARGET(LoadedCall) {
        if (MORVEL_LIKELY(STACK_SIZE() > ARG())) {
            const Value word = sp[-static_cast<ptrdiff_t>(ARG()) - 1];
            frame->resume = ip;
            compiler::NameLoadAnswer& answer = code->name_load_answer(code->loaded_call_name());
            if (const values::FunctionEntry* entry = ops::site_call_entry(vm, *frame, answer, word, ARG())) [[likely]] {
                // The answer holds the callee now, with its frame's size.
                Value* args = ops::plain_words_room(vm, answer.callee_frame_words, sp - ARG());
                Frame* callee = ops::start_plain_frame(vm, *frame, *entry, word, args - 1, args, ARG());
                START_CALLEE(callee);
            }
        }
        RUN_FIRST_MEMBER(Call);
    }
#undef START_CALL_GROUP
#undef CALL_GROUP_COUNTED

    // An f-string's parts (format_parts.h): an int word stays on the stack for its join, which
    // writes the digits; every other word is formatted as FormatValue formats it.
    INTERNAL_TARGET(FormatPart) {
        if (MORVEL_LIKELY(STACK_HOLDS(1) && sp[-1].is_int())) TAIL();
        RUN_FIRST_MEMBER(FormatValue);
    }

    // `d[k] = d.get(k, default) + step` on an exact dict (dict_get_add_store.h): the whole group,
    // or its first six members, in one step; anything else runs as its public members.
    INTERNAL_TARGET(DictGetAddStore) {
        if (MORVEL_LIKELY(GROUP_ROOM(compiler::kDictGetAddStoreMembers))) {
            SAVE();
            std::optional<VMError> failure;
            const ops::DictGetAddStoreStep step = ops::dict_get_add_store(registry, *frame, ip - 1, failure);
            RELOAD_REGISTERS();
            if (step.outcome == ops::DictGetAddStoreStep::Outcome::Done) [[likely]] {
                count += step.member - 1;
                ip += step.member - 1;
                TAIL();
            }
            if (step.outcome == ops::DictGetAddStoreStep::Outcome::Failed) {
                // Counted and placed at the failing member, as the public members would be.
                count += step.member;
                ip += step.member;
                FAIL(std::move(*failure));
            }
        }
        RUN_FIRST_MEMBER(LoadLocal);
    }

    INTERNAL_TARGET(JoinParts) {
        CALL_OUT(ops::join_parts(vm, *frame, ARG()));
        TAIL();
    }

    // A function word read by name and called in tail position with arguments read as a
    // ScopeCall group reads them: the frame is reused as the plain TailCall reuses it, the word
    // never on the stack. Whatever declines (a name the cache does not prove, a word that is no
    // plain callee, a frame the plain tail call would not reuse, an argument the group does not
    // take) runs the members one by one from the load, the counts taken so far given back.
    INTERNAL_TARGET(ScopeTailCall2)
    INTERNAL_TARGET(ScopeTailCall3)
    INTERNAL_TARGET(ScopeTailCall4)
    INTERNAL_TARGET(ScopeTailCall5)
    INTERNAL_TARGET(ScopeTailCall6)
    INTERNAL_TARGET(ScopeTailCall7)
    INTERNAL_TARGET(ScopeTailCall8)
    INTERNAL_TARGET(ScopeTailCall9) {
        const uint32_t members =
            op.byte() - static_cast<uint8_t>(compiler::InternalOp::ScopeTailCall2) + 2;
        const Instruction* call = ip + (members - 2);
        const Value* named;
        const values::FunctionEntry* entry;
        // The room takes in the callee's first instruction, which START_GROUPED_CALLEE fetches
        // without the test; one answer serves the name's proof and the callee's.
        compiler::NameLoadAnswer& answer = code->name_load_answer(ARG());
        if (MORVEL_LIKELY(CALL_GROUP_ROOM(members)) && STACK_SIZE() == 0 &&
            ((named = ops::proved_named_scope_entry(vm, *frame, answer)) != nullptr ||
             (named = ops::load_named_scope_from_cache(vm, *frame, host, ARG())) != nullptr) &&
            (entry = ops::site_call_entry(vm, *frame, answer, *named, call->arg)) != nullptr) [[likely]] {
            Result<void, VMError> fault;
            const compiler::CodeObject* left = code;
            const size_t at = static_cast<size_t>(call - insns);
            if (ops::enter_grouped_tail_call(vm, *frame, registry, *entry, *named, ip, call, fault)) [[likely]] {
                count += members - 1;
                if (MORVEL_UNLIKELY(!fault.ok())) FAIL_IN_REUSED_FRAME(left, at);
                START_GROUPED_CALLEE(frame);
            }
        }
        RUN_FIRST_MEMBER(LoadScope);
    }
#undef FAIL_IN_REUSED_FRAME

    // An instruction of code the verifier did not prove (make_checked_run_code): this loop,
    // without its tests, stops at it, and the loop with them runs the rest of the run from there
    // (vm_dispatch); that loop runs the public instruction at its offset.
    INTERNAL_TARGET(CheckedOnly) {
        if (!checked) {
            --ip;
            --count;
            goto hand_over;
        }
        op = code->bytecode()[OFFSET()].op;
        if (MORVEL_UNLIKELY(!compiler::is_opcode_byte(op.byte()))) goto op_invalid;
        GO_HANDLER();
    }

#if !MORVEL_COMPUTED_GOTO
        default:
            goto op_invalid;
    }
#endif

op_invalid:
    FAIL(invalid_opcode(static_cast<uint8_t>(code->bytecode()[OFFSET()].op)));

// The loop without tests stops before the instruction at ip; vm_dispatch goes on with the other.
hand_over:
    SAVE();
    *handed_over = true;
    return Value::nil();

#undef BINARY_SLOW
#undef SAVE
#undef HAND_FRAME_TO_CURRENT
#undef RELOAD_REGISTERS
#undef LOAD_FRAME
#undef ENTER_FRAME
#undef CALL_OUT
#undef FAIL
#undef TRY_COUNT
#undef PUSH
#undef LOCAL_COUNT
#undef LOCALS
#undef STACK_SIZE
#undef POP
#undef POP_OR_NIL
#undef TOP
#undef STACK_HOLDS
#undef SLOT_IN
#undef LOCAL_IN_RANGE
#undef JUMP_TO
#undef JUMP_TO_RUN_TARGET
#undef CODE_SIZE
#undef OFFSET
#undef TARGET
#undef GO_HANDLER
#undef INTERNAL_TARGET
#undef GROUP_ROOM
#undef CALL_GROUP_ROOM
#undef RUN_FIRST_MEMBER
#undef HOOKS_ON
#undef START_CALLEE
#undef START_GROUPED_CALLEE
#undef START_COUNTED_CALLEE
#undef NEXT
#undef TAIL
#undef ARG
#undef OWN_OP
}

}  // namespace

Result<Value, VMError> vm_dispatch(VM& vm, FramePtr& current, Host& host) {
    // A run inside an out-of-line step of another leaves that loop's point of attention as it
    // found it (unless a debug callback came meanwhile): the outer counter has not moved.
    const uint64_t outer_attention = vm.attention_at;
    bool handed_over = false;
    auto result = vm.trace || vm.profile || vm.debug_callback || vm.recording
                      ? dispatch_loop<true>(vm, current, host, nullptr)
                      : dispatch_loop<false>(vm, current, host, &handed_over);
    if (MORVEL_UNLIKELY(handed_over)) result = dispatch_loop<true>(vm, current, host, nullptr);
    vm.attention_at = vm.debug_callback ? 0 : outer_attention;
    // Whatever comes next (unwinding an error, ending the run, the loop of a nested run) sees
    // every record written, and the frames it lets go carry none pending.
    vm.call_stack.write_pending();
    return result;
}

}  // namespace morvel::vm
