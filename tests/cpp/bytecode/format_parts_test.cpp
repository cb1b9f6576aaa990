// Which f-string joins the run form proves: a BuildString becomes JoinParts, and its plain
// FormatValues FormatPart, only where every part is a FormatValue's word or a constant that is
// no int, in a straight run no jump enters and no later instruction reaches into.
#include "bytecode/format_parts.h"

#include "bytecode/run_code.h"
#include "compiler_test_helpers.h"
#include "values/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace morvel::compiler;
using namespace compiler_test;
using morvel::values::Value;

// Constants of the cases: 0 and 1 stand for strs (any word that is no int: the analysis reads
// no object), 2 is an int.
const std::vector<Value> kPartConstants = {Value::py_handle(7), Value::symbol(3), Value::small_int(5)};

// The value 1 sets only the lowest bit of the argument, which encode_format uses for has_spec, and
// leaves the conversion at 0.
constexpr uint32_t kSpec = 1;  // FormatValue's argument with a spec pushed above the value

// A row with both offset lists empty expects the run form to leave its BuildString and its
// FormatValues as they were. Offsets index both the input code and the run form, because the
// rewriting changes opcodes in place.
struct PartsCase {
    const char* what;
    std::vector<Instruction> code;
    std::vector<size_t> format_parts;  // offsets that become FormatPart
    std::vector<size_t> joins;         // offsets that become JoinParts
};

// Scans front to back, so the result is in ascending order and compares directly with the lists
// written in PartsCase. as_opcode turns the internal op into the type an instruction's op field
// holds.
std::vector<size_t> offsets_of(const std::vector<Instruction>& run, InternalOp op) {
    std::vector<size_t> found;
    for (size_t k = 0; k < run.size(); ++k) {
        if (run[k].op == as_opcode(op)) found.push_back(k);
    }
    return found;
}

// Each row is turned into run form, and the positions of both internal ops are compared with the
// expected lists. Refusal is all or nothing in these rows: where the join is not proved, its
// FormatValue is not marked either.
TEST(FormatParts, JoinsAreMarkedOnlyWhereEveryPartIsProved) {
    // In the first row BuildString 4 at offset 6 takes the words made at 1, 2, 4 and 5, so 1 and 4
    // become FormatPart. The refused jump rows show why entry points matter: in "a jump lands
    // between the parts" the Jump at 6 enters at 2 with the raw word of local 0 where the
    // formatted one should be. A branch landing on the FormatValue itself is harmless, since
    // either word is formatted before the join. With DupTop, BuildString 1 takes only the copy
    // while the formatted word stays on the stack below it.
    const std::vector<PartsCase> cases = {
        {"f\"{i}:{i};\"",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0), ins(OpCode::LoadLocal, 0),
          ins(OpCode::FormatValue), ins(OpCode::LoadConst, 1), ins(OpCode::BuildString, 4), ins(OpCode::Halt)},
         {1, 4},
         {6}},
        {"an expression part: f\"{i * 5}!\"",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 2), ins(OpCode::Mul), ins(OpCode::FormatValue),
          ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {3},
         {5}},
        {"a part with a spec joins, its FormatValue stays",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::FormatValue, kSpec),
          ins(OpCode::LoadLocal, 1), ins(OpCode::FormatValue), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {4},
         {5}},
        {"a call inside a part",
         {ins(OpCode::LoadConst, 0), ins(OpCode::LoadScope, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::Call, 1),
          ins(OpCode::FormatValue), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {4},
         {5}},
        {"an inner f-string is a part of the outer one",
         {ins(OpCode::LoadConst, 0), ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 1),
          ins(OpCode::BuildString, 2), ins(OpCode::FormatValue), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {2, 5},
         {4, 6}},
        {"words below the parts are not looked at",
         {ins(OpCode::LoadLocal, 3), ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0),
          ins(OpCode::BuildString, 2), ins(OpCode::Add), ins(OpCode::Halt)},
         {2},
         {4}},
        {"an int constant among the parts",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 2), ins(OpCode::BuildString, 2),
          ins(OpCode::Halt)},
         {},
         {}},
        {"a part no FormatValue made",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadLocal, 1), ins(OpCode::BuildString, 2),
          ins(OpCode::Halt)},
         {},
         {}},
        {"a part moved by RotTwo",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0), ins(OpCode::RotTwo),
          ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {},
         {}},
        {"a jump lands between the parts",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2),
          ins(OpCode::Halt), ins(OpCode::LoadLocal, 0), ins(OpCode::Jump, 2)},
         {},
         {}},
        {"a jump lands on the join",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2),
          ins(OpCode::Halt), ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 2), ins(OpCode::Jump, 3)},
         {},
         {}},
        {"a jump to the first part's instruction brings no other word",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2),
          ins(OpCode::PopTop), ins(OpCode::Jump, 0)},
         {1},
         {3}},
        {"a branch that lands on a part's FormatValue: `f\"{a or b}!\"`",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::JumpIfTrueOrPop, 3), ins(OpCode::LoadLocal, 1),
          ins(OpCode::FormatValue), ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {3},
         {5}},
        {"a branch that lands past a FormatValue brings a word of its own",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadLocal, 1),
          ins(OpCode::JumpIfFalseOrPop, 5), ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {},
         {}},
        {"a store between the parts",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::LoadLocal, 1), ins(OpCode::StoreLocal, 2),
          ins(OpCode::LoadConst, 0), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {},
         {}},
        {"fewer instructions than parts",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::BuildString, 2), ins(OpCode::Halt)},
         {},
         {}},
        {"a part taken from below the join's words",
         {ins(OpCode::LoadLocal, 0), ins(OpCode::FormatValue), ins(OpCode::DupTop), ins(OpCode::BuildString, 1),
          ins(OpCode::Halt)},
         {},
         {}},
    };
    for (const PartsCase& c : cases) {
        // The constants go in with the code because the proof depends on them: LoadConst 0 and 1
        // may be parts, while LoadConst 2 loads the int 5 and stops the join.
        const std::vector<Instruction> run = make_run_code(c.code, kPartConstants, 8);
        // Comparing the whole list catches an op marked where it should not be as well as one that
        // was missed.
        EXPECT_EQ(offsets_of(run, InternalOp::FormatPart), c.format_parts) << c.what;
        EXPECT_EQ(offsets_of(run, InternalOp::JoinParts), c.joins) << c.what;
        // Only opcodes may change. The argument of a marked instruction must survive, such as the
        // part count of a BuildString that became JoinParts. Indexing by the input's offsets
        // relies on the run form keeping one instruction for each of them.
        for (size_t k = 0; k < c.code.size(); ++k) {
            EXPECT_EQ(run[k].arg, c.code[k].arg) << c.what << " at " << k;
        }
    }
}

// Checks that the backward search is bounded: a join with too many parts keeps its BuildString
// even though each part is a constant that would qualify.
TEST(FormatParts, AJoinOfMorePartsThanItLooksBackOverStaysPublic) {
    // Sixty-five constant parts: more than the search takes.
    std::vector<Instruction> code;
    // The constants fill offsets 0 to 64, which puts the BuildString at 65 and the Halt at 66.
    for (int k = 0; k < 65; ++k) code.push_back(ins(OpCode::LoadConst, 0));
    code.push_back(ins(OpCode::BuildString, 65));
    code.push_back(ins(OpCode::Halt));
    EXPECT_TRUE(offsets_of(make_run_code(code, kPartConstants, 8), InternalOp::JoinParts).empty());
    // Dropping five constants leaves sixty at offsets 0 to 59 and moves the BuildString to 60. Its
    // count must then be rewritten to 60, or it would ask for more words than the code pushes.
    code.erase(code.begin(), code.begin() + 5);
    code[60] = ins(OpCode::BuildString, 60);
    // The same shape with sixty parts is joined, so the refusal above comes from the number of
    // parts alone.
    EXPECT_EQ(offsets_of(make_run_code(code, kPartConstants, 8), InternalOp::JoinParts), std::vector<size_t>{60});
}

}  // namespace
