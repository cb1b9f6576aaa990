// The verifier's stack depth analysis on small hand-built code: the deepest stack of straight
// code, joined branches, loops, calls and handlers, and the refusals of a path that takes more
// than the stack holds and of a join reached at two depths. Also the argument rules of the
// stack effects it reads.
#include "bytecode/code_verifier.h"
#include "bytecode/operand_layout.h"
#include "bytecode/stack_effect.h"
#include "compiler_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace stack_depth_test {

using namespace morvel::compiler;
using compiler_test::ins;
using O = OpCode;

// One accepted program and its expected answer. The expected depth is the highest count reached at
// any point, not the count left at the end: two constants, an Add, a third constant and a Mul
// never hold more than 2.
struct DepthRow {
    const char* what;
    std::vector<Instruction> code;
    // 64 bits wide like the sums in the random test below, since a single unpacking argument can
    // already be as large as 4294967295.
    uint64_t depth;
};

// Runs the analysis on each row and compares the deepest stack. In the except row the body climbs
// from 1 to 3, Add brings it to 2, and the handler, entered at 1, also has 2 after LoadException,
// so both paths meet at instruction 9 with equal depth. In the finally row the handler is entered
// with one reserved slot and its LoadConst makes 2, while the protected body alone reaches just 1.
TEST(StackDepth, DeepestStackOfAcceptedCode) {
    // Jump and handler arguments are instruction indexes counted from 0, so inserting an
    // instruction into a row means renumbering the targets behind it. An index equal to the code
    // size is accepted as the end of the frame, as the row with target 4 in four instructions
    // shows. The last row takes 1 value and pushes 1048576, which lands exactly on the limit.
    const DepthRow rows[] = {
        {"empty code", {}, 0},
        {"straight line", {ins(O::LoadConst), ins(O::LoadConst), ins(O::Add), ins(O::LoadConst), ins(O::Mul), ins(O::Return)}, 2},
        {"duplicate and swap",
         {ins(O::LoadConst), ins(O::DupTop), ins(O::DupTop), ins(O::RotTwo), ins(O::PopTop), ins(O::PopTop), ins(O::Return)}, 3},
        // if c: 1 else: (2 + 3), both arms bring one value to the Return.
        {"branches that join",
         {ins(O::LoadScope), ins(O::JumpIfFalse, 4), ins(O::LoadConst), ins(O::Jump, 7), ins(O::LoadConst), ins(O::LoadConst),
          ins(O::Add), ins(O::Return)},
         2},
        // a or b: the jump keeps the value, the fall-through pops it.
        {"jump keeping its value", {ins(O::LoadScope), ins(O::JumpIfTrueOrPop, 3), ins(O::LoadScope), ins(O::Return)}, 1},
        // for x in xs: f(x): the iterator stays below the item until the loop exits.
        {"iterator loop",
         {ins(O::LoadScope), ins(O::GetIter), ins(O::ForIter, 9), ins(O::StoreLocal), ins(O::LoadScope), ins(O::LoadLocal),
          ins(O::Call, 1), ins(O::PopTop), ins(O::Jump, 2), ins(O::LoadConst), ins(O::Return)},
         3},
        {"counted loop",
         {ins(O::ForRangeInt, encode_range_loop({.counter_slot = 0, .end_slot = 1, .exit_distance = 4})), ins(O::LoadLocal),
          ins(O::PopTop), ins(O::ForRangeStep, encode_range_step({.counter_slot = 0, .step = 1, .header = 0})),
          ins(O::LoadConst), ins(O::Return)},
         1},
        {"call with three arguments",
         {ins(O::LoadScope), ins(O::LoadConst), ins(O::LoadConst), ins(O::LoadConst), ins(O::Call, 3), ins(O::Return)}, 4},
        {"keyword call: callee, 1 positional, 2 keywords, the names tuple",
         {ins(O::LoadScope), ins(O::LoadConst), ins(O::LoadConst), ins(O::LoadConst), ins(O::LoadConst),
          ins(O::CallKw, encode_keyword_call({.positional = 1, .keywords = 2})), ins(O::Return)},
         5},
        {"method call with two arguments",
         {ins(O::LoadScope), ins(O::LoadConst), ins(O::LoadConst), ins(O::CallMethod, encode_method_call({.name = 0, .count = 2})),
          ins(O::Return)},
         3},
        {"dict of two pairs", {ins(O::LoadConst), ins(O::LoadConst), ins(O::LoadConst), ins(O::LoadConst), ins(O::BuildDict, 2), ins(O::Return)}, 4},
        {"starred unpacking pushes both sides and the list",
         {ins(O::LoadScope), ins(O::UnpackEx, encode_starred_unpack({.before = 2, .after = 1})), ins(O::StoreLocal),
          ins(O::StoreLocal), ins(O::StoreLocal), ins(O::StoreLocal), ins(O::LoadConst), ins(O::Return)},
         4},
        // try: a + b except: c: the handler starts at the depth the try started at.
        {"except handler",
         {ins(O::LoadConst), ins(O::SetupExcept, 7), ins(O::LoadScope), ins(O::LoadScope), ins(O::Add), ins(O::PopHandler),
          ins(O::Jump, 9), ins(O::LoadException), ins(O::ClearException), ins(O::Return)},
         3},
        // A return through the finally part leaves its value below the finally body's.
        {"finally handler keeps a slot for a returned value",
         {ins(O::SetupFinally, 4), ins(O::LoadConst), ins(O::PopHandler), ins(O::Return), ins(O::LoadConst), ins(O::PopTop),
          ins(O::ResumeUnwind)},
         2},
        {"code after a return is not reached", {ins(O::LoadConst), ins(O::Return), ins(O::PopTop), ins(O::PopTop)}, 1},
        {"a jump to the end ends the frame", {ins(O::LoadConst), ins(O::JumpIfFalse, 4), ins(O::LoadConst), ins(O::LoadConst)}, 2},
        {"unpacking to exactly the deepest stack a frame may have",
         {ins(O::LoadConst), ins(O::UnpackSequence, 1u << 20), ins(O::Halt)}, uint64_t{1} << 20},
    };
    for (const DepthRow& row : rows) {
        auto depth = verify_stack_depth(row.code);
        // An ASSERT because the next line dereferences the result, which has a value just when
        // ok() holds. It ends the whole test at the first refused row, so the rows after that one
        // go unchecked until it passes.
        ASSERT_TRUE(depth.ok()) << row.what << ": " << code_verify_error_text(depth.error());
        EXPECT_EQ(*depth, row.depth) << row.what;
    }
}

// One refused program with both the fault code and the complete message, so a change of wording,
// instruction index or opcode name in the error text shows up here.
struct RefusalRow {
    const char* what;
    std::vector<Instruction> code;
    CodeVerifyFault fault;
    // Compared as a whole string. The plural stays even for a count of one, as in "takes 1 stack
    // values".
    const char* text;
};

// Each row breaks one rule. In the loop row, instruction 0 is entered with 0 values and the jump
// comes back with 1, so the mismatch is found at the join rather than by letting the stack grow.
// In the one-path row, the branch takes the condition and arrives at PopTop with 0 values, while
// the fall-through returns before it. One past the limit is 2 values, minus the list, plus
// 1048576, which gives 1048577.
TEST(StackDepth, RefusesUnderflowsMismatchedJoinsAndWildTargets) {
    const RefusalRow rows[] = {
        {"binary operator on one value", {ins(O::LoadConst), ins(O::Add), ins(O::Return)}, CodeVerifyFault::StackUnderflow,
         "instruction 1 (Add): takes 2 stack values but only 1 can be there"},
        {"call counts its callee", {ins(O::LoadConst), ins(O::LoadConst), ins(O::Call, 2)}, CodeVerifyFault::StackUnderflow,
         "instruction 2 (Call): takes 3 stack values but only 2 can be there"},
        {"only on one path", {ins(O::LoadScope), ins(O::JumpIfFalse, 4), ins(O::LoadConst), ins(O::Return), ins(O::PopTop)},
         CodeVerifyFault::StackUnderflow, "instruction 4 (PopTop): takes 1 stack values but only 0 can be there"},
        {"a loop that leaves a value each time", {ins(O::LoadConst), ins(O::Jump, 0)}, CodeVerifyFault::StackDepthMismatch,
         "instruction 0 (LoadConst): reached with 1 stack values on one path and 0 on another"},
        {"arms of different depth", {ins(O::LoadScope), ins(O::JumpIfFalse, 4), ins(O::LoadConst), ins(O::LoadConst), ins(O::Return)},
         CodeVerifyFault::StackDepthMismatch, "instruction 4 (Return): reached with 2 stack values on one path and 0 on another"},
        {"target beyond the end", {ins(O::Jump, 5)}, CodeVerifyFault::JumpTargetOutOfRange,
         "instruction 0 (Jump): jump target 5 beyond the end of the code (1 instructions)"},
        {"byte that is no opcode", {Instruction{0, static_cast<OpCode>(200)}}, CodeVerifyFault::InvalidOpcode,
         "instruction 0: invalid opcode 200"},
        {"a count no frame could hold", {ins(O::LoadConst), ins(O::UnpackSequence, 0xFFFFFFFF), ins(O::Halt)},
         CodeVerifyFault::StackTooDeep, "instruction 1 (UnpackSequence): leaves 4294967295 stack values, beyond the limit of 1048576"},
        {"one past the limit", {ins(O::LoadConst), ins(O::BuildList, 0), ins(O::UnpackSequence, 1u << 20), ins(O::Halt)},
         CodeVerifyFault::StackTooDeep, "instruction 2 (UnpackSequence): leaves 1048577 stack values, beyond the limit of 1048576"},
    };
    for (const RefusalRow& row : rows) {
        auto depth = verify_stack_depth(row.code);
        // Guards the error() calls below, which need a refused result.
        ASSERT_FALSE(depth.ok()) << row.what;
        EXPECT_EQ(depth.error().fault, row.fault) << row.what;
        EXPECT_EQ(code_verify_error_text(depth.error()), row.text) << row.what;
    }
}

// Pairs an instruction with its effect, written as three counts: values taken off the stack,
// values pushed when control goes on to the next instruction, and values left when it jumps.
struct EffectRow {
    Instruction instruction;
    StackEffect effect;
};

// Calls count more than their arguments: CallKw with 3 positional and 2 keywords takes the callee,
// 5 values and the names tuple, so 7. ForIter takes the iterator and puts back iterator and item
// when it goes on, but leaves nothing when it exits. JumpIfNotNoneOrPop is the reverse case,
// keeping its value just on the jump. BuildString with the largest argument checks that the count
// is passed through unchanged.
TEST(StackDepth, ArgumentRulesOfTheStackEffects) {
    const EffectRow rows[] = {
        {ins(O::Call, 0), {1, 1, 1}},
        {ins(O::TailCall, 4), {5, 1, 1}},
        {ins(O::CallKw, encode_keyword_call({.positional = 3, .keywords = 2})), {7, 1, 1}},
        {ins(O::CallMethod, encode_method_call({.name = 9, .count = 4})), {5, 1, 1}},
        {ins(O::BuildList, 0), {0, 1, 1}},
        {ins(O::BuildDict, 3), {6, 1, 1}},
        {ins(O::BuildString, 0xFFFFFFFF), {0xFFFFFFFF, 1, 1}},
        {ins(O::GetItem, 0), {2, 1, 1}},
        {ins(O::GetItem, kSliceForm), {4, 1, 1}},
        {ins(O::FormatValue, encode_format({.has_spec = true, .conversion = 2})), {2, 1, 1}},
        {ins(O::FormatValue, encode_format({.has_spec = false, .conversion = 3})), {1, 1, 1}},
        {ins(O::Broadcast, kBroadcastOperand | kBroadcastFilter), {3, 1, 1}},
        {ins(O::Broadcast, kBroadcastFilter), {2, 1, 1}},
        {ins(O::NdMap, 0), {2, 1, 1}},
        {ins(O::NdRecursion, 1), {1, 1, 1}},
        {ins(O::UnpackSequence, 5), {1, 5, 5}},
        {ins(O::UnpackEx, encode_starred_unpack({.before = 0, .after = 0})), {1, 1, 1}},
        {ins(O::Exit, 0), {0, 0, 0}},
        {ins(O::Exit, kExitWithCode), {1, 0, 0}},
        {ins(O::Raise, 0), {1, 0, 0}},
        {ins(O::Raise, kReRaise), {0, 0, 0}},
        {ins(O::JumpIfFalse, 9), {1, 0, 0}},
        {ins(O::JumpIfNotNoneOrPop, 9), {1, 0, 1}},
        {ins(O::ForIter, 9), {1, 2, 0}},
        {ins(O::SetupFinally, 9), {0, 0, 0}},
        {ins(O::PatchClosure, 0), {2, 0, 0}},
    };
    // Uses EXPECT, so one wrong effect does not hide the others; the opcode name and raw argument
    // identify the row, which has no label of its own.
    for (const EffectRow& row : rows) {
        EXPECT_EQ(stack_effect(row.instruction), row.effect)
            << opcode_name(row.instruction.op) << " " << row.instruction.arg;
    }
}

// Every instruction that may jump lists what it leaves there; the others jump nowhere.
TEST(StackDepth, OnlyJumpingInstructionsLeaveADifferentCountWhenTheyJump) {
    // The table is indexed by the opcode byte itself and both ends are included. The counter is
    // wider than a byte, so it can pass the last opcode without wrapping back to 0.
    for (unsigned byte = kFirstOpcodeByte; byte <= kLastOpcodeByte; ++byte) {
        const OpcodeInfo& info = kOpcodeTable[byte];
        // The check runs one way: an entry whose flow is not Branch must say Same, while a Branch
        // entry may say either.
        if (info.flow != FlowKind::Branch) {
            EXPECT_EQ(info.taken, TakenPushes::Same) << info.name;
        }
    }
}

// MakeStruct and MakeTrait take the defaults their descriptor counts: the analysis asks for the
// count by constant index and refuses code whose count it is not told.
TEST(StackDepth, TypeDefinitionsTakeTheDefaultsTheirDescriptorCounts) {
    // The arguments 3 to 6 of the four definitions are constant indexes, not counts. The two
    // constants loaded ahead of MakeStruct already give the deepest stack, 2, and nothing later
    // goes beyond it.
    const std::vector<Instruction> code = {ins(O::LoadConst, 0), ins(O::LoadConst, 0), ins(O::MakeStruct, 3),
                                           ins(O::LoadConst, 0), ins(O::MakeTrait, 4), ins(O::MakeEnum, 5),
                                           ins(O::MakeUnion, 6), ins(O::Halt)};
    // Maps a descriptor's constant index to its number of defaults, with nullopt for not known.
    // MakeEnum and MakeUnion use constants 5 and 6, which get nullopt here, yet the code is
    // accepted: those two need no count.
    DefaultCountOf counts = [](uint32_t constant) -> std::optional<uint64_t> {
        if (constant == 3) return 2;
        if (constant == 4) return 1;
        return std::nullopt;
    };
    auto depth = verify_stack_depth(code, counts);
    ASSERT_TRUE(depth.ok()) << code_verify_error_text(depth.error());
    EXPECT_EQ(*depth, 2u);
    // A count beyond what the stack holds is an underflow at the definition.
    DefaultCountOf too_many = [](uint32_t constant) -> std::optional<uint64_t> { return constant == 3 ? 3 : 1; };
    // Constant 3 now asks for three defaults while two values are on the stack, so the fault falls
    // on instruction 2, the MakeStruct.
    auto underflow = verify_stack_depth(code, too_many);
    ASSERT_FALSE(underflow.ok());
    EXPECT_EQ(underflow.error().fault, CodeVerifyFault::StackUnderflow);
    EXPECT_EQ(underflow.error().where, 2u);
    // Two ways of not knowing, a default-constructed lookup and one that answers nullopt, must
    // give the same refusal at the first definition that needs a count.
    for (const DefaultCountOf& unknown : {DefaultCountOf(), DefaultCountOf([](uint32_t) { return std::optional<uint64_t>(); })}) {
        auto refused = verify_stack_depth(code, unknown);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().fault, CodeVerifyFault::UnknownDefaultCount);
        EXPECT_EQ(refused.error().where, 2u);
        EXPECT_EQ(code_verify_error_text(refused.error()),
                  "instruction 2 (MakeStruct): the default count of descriptor constant 3 is not known");
    }
}

// Hostile instruction streams: any byte, any argument. The analysis answers every one without
// reading outside the code, and a fault names an instruction of the code.
TEST(StackDepth, ArbitraryInstructionStreamsGetAnAnswer) {
    // A fixed seed, and plain remainders instead of library distributions, give the same streams
    // on each run, so a round number printed by a failure can be reproduced.
    std::mt19937 random(20261216);
    size_t accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        // Between 1 and 24 instructions. The code is never empty, so a fault has an instruction to
        // name.
        const size_t n = 1 + random() % 24;
        std::vector<Instruction> code;
        for (size_t i = 0; i < n; ++i) {
            // About a third of the draws take any byte, including those that are no opcode; the
            // rest stay between 1 and the last opcode.
            const auto byte = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : 1 + random() % kLastOpcodeByte);
            // Mostly small arguments, so jumps land inside the code and counts stay plausible.
            const uint32_t arg = random() % 4 == 0 ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random() % (n + 2));
            code.push_back(Instruction{arg, static_cast<OpCode>(byte)});
        }
        auto depth = verify_stack_depth(code);
        if (depth.ok()) {
            ++accepted;
            // No stack grows deeper than everything the instructions push, once each.
            uint64_t bound = 0;
            // Adding each instruction once is enough even with loops, because a join must be
            // reached at one depth and so a repeated pass cannot raise the stack. Instructions no
            // path reaches merely loosen the bound. With at most 24 instructions and 32-bit
            // arguments, the 64-bit sum does not overflow.
            for (const Instruction& instruction : code) {
                const StackEffect effect = stack_effect(instruction);
                // Either way out of an instruction may lead to the deepest point, so the larger
                // count is used. SetupFinally has the effect 0, 0, 0, yet its handler starts with
                // an extra slot for a returned value, hence the added 1.
                bound += std::max(effect.pushes, effect.taken) + (instruction.op == O::SetupFinally ? 1 : 0);
            }
            EXPECT_LE(*depth, bound) << round;
        } else {
            EXPECT_LT(depth.error().where, n) << round;
            EXPECT_FALSE(code_verify_error_text(depth.error()).empty());
        }
    }
    // Without an accepted stream the depth bound above would never have been tested.
    EXPECT_GT(accepted, 0u);
}

// The instructions the analysis follows control to: past each way control moves, and not past
// an instruction it takes as the end of a path.
TEST(StackDepth, TheAnalysedInstructionsAreThoseItsPathsReach) {
    // The flags run parallel to the code, one for each instruction, true where a path arrives.
    struct Row {
        const char* what;
        std::vector<Instruction> code;
        std::vector<bool> analysed;
    };
    // In the range step row, Jump 2 skips instruction 1, so just the step's header can mark it. In
    // the handler row nothing jumps to instruction 3; SetupExcept alone makes it reachable. The
    // last row marks the invalid byte itself, since control arrives there, but not what follows.
    const Row rows[] = {
        {"straight line", {ins(O::LoadConst), ins(O::PopTop), ins(O::Halt)}, {true, true, true}},
        {"after a return", {ins(O::LoadConst), ins(O::Return), ins(O::LoadConst), ins(O::Return)},
         {true, true, false, false}},
        {"after a ResumeUnwind", {ins(O::LoadConst), ins(O::PopTop), ins(O::ResumeUnwind), ins(O::PopTop)},
         {true, true, true, false}},
        {"a jump over code", {ins(O::Jump, 2), ins(O::LoadConst), ins(O::Halt)}, {true, false, true}},
        {"both ways of a branch", {ins(O::LoadConst), ins(O::JumpIfFalse, 3), ins(O::Halt), ins(O::Halt)},
         {true, true, true, true}},
        {"a range loop's exit", {ins(O::ForRangeInt, encode_range_loop({0, 1, false, 2})), ins(O::Halt), ins(O::Halt)},
         {true, true, true}},
        {"a range step's header", {ins(O::Jump, 2), ins(O::Halt), ins(O::ForRangeStep, encode_range_step({0, 1, 1}))},
         {true, true, true}},
        {"a handler's entry", {ins(O::SetupExcept, 3), ins(O::PopHandler), ins(O::Halt), ins(O::PopTop), ins(O::Halt)},
         {true, true, true, true, true}},
        {"past a byte that is no opcode", {Instruction{0, static_cast<OpCode>(0)}, ins(O::Halt)}, {true, false}},
    };
    // Comparing whole vectors also checks that the answer has exactly one flag per instruction.
    for (const Row& row : rows) EXPECT_EQ(analysed_instructions(row.code), row.analysed) << row.what;
}

}  // namespace stack_depth_test
