// The verifier's stack depth analysis: one pass over the control-flow graph that gives every
// reachable instruction the depth it starts at, checks each against the values the instruction
// takes and each join against the depth the first path brought, and keeps the deepest.
#include "bytecode/code_verifier.h"
#include "bytecode/operand_layout.h"
#include "bytecode/stack_effect.h"

#include <algorithm>
#include <vector>

namespace morvel::compiler {
namespace {

constexpr uint64_t kUnreached = kUnreachedDepth;

// Where control may go from instruction `index`, as the analysis follows it: `visit(target,
// taken)` for each place, a jump's target (taken) before the next instruction.
template <class Visit>
Result<void, CodeVerifyError> for_each_successor(std::span<const Instruction> code, uint64_t index, Visit visit) {
    const Instruction instruction = code[index];
    // The opcode must already be known to be valid; both callers test the byte first.
    switch (opcode_info(instruction.op).flow) {
        case FlowKind::Next:
            return visit(index + 1, false);
        case FlowKind::Goto:
            // An unconditional jump is reported as not taken, so its target gets the depth after
            // the ordinary pushes. Only the jumps of Branch and RangeLoop use the separate taken
            // depth.
            return visit(instruction.arg, false);
        case FlowKind::Branch:
            MORVEL_TRY(visit(instruction.arg, true));
            return visit(index + 1, false);
        case FlowKind::RangeLoop:
            MORVEL_TRY(visit(index + decode_range_loop(instruction.arg).exit_distance, true));
            return visit(index + 1, false);
        case FlowKind::RangeStep:
            return visit(decode_range_step(instruction.arg).header, false);
        case FlowKind::Stop:
            return {};
    }
    return {};
}

CodeVerifyError depth_fault(CodeVerifyFault fault, uint64_t where, uint64_t value, uint64_t limit, OpCode op) {
    return CodeVerifyError{fault, where, value, limit, op, {}};
}

// A worklist walk meant for a single run, since its depths and counters are not reset. An
// instruction is queued only when it gets its first depth, so each is stepped at most once and
// loops cannot keep the walk going. The default_count function is held by reference and must
// outlive the walk.
class DepthWalk {
public:
    DepthWalk(std::span<const Instruction> code, const DefaultCountOf& default_count)
        : code_(code), default_count_(default_count), depth_(code.size(), kUnreached) {}

    Result<uint64_t, CodeVerifyError> run() {
        if (code_.empty()) return uint64_t{0};
        MORVEL_TRY(reach(0, 0, 0));
        // The order of the queue does not change the result for accepted code, because each
        // instruction can have only one depth; it can change which fault is found first.
        while (!pending_.empty()) {
            const uint64_t index = pending_.back();
            pending_.pop_back();
            MORVEL_TRY(step(index));
        }
        // With a deepest stack of 5 and two reached SetupFinally instructions the result is 7.
        return deepest_ + finally_handlers_;
    }
    // The depth each instruction starts at, after run(): kUnreachedDepth where no path goes.
    std::vector<uint64_t> take_depths() { return std::move(depth_); }

private:
    // The frame ends when control runs to one past the last instruction.
    Result<void, CodeVerifyError> reach(uint64_t from, uint64_t target, uint64_t depth) {
        const uint64_t n = code_.size();
        if (target > n) return err(depth_fault(CodeVerifyFault::JumpTargetOutOfRange, from, target, n, code_[from].op));
        // No depth is recorded for the end, so paths may finish there with different depths.
        if (target == n) return {};
        // The sentinel cannot be mistaken for a depth, since step refuses depths above
        // kMaxStackDepth before passing them on.
        if (depth_[target] == kUnreached) {
            depth_[target] = depth;
            pending_.push_back(target);
            return {};
        }
        // This is where a loop closes: a back edge must bring the depth its header already has. A
        // header recorded at 2 and reached again with 3 gives value 3 and limit 2, reported at the
        // header rather than at the jump.
        if (depth_[target] == depth) return {};
        return err(depth_fault(CodeVerifyFault::StackDepthMismatch, target, depth, depth_[target], code_[target].op));
    }

    Result<void, CodeVerifyError> step(uint64_t index) {
        const Instruction instruction = code_[index];
        const uint8_t byte = opcode_byte(instruction.op);
        if (!is_opcode_byte(byte))
            return err(depth_fault(CodeVerifyFault::InvalidOpcode, index, byte, kLastOpcodeByte, instruction.op));
        const uint64_t depth = depth_[index];
        StackEffect effect = stack_effect(instruction);
        // The number of values taken depends on the descriptor constant, so the count from the
        // callback replaces the pops of the general effect. A missing callback and a missing
        // answer are refused alike.
        if (opcode_info(instruction.op).pops == StackPops::Defaults) {
            std::optional<uint64_t> count = default_count_ ? default_count_(instruction.arg) : std::nullopt;
            if (!count)
                return err(depth_fault(CodeVerifyFault::UnknownDefaultCount, index, instruction.arg, 0, instruction.op));
            effect.pops = *count;
        }
        // Must come before the subtractions below, which are unsigned and would wrap.
        if (effect.pops > depth)
            return err(depth_fault(CodeVerifyFault::StackUnderflow, index, effect.pops, depth, instruction.op));
        // From depth 5, popping 2 and pushing 1 gives 4 for the next instruction; a taken jump
        // starts from the same 3 but adds its own pushes.
        const uint64_t next = depth - effect.pops + effect.pushes;
        const uint64_t taken = depth - effect.pops + effect.taken;
        if (std::max(next, taken) > kMaxStackDepth)
            return err(depth_fault(CodeVerifyFault::StackTooDeep, index, std::max(next, taken), kMaxStackDepth,
                                   instruction.op));
        deepest_ = std::max({deepest_, depth, next});
        // Runs once per reached SetupFinally, so handlers in unreached code add no slot.
        if (instruction.op == OpCode::SetupFinally) ++finally_handlers_;
        return for_each_successor(code_, index, [&](uint64_t target, bool jumped) {
            // The taken depth counts towards the deepest only when there really is a jump edge.
            if (jumped) deepest_ = std::max(deepest_, taken);
            return reach(index, target, jumped ? taken : next);
        });
    }

    std::span<const Instruction> code_;
    const DefaultCountOf& default_count_;
    std::vector<uint64_t> depth_;  // at the start of each instruction; kUnreached until a path gets there
    // Instructions that have a depth but have not been stepped yet.
    std::vector<uint64_t> pending_;
    uint64_t deepest_ = 0;
    uint64_t finally_handlers_ = 0;
};

}  // namespace

Result<uint64_t, CodeVerifyError> verify_stack_depth(std::span<const Instruction> code,
                                                     const DefaultCountOf& default_count) {
    return DepthWalk(code, default_count).run();
}

std::optional<std::vector<uint64_t>> stack_depths(std::span<const Instruction> code,
                                                  const DefaultCountOf& default_count) {
    DepthWalk walk(code, default_count);
    // The fault itself is dropped; a caller that needs the reason must use verify_stack_depth.
    if (!walk.run().ok()) return std::nullopt;
    return walk.take_depths();
}

std::vector<bool> analysed_instructions(std::span<const Instruction> code) {
    std::vector<bool> reached(code.size(), false);
    std::vector<uint64_t> pending;
    auto visit = [&](uint64_t target, bool) -> Result<void, CodeVerifyError> {
        // Targets at or past the end are ignored rather than refused, so this gives an answer even
        // for code the depth analysis rejects, and an empty span yields an empty result. Marking
        // before queueing keeps each instruction from being queued twice.
        if (target < code.size() && !reached[target]) {
            reached[target] = true;
            pending.push_back(target);
        }
        return {};
    };
    (void)visit(0, false);
    while (!pending.empty()) {
        const uint64_t index = pending.back();
        pending.pop_back();
        // An invalid byte stays marked as reached, but nothing is followed from it.
        if (!is_opcode_byte(opcode_byte(code[index].op))) continue;
        (void)for_each_successor(code, index, visit);
    }
    return reached;
}

}  // namespace morvel::compiler
