// Jump threading: instruction lists in, threaded and compacted lists out, positions carried along.
#include "bytecode/code_verifier.h"
#include "bytecode/jump_threading.h"
#include "compiler_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jump_threading_test {

using namespace morvel::compiler;
using namespace compiler_test;
using O = OpCode;

// Writes the code as text such as "Jump 1; LoadConst 0; ", so that a failed comparison prints both
// instruction lists in readable form.
std::string listing(const std::vector<Instruction>& code) {
    std::string out;
    for (const Instruction& i : code) out += std::string(opcode_name(i.op)) + " " + std::to_string(i.arg) + "; ";
    return out;
}

// All jump targets in `out` are offsets in the compacted list, so they differ from those in `in`
// wherever an earlier instruction was removed.
struct Row {
    const char* what;
    std::vector<Instruction> in;
    std::vector<Instruction> out;
};

// Packs the counter slot into the top byte, the end slot into the next and the exit distance into
// the low half. The distance counts from the ForRangeInt itself: at offset 5, range_loop(0, 1, 8)
// leaves the loop at 13. Bit 15 is the descending flag, which rows add with 0x8000.
uint32_t range_loop(uint32_t slot, uint32_t end_slot, uint32_t distance) { return slot << 24 | end_slot << 16 | distance; }
// The header is an absolute offset, unlike the distance in range_loop. The step passes through
// uint8_t so that a negative one fills just its own byte: range_step(3, -1, 1) is 0x03FF0001,
// where plain sign extension would overwrite the slot.
uint32_t range_step(uint32_t slot, int8_t step, uint32_t header) {
    return slot << 24 | uint32_t{static_cast<uint8_t>(step)} << 16 | header;
}

// Runs each list through thread_jumps without positions and compares the result with the expected
// list. Rows cover threading, removal, reachability and the renumbering of targets.
TEST(JumpThreading, InstructionTables) {
    // In the long chain, Jump 3 follows 3 to 4 to 1, becomes a jump to the next instruction and
    // goes, and the jumps at 3 and 4 are then unreachable. In the first row the surviving Jump 1
    // does point at its neighbour, so the removal is not repeated on the compacted list. In the
    // range loop only offset 9 is dropped: the exit moves from 13 to 12 and the distance from 8 to
    // 7, while the header at 5 stays. In the descending loop the leading Nop goes too, so the
    // header changes from 1 to 0.
    const Row rows[] = {
        {"chain threaded, then the jump to next removed",
         {ins(O::Jump, 1), ins(O::Jump, 2), ins(O::LoadConst, 0)},
         {ins(O::Jump, 1), ins(O::LoadConst, 0)}},
        {"a long chain collapses onto its end",
         {ins(O::Jump, 3), ins(O::LoadConst, 0), ins(O::Halt), ins(O::Jump, 4), ins(O::Jump, 1)},
         {ins(O::LoadConst, 0), ins(O::Halt)}},
        {"a cycle of jumps ends the pass with targets inside the cycle",
         {ins(O::LoadConst, 0), ins(O::Jump, 3), ins(O::Halt), ins(O::Jump, 1)},
         {ins(O::LoadConst, 0), ins(O::Jump, 2), ins(O::Jump, 1)}},
        {"a jump to itself stays",
         {ins(O::Jump, 0), ins(O::Halt)},
         {ins(O::Jump, 0)}},
        {"conditional jumps are not threaded",
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 3), ins(O::Halt), ins(O::Jump, 5), ins(O::Halt), ins(O::Return)},
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 3), ins(O::Halt), ins(O::Jump, 4), ins(O::Return)}},
        {"DupTop then PopTop disappears",
         {ins(O::LoadConst, 0), ins(O::DupTop), ins(O::PopTop), ins(O::Halt)},
         {ins(O::LoadConst, 0), ins(O::Halt)}},
        {"DupTop then anything else stays",
         {ins(O::LoadConst, 0), ins(O::DupTop), ins(O::StoreLocal, 0), ins(O::PopTop), ins(O::Halt)},
         {ins(O::LoadConst, 0), ins(O::DupTop), ins(O::StoreLocal, 0), ins(O::PopTop), ins(O::Halt)}},
        {"a pair whose PopTop is a jump target stays",
         {ins(O::LoadConst, 0), ins(O::LoadConst, 1), ins(O::JumpIfFalse, 4), ins(O::DupTop), ins(O::PopTop),
          ins(O::Halt)},
         {ins(O::LoadConst, 0), ins(O::LoadConst, 1), ins(O::JumpIfFalse, 4), ins(O::DupTop), ins(O::PopTop),
          ins(O::Halt)}},
        {"Nops go, Breakpoints stay",
         {ins(O::Nop, 5), ins(O::Breakpoint), ins(O::Nop), ins(O::Halt)},
         {ins(O::Breakpoint), ins(O::Halt)}},
        {"code reached only through JumpIfNotNoneOrPop is kept",
         {ins(O::LoadConst, 0), ins(O::JumpIfNotNoneOrPop, 4), ins(O::LoadConst, 1), ins(O::Return),
          ins(O::LoadConst, 2), ins(O::Return)},
         {ins(O::LoadConst, 0), ins(O::JumpIfNotNoneOrPop, 4), ins(O::LoadConst, 1), ins(O::Return),
          ins(O::LoadConst, 2), ins(O::Return)}},
        {"handler targets are reachable and renumbered",
         {ins(O::SetupExcept, 5), ins(O::Nop), ins(O::LoadConst, 0), ins(O::PopHandler), ins(O::Return),
          ins(O::ClearException), ins(O::Return)},
         {ins(O::SetupExcept, 4), ins(O::LoadConst, 0), ins(O::PopHandler), ins(O::Return), ins(O::ClearException),
          ins(O::Return)}},
        {"a target on a removed Nop names the next kept instruction",
         {ins(O::LoadConst, 0), ins(O::Nop), ins(O::JumpIfFalse, 4), ins(O::LoadConst, 1), ins(O::Nop), ins(O::Halt)},
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 3), ins(O::LoadConst, 1), ins(O::Halt)}},
        {"a target at the end of the code names the new end",
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 5), ins(O::Nop), ins(O::LoadConst, 1), ins(O::PopTop)},
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 4), ins(O::LoadConst, 1), ins(O::PopTop)}},
        {"a target beyond the end is left as it was",
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 9), ins(O::Nop), ins(O::Return)},
         {ins(O::LoadConst, 0), ins(O::JumpIfFalse, 9), ins(O::Return)}},
        {"range loop whose if ends in break: exit and loop start renumbered",
         {
             ins(O::PushBlock, 0),                          // 0
             ins(O::LoadConst, 0), ins(O::StoreLocal, 0),   // 1, 2   i = 0
             ins(O::LoadConst, 1), ins(O::StoreLocal, 1),   // 3, 4   t = 10
             ins(O::ForRangeInt, range_loop(0, 1, 8)),      // 5      exit at 13
             ins(O::LoadLocal, 0),                          // 6
             ins(O::JumpIfFalse, 10),                       // 7
             ins(O::Jump, 13),                              // 8      break
             ins(O::Jump, 11),                              // 9      left behind, unreachable
             ins(O::LoadConst, 2),                          // 10
             ins(O::PopTop),                                // 11
             ins(O::ForRangeStep, range_step(0, 1, 5)),     // 12
             ins(O::PopBlock, 0),                           // 13
             ins(O::LoadConst, 2), ins(O::Halt),            // 14, 15
         },
         {
             ins(O::PushBlock, 0), ins(O::LoadConst, 0), ins(O::StoreLocal, 0), ins(O::LoadConst, 1),
             ins(O::StoreLocal, 1), ins(O::ForRangeInt, range_loop(0, 1, 7)), ins(O::LoadLocal, 0),
             ins(O::JumpIfFalse, 9), ins(O::Jump, 12), ins(O::LoadConst, 2), ins(O::PopTop),
             ins(O::ForRangeStep, range_step(0, 1, 5)), ins(O::PopBlock, 0), ins(O::LoadConst, 2), ins(O::Halt),
         }},
        {"a descending range loop keeps its flag and step bits",
         {ins(O::Nop), ins(O::ForRangeInt, range_loop(3, 4, 4) | 0x8000), ins(O::Nop), ins(O::Nop),
          ins(O::ForRangeStep, range_step(3, -1, 1)), ins(O::PopBlock), ins(O::Halt)},
         {ins(O::ForRangeInt, range_loop(3, 4, 2) | 0x8000), ins(O::ForRangeStep, range_step(3, -1, 0)),
          ins(O::PopBlock), ins(O::Halt)}},
        {"an empty body gives nothing", {}, {}},
    };
    for (const Row& row : rows) {
        // An empty position table is accepted.
        ThreadedCode threaded = thread_jumps(row.in, {});
        EXPECT_EQ(listing(threaded.bytecode), listing(row.out)) << row.what;
        // The line table has one entry for each kept instruction even when no positions were
        // given.
        EXPECT_EQ(threaded.line_table.size(), threaded.bytecode.size()) << row.what;
    }
}

// Nothing jumps past the terminator here, so the two instructions after it cannot be reached and
// must vanish together with their positions.
TEST(JumpThreading, UnreachableCodeAfterEachTerminatorGoesWithItsPositions) {
    // These opcodes never fall through to the next instruction.
    for (OpCode stop : {O::Return, O::Break, O::Continue, O::Halt, O::Exit, O::Raise, O::ResumeUnwind}) {
        // The terminator carries argument 1 so that the listing also shows its argument is kept as
        // it was.
        const Instruction code[] = {ins(O::LoadConst, 0), ins(stop, 1), ins(O::LoadConst, 1), ins(O::Halt)};
        const uint32_t positions[] = {10, 20, 30, 40};
        ThreadedCode threaded = thread_jumps(code, positions);
        EXPECT_EQ(listing(threaded.bytecode), listing({ins(O::LoadConst, 0), ins(stop, 1)})) << opcode_name(stop);
        // Positions 30 and 40 belonged to the removed instructions, so only 10 and 20 remain.
        EXPECT_EQ(threaded.line_table, (std::vector<uint32_t>{10, 20})) << opcode_name(stop);
    }
}

TEST(JumpThreading, PositionsFollowTheKeptInstructions) {
    // The Nop at 1 and the DupTop and PopTop pair at 2 and 3 are removed, which leaves offsets 0,
    // 4 and 5.
    const Instruction code[] = {ins(O::LoadConst, 0), ins(O::Nop), ins(O::DupTop), ins(O::PopTop), ins(O::StoreLocal, 0),
                                ins(O::Halt)};
    const uint32_t positions[] = {7, 8, 9, 10, 11, 12};
    // Each kept instruction brings the position of its old offset: 0, 4 and 5 give 7, 11 and 12.
    EXPECT_EQ(thread_jumps(code, positions).line_table, (std::vector<uint32_t>{7, 11, 12}));
    // A shorter table gives 0 for what it does not cover.
    const uint32_t short_positions[] = {7, 8};
    // The lookup uses the old offset, not the new one. The kept StoreLocal moves to offset 1 but
    // came from 4, which the two-entry table does not cover, so it gets 0 and not 8.
    EXPECT_EQ(thread_jumps(code, short_positions).line_table, (std::vector<uint32_t>{7, 0, 0}));
}

// Feeds the output of threading back to the verifier, which would refuse a target or a loop link
// that was renumbered wrongly. The code mixes a range loop, a break, an unreachable jump, Nops and
// a removable pair.
TEST(JumpThreading, VerifiedCodeStaysVerifiedAfterThreading) {
    // There are 18 instructions, offsets 0 to 17. The loop at 5 exits at 5 + 9 = 14, the break at
    // 8 jumps there too, and JumpIfTrue 18 names the end of the code.
    CodeObjectParts parts = parts_with({
        ins(O::PushBlock, 0), ins(O::LoadConst, 0), ins(O::StoreLocal, 0), ins(O::LoadConst, 1), ins(O::StoreLocal, 1),
        ins(O::ForRangeInt, range_loop(0, 1, 9)), ins(O::LoadLocal, 0), ins(O::JumpIfFalse, 10), ins(O::Jump, 14),
        ins(O::Jump, 12), ins(O::Nop), ins(O::DupTop), ins(O::PopTop), ins(O::ForRangeStep, range_step(0, 1, 5)),
        ins(O::PopBlock, 0), ins(O::JumpIfTrue, 18), ins(O::Nop), ins(O::Nop),
    });
    parts.constants = {compiler_test::Value::small_int(0), compiler_test::Value::small_int(10)};
    parts.nlocals = 2;
    // The number of names has to match nlocals, because the verifier refuses a code object where
    // the two differ.
    parts.varnames = {"i", "t"};
    // The input must pass first. Otherwise a failure after threading would say nothing about the
    // threading.
    ASSERT_TRUE(verify_code_object(parts).ok());

    ThreadedCode threaded = thread_jumps(parts.bytecode, parts.line_table);
    parts.bytecode = threaded.bytecode;
    parts.line_table = threaded.line_table;
    // The instruction count changed with the new bytecode, so complexity is set again to match it.
    parts.complexity = parts.bytecode.size();
    auto verdict = verify_code_object(parts);
    EXPECT_TRUE(verdict.ok()) << code_verify_error_text(verdict.error()) << "\n" << listing(parts.bytecode);
    // The trailing Nops are gone, so the JumpIfTrue is now the last instruction and its target
    // must be the new end, one past itself.
    EXPECT_EQ(parts.bytecode.back(), ins(O::JumpIfTrue, static_cast<uint32_t>(parts.bytecode.size())));
}

}  // namespace jump_threading_test
