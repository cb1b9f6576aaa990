// The run form of bytecode: the same offsets and arguments, one frame end more, no byte from
// outside that reads as an internal operation, and groups only where their members follow each
// other with operands the loop may take without a test.
#include "bytecode/run_code.h"

#include "bytecode/code_object.h"
#include "bytecode/code_verifier.h"
#include "bytecode/operand_layout.h"
#include "compiler_test_helpers.h"
#include "values/value.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace morvel::compiler;
using namespace compiler_test;
using morvel::values::Value;

// Public and internal operations are separate enums that share one byte range. Comparing them as
// bytes lets a run-form instruction be checked against either, and makes gtest print numbers.
uint8_t byte_of(OpCode op) { return static_cast<uint8_t>(op); }
uint8_t byte_of(InternalOp op) { return static_cast<uint8_t>(op); }
// CallMethod has a single argument, so the name index and the argument count are packed into it
// together; decode_method_call takes them apart again.
uint32_t method_call(uint32_t name, uint32_t count) { return encode_method_call({name, count}); }

// Names the cases' instructions read: every case's name index is below it.
constexpr size_t kCaseNames = 8;

// Leaves the later parameters of make_run_code at their defaults. Tests that set the local-binding
// flag or the proxy name call make_run_code themselves.
std::vector<Instruction> run_form(std::vector<Instruction> code, std::vector<Value> constants = {},
                                  size_t name_count = kCaseNames) {
    return make_run_code(code, constants, name_count);
}

// The argument the run form gives instruction `k`: its own, but a jump target past the end is
// the end.
uint32_t run_argument(const std::vector<Instruction>& code, size_t k) {
    // Only a Target operand is clamped. `JumpIfFalse 9` in four instructions becomes 4, the offset
    // of the FrameEnd, while a local index of 9 stays 9 and a target equal to the size is left as
    // it is.
    const bool target = opcode_info(code[k].op).operand == OperandKind::Target;
    return target && code[k].arg > code.size() ? static_cast<uint32_t>(code.size()) : code[k].arg;
}

// `changed` lists the offsets whose operation must differ from the source; at the other offsets it
// must be equal. Which operation stands at a changed offset is not checked here, so callers test
// that byte themselves.
void expect_same_but_first_bytes(const std::vector<Instruction>& code, const std::vector<Instruction>& run,
                                 const std::vector<size_t>& changed) {
    // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(run.size(), code.size() + 1);
    EXPECT_EQ(run.back(), make_instruction(as_opcode(InternalOp::FrameEnd)));
    for (size_t k = 0; k < code.size(); ++k) {
        EXPECT_EQ(run[k].arg, run_argument(code, k)) << k;
        const bool grouped = std::find(changed.begin(), changed.end(), k) != changed.end();
        // Works both ways: a missing group fails at a listed offset, and an unexpected one fails
        // at an offset that is not listed.
        EXPECT_EQ(run[k].op != code[k].op, grouped) << k;
    }
}

TEST(RunCode, GroupsTakeTheFirstMembersByteOnly) {
    // `members` can be less than the length of `code`: many rows end with an instruction that must
    // stay outside the group.
    struct Case {
        const char* what;
        std::vector<Instruction> code;
        std::vector<Value> constants;
        InternalOp group;
        uint32_t members;
    };
    const std::vector<Value> small = {Value::small_int(1)};
    // The number in a call group's name counts its members, not its arguments. ScopeCall7 is one
    // LoadScope, a local combined with a constant (three instructions), two more locals and the
    // Call: 1 + 3 + 2 + 1 = 7, with a Call argument of 3. `LoadLocal LoadConst Sub StoreLocal` is
    // a group of four, but after Mod, or after the Add of two locals, the StoreLocal is left out
    // and the group has three.
    const Case cases[] = {
        {"locals compared", {ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 0), ins(OpCode::Lt), ins(OpCode::JumpIfFalse, 9)},
         {}, InternalOp::LocalsLtJump, 4},
        // Named by the relation that keeps the jump from being taken: `>=` then JumpIfTrue falls
        // through where `<` holds.
        {"local and constant compared", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Ge), ins(OpCode::JumpIfTrue, 0)},
         small, InternalOp::LocalConstLtJump, 4},
        {"local and constant into a local", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Sub), ins(OpCode::StoreLocal, 2)},
         small, InternalOp::LocalConstSubStore, 4},
        {"local and constant", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Mul), ins(OpCode::Return)},
         small, InternalOp::LocalConstMul, 3},
        {"two locals", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 3), ins(OpCode::Add), ins(OpCode::StoreLocal, 0)},
         {}, InternalOp::LocalsAdd, 3},
        {"local modulo a constant", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Mod), ins(OpCode::StoreLocal, 0)},
         small, InternalOp::LocalConstMod, 3},
        {"local written back to its scope name", {ins(OpCode::LoadLocal, 2), ins(OpCode::StoreScope, 0), ins(OpCode::Jump, 0)},
         {}, InternalOp::LocalToScope, 2},
        {"a statement's nil dropped", {ins(OpCode::LoadConst, 0), ins(OpCode::PopTop), ins(OpCode::Return)},
         {Value::nil()}, InternalOp::ConstDropped, 2},
        {"a module-level assignment", {ins(OpCode::DupTop), ins(OpCode::StoreLocal, 1), ins(OpCode::StoreScope, 0), ins(OpCode::PopTop)},
         {}, InternalOp::DupToLocalAndScope, 3},
        {"local floor-divided by a constant", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::FloorDiv)},
         small, InternalOp::LocalConstFloorDiv, 3},
        {"local and a scope name", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadScope, 2), ins(OpCode::Add), ins(OpCode::Return)},
         {}, InternalOp::LocalScopeAdd, 3},
        {"local less a scope name", {ins(OpCode::LoadLocal, 1), ins(OpCode::LoadScope, 0), ins(OpCode::Sub)},
         {}, InternalOp::LocalScopeSub, 3},
        {"local times a scope name", {ins(OpCode::LoadLocal, 1), ins(OpCode::LoadScope, 0), ins(OpCode::Mul)},
         {}, InternalOp::LocalScopeMul, 3},
        {"a body's end", {ins(OpCode::PopBlock), ins(OpCode::Return), ins(OpCode::Nop)}, {}, InternalOp::BlockReturn, 2},
        {"a sum handed back", {ins(OpCode::Add), ins(OpCode::Return), ins(OpCode::Nop)}, {}, InternalOp::AddReturn, 2},
        {"a sum handed back at a body's end", {ins(OpCode::Add), ins(OpCode::PopBlock), ins(OpCode::Return)}, {},
         InternalOp::AddBlockReturn, 3},
        {"a name called with a local", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::Call, 1), ins(OpCode::PopTop)},
         {}, InternalOp::ScopeCall3, 3},
        {"a name called with a local minus a constant",
         {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Sub), ins(OpCode::Call, 1)},
         small, InternalOp::ScopeCall5, 5},
        {"a name called with a combined argument and two locals",
         {ins(OpCode::LoadScope, 2), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add), ins(OpCode::LoadLocal, 1),
          ins(OpCode::LoadLocal, 2), ins(OpCode::Call, 3)},
         small, InternalOp::ScopeCall7, 7},
        {"a name called with seven locals",
         {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2), ins(OpCode::LoadLocal, 3),
          ins(OpCode::LoadLocal, 4), ins(OpCode::LoadLocal, 5), ins(OpCode::LoadLocal, 6), ins(OpCode::Call, 7)},
         {}, InternalOp::ScopeCall9, 9},
        {"a name called with no arguments", {ins(OpCode::LoadScope, 3), ins(OpCode::Call, 0), ins(OpCode::PopTop)},
         {}, InternalOp::ScopeCall2, 2},
        {"a local called with no arguments", {ins(OpCode::LoadLocal, 0), ins(OpCode::Call, 0)}, {}, InternalOp::LocalCall2, 2},
        {"a local called with a local", {ins(OpCode::LoadLocal, 2), ins(OpCode::LoadLocal, 1), ins(OpCode::Call, 1), ins(OpCode::Return)},
         {}, InternalOp::LocalCall3, 3},
        {"a local called with itself", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::Call, 1)},
         {}, InternalOp::LocalCall3, 3},
        {"a local called with a local plus a constant and a local",
         {ins(OpCode::LoadLocal, 3), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add), ins(OpCode::LoadLocal, 1),
          ins(OpCode::Call, 2)},
         small, InternalOp::LocalCall6, 6},
        {"a local called with seven locals",
         {ins(OpCode::LoadLocal, 7), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2), ins(OpCode::LoadLocal, 3),
          ins(OpCode::LoadLocal, 4), ins(OpCode::LoadLocal, 5), ins(OpCode::LoadLocal, 6), ins(OpCode::Call, 7)},
         {}, InternalOp::LocalCall9, 9},
        {"a name tail-called with a local", {ins(OpCode::LoadScope, 1), ins(OpCode::LoadLocal, 0), ins(OpCode::TailCall, 1), ins(OpCode::Return)},
         {}, InternalOp::ScopeTailCall3, 3},
        {"a name tail-called with no arguments", {ins(OpCode::LoadScope, 0), ins(OpCode::TailCall, 0)}, {}, InternalOp::ScopeTailCall2, 2},
        {"a name tail-called with a local less a constant and a local",
         {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Sub), ins(OpCode::LoadLocal, 1),
          ins(OpCode::TailCall, 2)},
         small, InternalOp::ScopeTailCall6, 6},
        {"a name tail-called with seven locals",
         {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2), ins(OpCode::LoadLocal, 3),
          ins(OpCode::LoadLocal, 4), ins(OpCode::LoadLocal, 5), ins(OpCode::LoadLocal, 6), ins(OpCode::TailCall, 7)},
         {}, InternalOp::ScopeTailCall9, 9},
        {"a field of a local", {ins(OpCode::LoadLocal, 0), ins(OpCode::GetAttr, 1), ins(OpCode::Return)}, {},
         InternalOp::LocalField, 2},
        {"a method of a local with no arguments",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::CallMethod, method_call(1, 0)), ins(OpCode::PopTop)}, {},
         InternalOp::LocalMethodCall2, 2},
        {"a method of a local with a local",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::CallMethod, method_call(2, 1))}, {},
         InternalOp::LocalMethodCall3, 3},
        {"a method of a local with itself",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::CallMethod, method_call(0, 1))}, {},
         InternalOp::LocalMethodCall3, 3},
        {"a method of a local with four locals",
         {ins(OpCode::LoadLocal, 4), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2),
          ins(OpCode::LoadLocal, 3), ins(OpCode::CallMethod, method_call(7, 4))}, {},
         InternalOp::LocalMethodCall6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Instruction> run = run_form(c.code, c.constants);
        // Each group starts at offset 0 and nothing after it may change, so one listed offset
        // covers the whole row.
        expect_same_but_first_bytes(c.code, run, {0});
        EXPECT_EQ(byte_of(run[0].op), byte_of(c.group));
        // The member count follows from the byte alone, so it must agree with the instructions the
        // group was made from.
        EXPECT_EQ(internal_members(byte_of(c.group)), c.members);
    }
}

// The name a frame's `super` proxy answers makes no ScopeCall group, whose one look leaves the
// proxy out (its load is a CalleeLoad, which asks the proxy, or a plain LoadScope); another name
// of the same code still does, and the tail call's group, which asks the proxy, is made for it
// as before.
TEST(RunCode, TheNameASuperProxyAnswersMakesNoScopeCallGroup) {
    // `proxy_name` is an index into the code's names, the same kind of number as a LoadScope
    // argument. `first` is a plain byte because the expected operation may be public or internal.
    struct Case {
        const char* what;
        std::vector<Instruction> code;
        uint32_t proxy_name;
        uint8_t first;
    };
    // The first two rows load the very name the proxy answers. With one argument the load becomes
    // a CalleeLoad; with none it stays a LoadScope. The third row loads name 1 while the proxy
    // answers 2, so the usual ScopeCall3 is made. The last loads the proxy's name and still gets
    // its tail-call group.
    const Case cases[] = {
        {"the proxy's name called with a local",
         {ins(OpCode::LoadScope, 2), ins(OpCode::LoadLocal, 1), ins(OpCode::Call, 1), ins(OpCode::PopTop)}, 2,
         byte_of(InternalOp::CalleeLoad)},
        {"the proxy's name called with no arguments", {ins(OpCode::LoadScope, 0), ins(OpCode::Call, 0), ins(OpCode::PopTop)},
         0, byte_of(OpCode::LoadScope)},
        {"another name called with a local",
         {ins(OpCode::LoadScope, 1), ins(OpCode::LoadLocal, 1), ins(OpCode::Call, 1), ins(OpCode::PopTop)}, 2,
         byte_of(InternalOp::ScopeCall3)},
        {"the proxy's name tail-called", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::TailCall, 1), ins(OpCode::Return)},
         0, byte_of(InternalOp::ScopeTailCall3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The `false` is the flag for a body that binds locals, which the next test turns on. The
        // proxy's name is the last argument.
        const std::vector<Instruction> run = make_run_code(c.code, {}, kCaseNames, false, nullptr, c.proxy_name);
        EXPECT_EQ(byte_of(run[0].op), c.first);
    }
}

// Where the body block binds locals, every group that folds the body's PopBlock is its clearing
// variant, of the same members; the other groups are made as for any code.
TEST(RunCode, TheBodyEndGroupsOfABodyThatBindsLocalsClear) {
    // `plain` is the group expected when the body block binds no locals, `clearing` the one when
    // it does.
    struct Case {
        const char* what;
        std::vector<Instruction> code;
        InternalOp plain;
        InternalOp clearing;
    };
    const std::vector<Value> small = {Value::small_int(1)};
    // The last two rows have no PopBlock, so there is no block end to clear and both columns name
    // the same group. They show that the flag leaves such groups alone.
    const Case cases[] = {
        {"a local handed back", {ins(OpCode::LoadLocal, 0), ins(OpCode::PopBlock), ins(OpCode::Return)},
         InternalOp::LocalBlockReturn, InternalOp::LocalBlockClearReturn},
        {"a constant handed back", {ins(OpCode::LoadConst, 0), ins(OpCode::PopBlock), ins(OpCode::Return)},
         InternalOp::ConstBlockReturn, InternalOp::ConstBlockClearReturn},
        {"a result on the stack", {ins(OpCode::PopBlock), ins(OpCode::Return)}, InternalOp::BlockReturn,
         InternalOp::BlockClearReturn},
        {"a sum", {ins(OpCode::Add), ins(OpCode::PopBlock), ins(OpCode::Return)}, InternalOp::AddBlockReturn,
         InternalOp::AddBlockClearReturn},
        {"a local handed back with no body end", {ins(OpCode::LoadLocal, 0), ins(OpCode::Return)}, InternalOp::LocalReturn,
         InternalOp::LocalReturn},
        {"a sum with no body end", {ins(OpCode::Add), ins(OpCode::Return)}, InternalOp::AddReturn, InternalOp::AddReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same code is built with the flag off and on, so the flag alone accounts for a
        // different group.
        for (bool binds : {false, true}) {
            const std::vector<Instruction> run = make_run_code(c.code, small, kCaseNames, binds);
            expect_same_but_first_bytes(c.code, run, {0});
            const InternalOp group = binds ? c.clearing : c.plain;
            EXPECT_EQ(byte_of(run[0].op), byte_of(group));
            // Each row is exactly one group from end to end, so the member count must equal the
            // code's length: 3 for `LoadLocal PopBlock Return`, 2 for `PopBlock Return`. A
            // clearing variant that covered a different number of instructions would fail here.
            EXPECT_EQ(internal_members(byte_of(group)), c.code.size());
        }
    }
}

// A body-end group whose Return leaves the operand stack empty lets a quiet frame's return skip
// its stack test, so in code the depth analysis takes it is made only where the verified depth
// says so: the result alone on the stack (a sum's two operands alone). Elsewhere (a return
// inside an expression) its first member stays public and the PopBlock and Return make a
// BlockReturn. A body that binds locals makes the clearing variants, which no quiet frame runs,
// at any depth; code the analysis refuses makes the groups as before.
TEST(RunCode, ABodyEndGroupThatEmptiesTheStackIsMadeOnlyAtTheDepthThatDoes) {
    // A row with no group expects two things: the public operation at `first`, and a BlockReturn
    // made from the last two instructions.
    struct Case {
        const char* what;
        std::vector<Instruction> code;
        size_t first;  // the group's first member
        std::optional<InternalOp> group;  // none: the first member stays, a BlockReturn follows
    };
    const Instruction local = ins(OpCode::LoadLocal, 0);
    const Instruction constant = ins(OpCode::LoadConst, 0);
    const Instruction pop_block = ins(OpCode::PopBlock);
    const Instruction ret = ins(OpCode::Return);
    const Instruction add = ins(OpCode::Add);
    // In `constant, local, add` the depth goes 1, 2, 1, so Return takes the only word and the
    // group is made. With one more constant below, the depth before Add is 3 and after it 2.
    // Return would then leave a word behind, so Add stays public. In the branch row JumpIfFalse
    // pops the local, and both ways arrive at offset 2 with an empty stack.
    const Case cases[] = {
        {"a local alone", {local, pop_block, ret}, 0, InternalOp::LocalBlockReturn},
        {"a constant alone", {constant, pop_block, ret}, 0, InternalOp::ConstBlockReturn},
        {"a sum of two alone", {constant, local, add, pop_block, ret}, 2, InternalOp::AddBlockReturn},
        {"a local above a word", {constant, local, pop_block, ret}, 1, std::nullopt},
        {"a constant above two words", {local, local, constant, pop_block, ret}, 2, std::nullopt},
        {"a sum above a word", {constant, constant, local, add, pop_block, ret}, 3, std::nullopt},
        // Reached at depth 0 by the jump and the fall-through alike.
        {"a local after a branch", {local, ins(OpCode::JumpIfFalse, 2), local, pop_block, ret}, 2,
         InternalOp::LocalBlockReturn},
    };
    const std::vector<Value> small = {Value::small_int(1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The depth rule applies only to code the analysis accepts. A refused row would get its
        // group without regard to depth, and the expectations below would say nothing about the
        // rule.
        ASSERT_TRUE(verify_stack_depth(c.code).ok());
        const std::vector<Instruction> run = make_run_code(c.code, small, kCaseNames);
        if (c.group) {
            EXPECT_EQ(byte_of(run[c.first].op), byte_of(*c.group));
        } else {
            // Compared as public opcodes: the first member must be exactly the instruction the
            // source has.
            EXPECT_EQ(run[c.first].op, c.code[c.first].op);
            // Each row ends in `PopBlock Return`, so size() - 2 is the offset of the PopBlock. In
            // `{constant, local, pop_block, ret}` that is offset 2, where the BlockReturn begins.
            EXPECT_EQ(byte_of(run[c.code.size() - 2].op), byte_of(InternalOp::BlockReturn));
        }
        // The same code for a body that binds locals. A group must now start at `first` in every
        // row, also where the plain form had none.
        const std::vector<Instruction> binding = make_run_code(c.code, small, kCaseNames, true);
        // Only a changed byte is asked for here; the test before this one fixes which clearing
        // variant belongs to which code.
        EXPECT_NE(binding[c.first].op, c.code[c.first].op);
    }
    // Refused by the analysis (a sum of nothing): made as before.
    const std::vector<Instruction> refused = {add, pop_block, ret};
    // States the precondition: Add has no operands here, so no depth is known, and the group below
    // is made without one.
    ASSERT_FALSE(verify_stack_depth(refused).ok());
    EXPECT_EQ(byte_of(make_run_code(refused, small, kCaseNames)[0].op), byte_of(InternalOp::AddBlockReturn));
}

// Every comparison before either truth jump makes the group of the relation under which the
// jump is not taken: the comparison before JumpIfFalse, its negation before JumpIfTrue.
TEST(RunCode, ACompareAndJumpGroupIsNamedByTheRelationThatFallsThrough) {
    // One row gives the group for two locals and the group for a local and a constant, so both
    // families are held to the same naming rule.
    struct Case {
        OpCode comparison;
        OpCode jump;
        InternalOp locals;
        InternalOp local_and_constant;
    };
    // Take locals 3 and 5 with `Lt, JumpIfTrue`: 3 < 5 holds, so the jump is taken. The group is
    // LocalsGeJump, whose relation 3 >= 5 fails, and a failing relation means the jump is taken,
    // so both agree. For JumpIfFalse the comparison keeps its own name. Swapping two rows would
    // send the loop the wrong way at a branch.
    const Case cases[] = {
        {OpCode::Eq, OpCode::JumpIfFalse, InternalOp::LocalsEqJump, InternalOp::LocalConstEqJump},
        {OpCode::Ne, OpCode::JumpIfFalse, InternalOp::LocalsNeJump, InternalOp::LocalConstNeJump},
        {OpCode::Lt, OpCode::JumpIfFalse, InternalOp::LocalsLtJump, InternalOp::LocalConstLtJump},
        {OpCode::Le, OpCode::JumpIfFalse, InternalOp::LocalsLeJump, InternalOp::LocalConstLeJump},
        {OpCode::Gt, OpCode::JumpIfFalse, InternalOp::LocalsGtJump, InternalOp::LocalConstGtJump},
        {OpCode::Ge, OpCode::JumpIfFalse, InternalOp::LocalsGeJump, InternalOp::LocalConstGeJump},
        {OpCode::Eq, OpCode::JumpIfTrue, InternalOp::LocalsNeJump, InternalOp::LocalConstNeJump},
        {OpCode::Ne, OpCode::JumpIfTrue, InternalOp::LocalsEqJump, InternalOp::LocalConstEqJump},
        {OpCode::Lt, OpCode::JumpIfTrue, InternalOp::LocalsGeJump, InternalOp::LocalConstGeJump},
        {OpCode::Le, OpCode::JumpIfTrue, InternalOp::LocalsGtJump, InternalOp::LocalConstGtJump},
        {OpCode::Gt, OpCode::JumpIfTrue, InternalOp::LocalsLeJump, InternalOp::LocalConstLeJump},
        {OpCode::Ge, OpCode::JumpIfTrue, InternalOp::LocalsLtJump, InternalOp::LocalConstLtJump},
    };
    const std::vector<Value> small = {Value::small_int(2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(opcode_name(c.comparison)) + " then " + std::string(opcode_name(c.jump)));
        // The jump target 5 equals the code's length, which is the end itself, so the run form
        // keeps it without clamping. The Nop shows that the group stops at the jump.
        const std::vector<Instruction> locals = {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(c.comparison),
                                                 ins(c.jump, 5), ins(OpCode::Nop)};
        const std::vector<Instruction> constant = {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(c.comparison),
                                                   ins(c.jump, 5), ins(OpCode::Nop)};
        // The form with two locals gets an empty constant pool, since it reads none. The other
        // needs a small int at index 0, or no group would be made.
        const std::vector<Instruction> run_locals = run_form(locals, {});
        const std::vector<Instruction> run_constant = run_form(constant, small);
        // Checked before the group bytes: only offset 0 may change, so the comparison and the jump
        // stay in the run form with their own operations and arguments.
        expect_same_but_first_bytes(locals, run_locals, {0});
        expect_same_but_first_bytes(constant, run_constant, {0});
        EXPECT_EQ(byte_of(run_locals[0].op), byte_of(c.locals));
        EXPECT_EQ(byte_of(run_constant[0].op), byte_of(c.local_and_constant));
    }
}

TEST(RunCode, NoGroupWithoutItsMembersOrASmallIntConstant) {
    // Rows that leave `loaded` out expect the run form to equal the source plus the frame end. The
    // others expect exactly two changed bytes.
    struct Case {
        const char* what;
        std::vector<Instruction> code;
        std::vector<Value> constants;
        // A name loaded as a later Call's callee: where its CalleeLoad and that LoadedCall are.
        std::vector<size_t> loaded = {};
    };
    // Most rows are one step away from code that does make a group. `Mod` with constant 0 is
    // refused, though other small ints are taken. Names run from 0 to 7, so kCaseNames itself is
    // the first index past them. Eight arguments would need ten members and the largest call group
    // has nine; a method call stops at four arguments, so five are refused. Where a LoadScope of a
    // known name has its Call later but no group fits, the pair is marked as CalleeLoad and
    // LoadedCall instead.
    const Case cases[] = {
        {"a float constant", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add)}, {Value::from_double(0.5)}},
        {"nil constant", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Lt), ins(OpCode::JumpIfFalse, 0)},
         {Value::nil()}},
        {"a counted constant dropped", {ins(OpCode::LoadConst, 0), ins(OpCode::PopTop)},
         {Value::from_bits(morvel::values::layout::tag_bits(morvel::values::Tag::BigInt) | 8)}},
        {"a constant past the pool", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 1), ins(OpCode::Add)},
         {Value::small_int(1)}},
        {"modulo a constant 0", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Mod)}, {Value::small_int(0)}},
        {"floor division by a local", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::FloorDiv)}, {}},
        {"a comparison without a jump", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::Lt), ins(OpCode::Return)}, {}},
        {"cut short by the end", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::Lt)}, {}},
        {"an operator without a group", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::Div)}, {}},
        {"a scope name first", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::Add)}, {}},
        {"a scope name and an operator without a group", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadScope, 1), ins(OpCode::Mod)}, {}},
        {"a scope name compared", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadScope, 1), ins(OpCode::Lt), ins(OpCode::JumpIfFalse, 0)}, {}},
        {"a block's end without a return", {ins(OpCode::PopBlock), ins(OpCode::Nop), ins(OpCode::Return)}, {}},
        {"a sum not returned at once", {ins(OpCode::Add), ins(OpCode::Nop), ins(OpCode::Return)}, {}},
        {"a sum at a block's end without a return", {ins(OpCode::Add), ins(OpCode::PopBlock), ins(OpCode::Nop)}, {}},
        {"a difference returned", {ins(OpCode::Sub), ins(OpCode::Return)}, {}},
        {"a sum cut short by the end", {ins(OpCode::Add)}, {}},
        {"a call of more words than were loaded", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::Call, 2)}, {}},
        {"a tail call of more words than were loaded", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::TailCall, 2)}, {}},
        {"a tail call of a name past the code's names",
         {ins(OpCode::LoadScope, kCaseNames), ins(OpCode::LoadLocal, 0), ins(OpCode::TailCall, 1)}, {}},
        {"a local tail-called", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::TailCall, 1)}, {}},
        {"a tail call with a quotient", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2),
                                         ins(OpCode::Div), ins(OpCode::TailCall, 1)}, {}},
        {"an argument read by name", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadScope, 1), ins(OpCode::Call, 1)}, {}, {0, 2}},
        {"an argument that is a constant alone", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Call, 1)},
         {Value::small_int(1)}, {0, 2}},
        {"an argument combined with a float", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0),
                                               ins(OpCode::Sub), ins(OpCode::Call, 1)}, {Value::from_double(0.5)}, {0, 4}},
        {"an argument combined with a constant past the pool", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0),
                                                                ins(OpCode::LoadConst, 1), ins(OpCode::Add), ins(OpCode::Call, 1)},
         {Value::small_int(1)}, {0, 4}},
        {"eight arguments", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2),
                             ins(OpCode::LoadLocal, 3), ins(OpCode::LoadLocal, 4), ins(OpCode::LoadLocal, 5), ins(OpCode::LoadLocal, 6),
                             ins(OpCode::LoadLocal, 7), ins(OpCode::Call, 8)}, {}, {0, 9}},
        {"a call cut short by the end", {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0)}, {}},
        {"a call of a name past the code's names", {ins(OpCode::LoadScope, kCaseNames), ins(OpCode::LoadLocal, 0), ins(OpCode::Call, 1)}, {}},
        {"a local called with a constant alone", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Call, 1)},
         {Value::small_int(1)}},
        {"a local called with keywords", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::CallKw, 1)}, {}},
        {"a local called with a quotient", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2),
                                            ins(OpCode::Div), ins(OpCode::Call, 1)}, {}},
        {"a local called with eight arguments",
         {ins(OpCode::LoadLocal, 8), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2),
          ins(OpCode::LoadLocal, 3), ins(OpCode::LoadLocal, 4), ins(OpCode::LoadLocal, 5), ins(OpCode::LoadLocal, 6),
          ins(OpCode::LoadLocal, 7), ins(OpCode::Call, 8)}, {}},
        {"a local's call cut short by the end", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2)}, {}},
        {"a method of a local called with more words than were loaded",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::CallMethod, method_call(0, 2))}, {}},
        {"a method of a local called with a quotient",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2), ins(OpCode::Div),
          ins(OpCode::CallMethod, method_call(0, 1))}, {}},
        {"a method called with a constant", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0),
                                             ins(OpCode::CallMethod, method_call(0, 1))}, {Value::small_int(1)}},
        {"a method of a name past the code's names",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::CallMethod, method_call(kCaseNames, 1))}, {}},
        {"a method of a local with five arguments",
         {ins(OpCode::LoadLocal, 5), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 2),
          ins(OpCode::LoadLocal, 3), ins(OpCode::LoadLocal, 4), ins(OpCode::CallMethod, method_call(0, 5))}, {}},
        {"a field past the code's names", {ins(OpCode::LoadLocal, 0), ins(OpCode::GetAttr, kCaseNames)}, {}},
        {"a field stored", {ins(OpCode::LoadLocal, 0), ins(OpCode::SetAttr, 1)}, {}},
        {"too short", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1)}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Instruction> run = run_form(c.code, c.constants);
        // `loaded` also serves as the list of changed offsets. When it is empty no byte may
        // change, so this one call carries the whole check for those rows.
        expect_same_but_first_bytes(c.code, run, c.loaded);
        // The two offsets are in code order, the load and then its call. For eight arguments they
        // are 0 and 9, with the eight LoadLocals between them unchanged.
        if (!c.loaded.empty()) {
            EXPECT_EQ(byte_of(run[c.loaded[0]].op), byte_of(InternalOp::CalleeLoad));
            EXPECT_EQ(byte_of(run[c.loaded[1]].op), byte_of(InternalOp::LoadedCall));
        }
    }
}

TEST(RunCode, GroupsDoNotOverlap) {
    // LoadLocal LoadLocal LoadConst Add StoreLocal: the first two make no group, the last four do.
    const std::vector<Instruction> code = {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::LoadConst, 0),
                                           ins(OpCode::Add), ins(OpCode::StoreLocal, 1), ins(OpCode::LoadLocal, 1),
                                           ins(OpCode::LoadLocal, 0), ins(OpCode::Add), ins(OpCode::Return)};
    // Offset 0 cannot start a group, because LoadConst stands where an operator would have to
    // follow the two locals. Offset 1 can: LoadLocal, LoadConst, Add and StoreLocal take offsets 1
    // to 4. The next group begins at 5 and takes 5 to 7, leaving the Return at 8 public.
    const std::vector<Instruction> run = run_form(code, {Value::small_int(3)});
    expect_same_but_first_bytes(code, run, {1, 5});
    EXPECT_EQ(byte_of(run[1].op), byte_of(InternalOp::LocalConstAddStore));
    EXPECT_EQ(byte_of(run[5].op), byte_of(InternalOp::LocalsAdd));
    // A group's later member that could start a group of its own keeps its public byte.
    const std::vector<Instruction> chained = {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1), ins(OpCode::Add),
                                              ins(OpCode::LoadConst, 0), ins(OpCode::Add)};
    // The group at offset 0 takes offsets 0 to 2. The LoadConst and Add after it have no local
    // load of their own left, so they stay as they are.
    expect_same_but_first_bytes(chained, run_form(chained, {Value::small_int(3)}), {0});
    // A name called with an argument no call group reads (a product): the load is a CalleeLoad,
    // the argument makes its own group, and the Call is the load's LoadedCall.
    const std::vector<Instruction> product = {ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0),
                                              ins(OpCode::Mul), ins(OpCode::Call, 1)};
    // LoadScope is at 0, the product at 1 to 3 and the Call at 4. Three bytes change, and the
    // group in the middle lies between the CalleeLoad and its LoadedCall without sharing a member
    // with either.
    const std::vector<Instruction> run_product = run_form(product, {Value::small_int(2)});
    expect_same_but_first_bytes(product, run_product, {0, 1, 4});
    EXPECT_EQ(byte_of(run_product[0].op), byte_of(InternalOp::CalleeLoad));
    EXPECT_EQ(byte_of(run_product[1].op), byte_of(InternalOp::LocalConstMul));
    // The Call is marked along with its load. A plain Call here would mean the pair had been only
    // half made.
    EXPECT_EQ(byte_of(run_product[4].op), byte_of(InternalOp::LoadedCall));
    // A local called with a combined argument: the call's group takes the argument's members,
    // which then make no group of their own.
    const std::vector<Instruction> local_call = {ins(OpCode::LoadLocal, 1), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0),
                                                 ins(OpCode::Sub), ins(OpCode::Call, 1), ins(OpCode::Return)};
    // Offsets 1 to 3 would make a LocalConstSub if they stood alone. The call's group begins
    // earlier and takes them: the callee, three instructions for the argument and the Call make 5
    // members, hence LocalCall5. Only offset 0 changes, and the Return at 5 is outside.
    const std::vector<Instruction> run_local_call = run_form(local_call, {Value::small_int(2)});
    expect_same_but_first_bytes(local_call, run_local_call, {0});
    EXPECT_EQ(byte_of(run_local_call[0].op), byte_of(InternalOp::LocalCall5));
    // A call of fewer words than were loaded after a name or a local: no group at the first
    // load, and the word right below the Call's argument is the local that is called.
    for (const OpCode first : {OpCode::LoadScope, OpCode::LoadLocal}) {
        SCOPED_TRACE(first == OpCode::LoadScope ? "after a name" : "after a local");
        // Three words are loaded but `Call 1` uses two, the argument from offset 2 and the callee
        // below it from offset 1. The word from offset 0 stays under the call. Treating offset 0
        // as the callee would call the wrong value, so the group must begin at 1 and cover offsets
        // 1 to 3.
        const std::vector<Instruction> fewer = {ins(first, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadLocal, 1),
                                                ins(OpCode::Call, 1)};
        const std::vector<Instruction> run_fewer = run_form(fewer);
        expect_same_but_first_bytes(fewer, run_fewer, {1});
        EXPECT_EQ(byte_of(run_fewer[1].op), byte_of(InternalOp::LocalCall3));
    }
}

TEST(RunCode, BytesThatNameNoPublicOpcodeBecomeZero) {
    // 0 is in the list to show that it stays 0. None of the others may pass through, whether or
    // not the run form uses that number for an operation of its own.
    for (unsigned byte : {0u, 100u, 101u, 121u, 122u, 255u}) {
        SCOPED_TRACE(byte);
        // The argument comes first in Instruction, so this is argument 7 with the raw byte as its
        // operation.
        const std::vector<Instruction> code = {Instruction{7, static_cast<OpCode>(byte)}, ins(OpCode::Return)};
        const std::vector<Instruction> run = run_form(code);
        ASSERT_EQ(run.size(), 3u);
        // Only the operation is replaced. The argument 7 is kept, and the Return behind it keeps
        // its offset, so jump targets still mean the same place.
        EXPECT_EQ(byte_of(run[0].op), 0);
        EXPECT_EQ(run[0].arg, 7u);
        EXPECT_FALSE(is_internal_byte(byte_of(run[0].op)));
    }
    // Zero members means the byte is no group: the frame end, a public opcode and 250 all answer
    // 0. The single-instruction marks CalleeLoad, LoadedCall and CheckedOnly answer 1 instead, and
    // groups at least 2.
    EXPECT_EQ(internal_members(byte_of(InternalOp::FrameEnd)), 0u);
    EXPECT_EQ(internal_members(byte_of(OpCode::LoadLocal)), 0u);
    EXPECT_EQ(internal_members(250), 0u);
}

// Bytecode from outside, mutated at random: the run form keeps every offset and argument, ends
// in the frame end, and holds an internal byte only where a group's public members are.
TEST(RunCode, MutatedBytecodeKeepsItsShape) {
    // A fixed seed, and the C++ standard fixes the output of mt19937, so each run goes through the
    // same rounds and a failing one comes back.
    std::mt19937 random(20261217);
    // Uniformly random bytes would seldom line up as the members of a group. Drawing mostly from
    // these operations makes groups, and near misses of groups, common enough to be tested.
    const OpCode common[] = {OpCode::LoadLocal, OpCode::LoadConst, OpCode::StoreLocal, OpCode::StoreScope, OpCode::DupTop,
                             OpCode::Add, OpCode::Mod, OpCode::Lt, OpCode::JumpIfFalse, OpCode::JumpIfTrue,
                             OpCode::LoadScope, OpCode::Call, OpCode::Sub, OpCode::TailCall, OpCode::GetAttr,
                             OpCode::CallMethod};
    // Index 0 holds a zero, which Mod must refuse, index 1 a small int that groups accept, and 2
    // and 3 hold values that arithmetic groups refuse. The small arguments run from 0 to 5, so 4
    // and 5 lie past the pool.
    const std::vector<Value> constants = {Value::small_int(0), Value::small_int(7), Value::from_double(1.5), Value::nil()};
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 11, so the empty code and groups cut off by the end both come up.
        std::vector<Instruction> code(random() % 12);
        for (Instruction& instruction : code) {
            const uint32_t pick = random() % 4;
            // One pick steers both fields. 0 gives any byte at all with a small argument, 1 a
            // common operation with a full 32-bit argument, and 2 and 3 a common operation with a
            // small argument. A raw byte and a huge argument therefore never meet in one
            // instruction.
            instruction.op = pick == 0 ? static_cast<OpCode>(random() % 256) : common[random() % std::size(common)];
            instruction.arg = pick == 1 ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random() % 6);
        }
        // With 0 to 3 names and small arguments up to 5, many name indices are past the names.
        // That is what gives the name checks below something to catch.
        const size_t name_count = random() % 4;
        const std::vector<Instruction> run = make_run_code(code, constants, name_count);
        // An ASSERT, because the loop below indexes `run` by the offsets of `code`.
        ASSERT_EQ(run.size(), code.size() + 1);
        EXPECT_EQ(run.back(), make_instruction(as_opcode(InternalOp::FrameEnd)));
        for (size_t k = 0; k < code.size(); ++k) {
            EXPECT_EQ(run[k].arg, run_argument(code, k));
            const uint8_t byte = byte_of(run[k].op);
            // Each byte has three lawful outcomes: unchanged, replaced by an internal operation,
            // or replaced by 0. The branches take them in that order.
            if (byte == byte_of(code[k].op)) {
                // An internal byte that came in from outside and was left as it was would land in
                // this branch and fail, being neither public nor 0.
                EXPECT_TRUE(is_opcode_byte(byte) || byte == 0) << "public bytes (and 0) pass unchanged";
            } else if (is_internal_byte(byte)) {
                const uint32_t members = internal_members(byte);
                // A CalleeLoad is its LoadScope alone, a LoadedCall its Call alone.
                if (byte == byte_of(InternalOp::CalleeLoad) || byte == byte_of(InternalOp::LoadedCall)) {
                    // These two marks cover one instruction and have no later members, so they are
                    // settled here; the group checks below expect at least two.
                    EXPECT_EQ(members, 1u);
                    EXPECT_EQ(code[k].op, byte == byte_of(InternalOp::CalleeLoad) ? OpCode::LoadScope : OpCode::Call);
                    if (code[k].op == OpCode::LoadScope) {
                        // The loop takes a CalleeLoad's name index as within the code's names, so
                        // a load of a name past them must not get this mark.
                        EXPECT_LT(code[k].arg, name_count);
                    }
                    continue;
                }
                // Both checks are ASSERTs, since the code below reads `code[k + m]` and `run[k +
                // m]` for each member and would run past the end if the count were wrong.
                ASSERT_GE(members, 2u);
                ASSERT_LE(k + members, code.size()) << "a group's members are all there";
                EXPECT_TRUE(code[k].op == OpCode::LoadLocal || code[k].op == OpCode::DupTop || code[k].op == OpCode::LoadConst ||
                            code[k].op == OpCode::PopBlock || code[k].op == OpCode::LoadScope);
                // A name or a local called at once: the last member is its Call (a tail call
                // group's TailCall), of one word per argument.
                const bool local_call = (byte >= byte_of(InternalOp::LocalCall3) && byte <= byte_of(InternalOp::LocalCall9)) ||
                                        byte == byte_of(InternalOp::LocalCall2);
                // A range test, which holds only while the ScopeTailCall enumerators stand next to
                // each other in InternalOp. The tests for local calls and method calls lean on the
                // same layout, so an operation inserted among them would break these checks.
                const bool tail_call = byte >= byte_of(InternalOp::ScopeTailCall2) && byte <= byte_of(InternalOp::ScopeTailCall9);
                // A LoadLocal also begins arithmetic and comparison groups, so the byte has to say
                // whether it is a call. For a group that begins with LoadScope the first member is
                // enough.
                if (code[k].op == OpCode::LoadScope || local_call) {
                    if (code[k].op == OpCode::LoadScope) {
                        EXPECT_LT(code[k].arg, name_count) << "a group's name is one the code has";
                    }
                    // The last member sits at k + members - 1. The public source must have the
                    // right kind of call there, since mistaking a Call for a TailCall would change
                    // what happens to the frame.
                    EXPECT_EQ(code[k + members - 1].op, tail_call ? OpCode::TailCall : OpCode::Call);
                    uint32_t arguments = 0;
                    // Leaves out the callee and the call itself. An argument is either one
                    // LoadLocal or a LoadLocal, LoadConst and an operator, so it holds exactly one
                    // LoadLocal and counting those counts the arguments. In a ScopeCall7 of one
                    // combined argument and two plain locals, the five middle members hold three
                    // LoadLocals, matching a Call argument of 3.
                    for (uint32_t m = 1; m + 1 < members; ++m) arguments += code[k + m].op == OpCode::LoadLocal ? 1 : 0;
                    EXPECT_EQ(code[k + members - 1].arg, arguments);
                }
                // A method of a local called with locals: its CallMethod takes them all, of a name
                // the code has; a field of a local: its GetAttr's name is one the code has.
                if (byte >= byte_of(InternalOp::LocalMethodCall2) && byte <= byte_of(InternalOp::LocalMethodCall6)) {
                    EXPECT_EQ(code[k + members - 1].op, OpCode::CallMethod);
                    const MethodCallOperand method = decode_method_call(code[k + members - 1].arg);
                    // Two of the members are the receiver's load and the CallMethod itself. With 6
                    // members the packed count must therefore be 4.
                    EXPECT_EQ(method.count, members - 2);
                    EXPECT_LT(method.name, name_count);
                    // A method group takes plain locals only. Unlike the call groups above it
                    // accepts no argument combined with a constant, so each member in the middle
                    // must be a LoadLocal.
                    for (uint32_t m = 1; m + 1 < members; ++m) EXPECT_EQ(code[k + m].op, OpCode::LoadLocal);
                }
                if (byte == byte_of(InternalOp::LocalField)) {
                    EXPECT_EQ(code[k + 1].op, OpCode::GetAttr);
                    // The name is the GetAttr's argument, so the bound is checked on the second
                    // member and not on the load at `k`.
                    EXPECT_LT(code[k + 1].arg, name_count);
                }
                // The outer loop visits these offsets again as instructions in their own right.
                // There they must count as unchanged, which is another way of saying that two
                // groups never share a member.
                for (uint32_t m = 1; m < members; ++m) {
                    EXPECT_EQ(run[k + m].op, code[k + m].op) << "later members stay public";
                    EXPECT_EQ(run[k + m].arg, run_argument(code, k + m));
                }
            } else {
                // A changed byte that is not internal can only be 0, and the source byte must have
                // named no opcode. A public instruction is therefore never silently wiped out.
                EXPECT_EQ(byte, 0) << "a byte that names no opcode";
                EXPECT_FALSE(is_opcode_byte(byte_of(code[k].op)));
            }
        }
    }
}

TEST(RunCode, ACodeObjectRunsItsRunForm) {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add),
                                        ins(OpCode::Return)});
    // The constant at index 0 and the single local are both needed. Without either, an index would
    // lie outside its table and the object would run the checked form, with CheckedOnly at offset
    // 0 instead of the group.
    parts.constants = {Value::small_int(5)};
    parts.nlocals = 1;
    // The parts are moved into the object, so `parts` must not be read after this line.
    CodeRef code = CodeObject::make(std::move(parts));
    EXPECT_EQ(byte_of(code->run_code()[0].op), byte_of(InternalOp::LocalConstAdd));
    EXPECT_EQ(code->bytecode()[0].op, OpCode::LoadLocal) << "the bytecode others see is as built";
    // Four instructions take offsets 0 to 3, so the frame end is at 4. It is in the run code only;
    // the bytecode does not hold it.
    EXPECT_EQ(byte_of(code->run_code()[4].op), byte_of(InternalOp::FrameEnd));
}

// The checked run form: one CheckedOnly per instruction with its argument as the run form gives
// it (a target past the end clamped), whatever the byte was, and the frame end.
TEST(RunCode, TheCheckedRunFormMarksEveryInstruction) {
    // The jump to 99 is far past the six instructions, and the byte 200 is written raw with
    // argument 5. Neither needs special care from the caller: each offset gets the same mark.
    const std::vector<Instruction> code = {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add),
                                           ins(OpCode::JumpIfFalse, 99), Instruction{5, static_cast<OpCode>(200)},
                                           ins(OpCode::Return)};
    const std::vector<Instruction> run = make_checked_run_code(code);
    ASSERT_EQ(run.size(), code.size() + 1);
    for (size_t k = 0; k < code.size(); ++k) {
        // The original operation cannot be read from the checked form, since each byte becomes the
        // same one. Whoever runs it must look up the operation at the same offset in the source,
        // which is why offsets have to match.
        EXPECT_EQ(byte_of(run[k].op), byte_of(InternalOp::CheckedOnly)) << k;
        EXPECT_EQ(run[k].arg, run_argument(code, k)) << k;
    }
    // The target 99 becomes 6, the offset of the frame end.
    EXPECT_EQ(run[3].arg, code.size()) << "a target past the end is the end";
    EXPECT_EQ(run.back(), make_instruction(as_opcode(InternalOp::FrameEnd)));
    // One member, like a CalleeLoad: the mark stands for its own instruction and covers none after
    // it.
    EXPECT_EQ(internal_members(byte_of(InternalOp::CheckedOnly)), 1u);
}

// A code object runs without the loop's tests only when its depth is known (given, or found by
// the analysis it runs itself) and every local slot and constant lies within its table.
TEST(RunCode, ACodeObjectTheVerifierDoesNotProveRunsTheCheckedForm) {
    // With no `given_depth` the code object has to find the depth itself. `checked` tells which of
    // the two run forms it must choose.
    struct Case {
        const char* what;
        std::vector<Instruction> bytecode;
        std::optional<uint64_t> given_depth;
        bool checked;
    };
    // Each object is built with one constant and one local, so 0 is the only index within either
    // table. `LoadLocal 7` with a depth given is still checked, because a known depth says nothing
    // about slots. In the range loops, slot 5 is past the locals and exit 9 is past the single
    // instruction. `LoadConst, Jump 0` reaches offset 0 first at depth 0 and then at depth 1, so
    // no one depth fits it.
    const Case cases[] = {
        {"balanced code, depth found here", {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add),
                                              ins(OpCode::Return)}, std::nullopt, false},
        {"balanced code, depth given", {ins(OpCode::LoadLocal, 0), ins(OpCode::Return)}, 1, false},
        {"a load past the locals", {ins(OpCode::LoadLocal, 1), ins(OpCode::Return)}, std::nullopt, true},
        {"a load past the locals with a depth given", {ins(OpCode::LoadLocal, 7), ins(OpCode::Return)}, 1, true},
        {"a store past the locals", {ins(OpCode::LoadConst, 0), ins(OpCode::StoreLocal, 1)}, std::nullopt, true},
        {"a range loop slot past the locals", {ins(OpCode::ForRangeInt, encode_range_loop({0, 5, false, 1}))},
         std::nullopt, true},
        {"a constant past the pool", {ins(OpCode::LoadConst, 1), ins(OpCode::Return)}, std::nullopt, true},
        {"a range loop exit past the end", {ins(OpCode::ForRangeInt, encode_range_loop({0, 0, false, 9}))},
         std::nullopt, true},
        {"a pop of the empty stack", {ins(OpCode::PopTop), ins(OpCode::LoadConst, 0), ins(OpCode::Return)},
         std::nullopt, true},
        {"an add of one value", {ins(OpCode::LoadConst, 0), ins(OpCode::Add), ins(OpCode::Return)}, std::nullopt, true},
        {"a loop that grows the stack", {ins(OpCode::LoadConst, 0), ins(OpCode::Jump, 0)}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        CodeObjectParts parts = parts_with(c.bytecode);
        parts.constants = {Value::small_int(5)};
        parts.nlocals = 1;
        // Passed on as it is, so a row without a depth makes the object run the analysis itself.
        parts.max_stack_depth = c.given_depth;
        CodeRef code = CodeObject::make(std::move(parts));
        // The first byte is enough to tell the forms apart. Offset 0 is where the code starts, so
        // it cannot be an instruction the analysis never reached, and CheckedOnly there means that
        // the whole code is in the checked form.
        const bool checked = code->run_code()[0].op == as_opcode(InternalOp::CheckedOnly);
        EXPECT_EQ(checked, c.checked) << c.what;
        // The depth the object finds for itself decides the run form but is not reported: the
        // first row runs unchecked and max_stack_depth() is still empty.
        EXPECT_EQ(code->max_stack_depth(), c.given_depth) << c.what << ": the depth stays as given";
        // Both forms put the frame end right after the last instruction, so its offset does not
        // depend on which one was chosen.
        EXPECT_EQ(byte_of(code->run_code()[c.bytecode.size()].op), byte_of(InternalOp::FrameEnd)) << c.what;
    }
}

// Verified code whose paths end at a ResumeUnwind: the instructions past it, which the analysis
// never reached, are CheckedOnly in the run form, the others as the run form makes them.
TEST(RunCode, InstructionsTheAnalysisDidNotReachAreCheckedOnly) {
    // ResumeUnwind at offset 2 does not go on to the next instruction, and no jump leads to
    // offsets 3 to 5. The analysis therefore has no depth for them, though each is a valid
    // instruction.
    CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::PopTop), ins(OpCode::ResumeUnwind),
                                        ins(OpCode::PopTop), ins(OpCode::LoadConst, 0), ins(OpCode::Return)});
    parts.constants = {Value::small_int(5)};
    CodeRef code = CodeObject::make(std::move(parts));
    // Reached by the analysis and in no group, so it keeps its public byte. The marks begin only
    // after it.
    EXPECT_EQ(code->run_code()[2].op, OpCode::ResumeUnwind);
    // Shows that the code as a whole was accepted. If the object had fallen back to the checked
    // form, the loop below would pass for the wrong reason.
    EXPECT_NE(byte_of(code->run_code()[0].op), byte_of(InternalOp::CheckedOnly));
    // Running these without the loop's tests would rest on a stack depth nobody worked out; the
    // PopTop at 3, for one, has no known word to take. Marking them one by one lets the code
    // before them keep its groups.
    for (size_t at = 3; at < 6; ++at) EXPECT_EQ(byte_of(code->run_code()[at].op), byte_of(InternalOp::CheckedOnly)) << at;
}

}  // namespace
