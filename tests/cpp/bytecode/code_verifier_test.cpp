// The verifier of code objects from outside: a well-formed code object passes, and each kind of
// bad index, slot, target or count is refused with its own error.
#include "bytecode/code_verifier.h"
#include "compiler_test_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace code_verifier_test {

using namespace morvel::compiler;
using namespace compiler_test;
using morvel::values::Value;

// Every argument kind at the edge of its range.
CodeObjectParts well_formed() {
    // Most operands sit at their last accepted value, so a row of the refusal test can break one
    // by adding 1. BuildList takes 9 values at index 9, BuildDict 2 * 5 = 10 at index 10, CallKw 8
    // + 3 = 11 at index 11 and CallMethod 12 at index 12. A take is measured against the number of
    // instructions before it, so inserting, removing or moving an instruction here shifts these
    // limits, the jump targets and the indexes that the rows name.
    CodeObjectParts parts = parts_with({
        ins(OpCode::PushBlock, 3u | 0x80000000u),    // 0: start slot == nlocals
        ins(OpCode::LoadConst, 1),                   // 1
        ins(OpCode::LoadLocal, 2),                   // 2
        ins(OpCode::StoreScope, 1),                  // 3
        ins(OpCode::MakeFunction, 2),                // 4: name index 1
        ins(OpCode::MakeFunction, 0),                // 5: anonymous
        ins(OpCode::JumpIfFalse, 17),                // 6: the end of the code
        ins(OpCode::ForRangeInt, (2u << 24) | (1u << 16) | 10u),  // 7: exit at 7 + 10, the end
        ins(OpCode::ForRangeStep, (2u << 24) | (0xFFu << 16) | 7u),  // 8
        ins(OpCode::BuildList, 9),                   // 9
        ins(OpCode::BuildDict, 5),                   // 10
        ins(OpCode::CallKw, (3u << 8) | 8u),         // 11
        ins(OpCode::CallMethod, (1u << 16) | 12u),   // 12
        ins(OpCode::MatchPatternVM, 0),              // 13
        ins(OpCode::UnpackSequence, 1000000),        // 14: pushes; any count
        ins(OpCode::Broadcast, 0xFFFFFFFF),          // 15: flags
        ins(OpCode::Halt),                           // 16
    });
    // The pool sizes make the operands above the last valid ones: two constants for LoadConst 1,
    // two names for StoreScope 1 and for the name in CallMethod. MakeFunction stores its name
    // index plus one, so its 2 means name 1 and 0 is left to mean no name.
    parts.constants = {Value::small_int(1), Value::nil()};
    parts.names = {"a", "b"};
    parts.varnames = {"p", "q", "r"};
    // Three slots make 2 the last valid local, while a block may start at 3 because it then saves
    // nothing. The names in varnames fill all three slots, so one more is already too many.
    parts.nlocals = 3;
    parts.nargs = 2;
    // The vararg has to be one of the parameters: with nargs 2, index 1 is the last accepted and 2
    // is refused.
    parts.vararg_idx = 1;
    parts.slotmap = {{"p", 0}, {"q", 1}, {"r", 2}};
    // One entry for each of the 17 instructions is the longest table accepted; an eighteenth entry
    // is refused.
    parts.line_table = std::vector<uint32_t>(17, 0);
    std::vector<CompiledPattern> elements;
    // Slot 2 is the last local, so the row that sets this child to 3 is one past the edge. The
    // rows reach these children by position (0 variable, 1 star, 2 struct), so their order
    // matters.
    elements.push_back(CompiledPattern::variable(2));
    // A star may name kDiscardSlot although it is far beyond nlocals. A struct field may not: the
    // "field slot" row puts the same value there and expects a refusal.
    elements.push_back(CompiledPattern::star(kDiscardSlot));
    elements.push_back(CompiledPattern::struct_of("S", std::nullopt, {{"f", 0}}));
    parts.patterns.push_back(CompiledPattern::tuple(std::move(elements)));
    return parts;
}

// Guards the refusal table below: if the starting code were refused by itself, a row could fail
// for a reason other than the field it spoils.
TEST(CodeVerifier, AcceptsWellFormedCode) {
    auto verdict = verify_code_object(well_formed());
    EXPECT_TRUE(verdict.ok()) << (verdict.ok() ? "" : code_verify_error_text(verdict.error()));
    EXPECT_TRUE(verify_code_object(CodeObjectParts{}).ok());  // empty code
}

// One way to spoil the well-formed code, with the fault and the whole message it must give.
// Comparing the full text also pins the reported instruction, the offending value and the limit.
struct Row {
    const char* what;
    // Changes the code in place through the reference, so it must be given a copy that no other
    // row uses.
    std::function<void(CodeObjectParts&)> spoil;
    CodeVerifyFault fault;
    const char* text;
};

// Each row starts from well_formed() and makes one break, so the fault reported can come only from
// that break. Rows that replace an instruction keep the count at 17, since complexity and the line
// table would otherwise disagree with the code too.
TEST(CodeVerifier, RefusesEachKindOfBadField) {
    // Some expected numbers are derived. The range exit is relative: 10 + 1 at instruction 7 gives
    // 7 + 11 = 18, one past the end at 17. The ForRangeStep target is absolute, so 40 is reported
    // as 40. Or-ing 7 into end slot 1 gives 7, and 0xFF into counter 2 gives 255. The tags are
    // bits 47 to 50 of the word: 0x7FFC800000000000 shifted right by 47 is 0xFFF9, whose low four
    // bits are 9.
    const Row rows[] = {
        {"opcode 0", [](auto& c) { c.bytecode[16].op = static_cast<OpCode>(0); }, CodeVerifyFault::InvalidOpcode,
         "instruction 16: invalid opcode 0"},
        {"opcode 100", [](auto& c) { c.bytecode[0].op = static_cast<OpCode>(100); }, CodeVerifyFault::InvalidOpcode,
         "instruction 0: invalid opcode 100"},
        {"complexity", [](auto& c) { c.complexity = 3; }, CodeVerifyFault::ComplexityMismatch,
         "complexity 3 does not match the 17 instructions"},
        {"line table", [](auto& c) { c.line_table.push_back(9); }, CodeVerifyFault::LineTableTooLong,
         "line table has 18 entries for 17 instructions"},
        {"nlocals limit", [](auto& c) { c.nlocals = kMaxLocals + 1; }, CodeVerifyFault::TooManyLocals,
         "nlocals 1048577 exceeds the limit of 1048576"},
        {"varnames", [](auto& c) { c.varnames.push_back("s"); }, CodeVerifyFault::VarnamesBeyondLocals,
         "4 local names for 3 local slots"},
        {"nargs", [](auto& c) { c.nargs = 4; }, CodeVerifyFault::ParametersBeyondLocals, "nargs 4 exceeds nlocals 3"},
        {"vararg too high", [](auto& c) { c.vararg_idx = 2; }, CodeVerifyFault::BadVarargIndex,
         "vararg_idx 2 out of range (nargs=2)"},
        {"vararg negative", [](auto& c) { c.vararg_idx = -2; }, CodeVerifyFault::BadVarargIndex,
         "vararg_idx -2 out of range (nargs=2)"},
        {"slotmap", [](auto& c) { c.slotmap["r"] = 3; }, CodeVerifyFault::SlotmapOutOfRange,
         "slotmap entry 'r' has slot 3 out of range (nlocals=3)"},
        {"constant tag", [](auto& c) { c.constants[1] = Value::from_bits(0x7FFF800000000000); },
         CodeVerifyFault::UnknownValueTag, "constant 1: value word with unknown tag 15"},
        {"default tag", [](auto& c) { c.defaults = {Value::from_bits(0x7FFC800000000000)}; },
         CodeVerifyFault::UnknownValueTag, "default 0: value word with unknown tag 9"},
        {"constant index", [](auto& c) { c.bytecode[1].arg = 2; }, CodeVerifyFault::ConstantOutOfRange,
         "instruction 1 (LoadConst): constant index 2 out of range (constants len=2)"},
        {"descriptor index", [](auto& c) { c.bytecode[1] = ins(OpCode::MakeStruct, 7); },
         CodeVerifyFault::ConstantOutOfRange,
         "instruction 1 (MakeStruct): constant index 7 out of range (constants len=2)"},
        {"local slot", [](auto& c) { c.bytecode[2].arg = 3; }, CodeVerifyFault::LocalOutOfRange,
         "instruction 2 (LoadLocal): local slot 3 out of range (nlocals=3)"},
        {"name index", [](auto& c) { c.bytecode[3].arg = 2; }, CodeVerifyFault::NameOutOfRange,
         "instruction 3 (StoreScope): name index 2 out of range (names len=2)"},
        {"function name", [](auto& c) { c.bytecode[4].arg = 3; }, CodeVerifyFault::NameOutOfRange,
         "instruction 4 (MakeFunction): name index 2 out of range (names len=2)"},
        {"method name", [](auto& c) { c.bytecode[12].arg = (2u << 16) | 1u; }, CodeVerifyFault::NameOutOfRange,
         "instruction 12 (CallMethod): name index 2 out of range (names len=2)"},
        {"jump target", [](auto& c) { c.bytecode[6].arg = 18; }, CodeVerifyFault::JumpTargetOutOfRange,
         "instruction 6 (JumpIfFalse): jump target 18 beyond the end of the code (17 instructions)"},
        {"handler target", [](auto& c) { c.bytecode[5] = ins(OpCode::SetupFinally, 4000000000u); },
         CodeVerifyFault::JumpTargetOutOfRange,
         "instruction 5 (SetupFinally): jump target 4000000000 beyond the end of the code (17 instructions)"},
        {"range exit", [](auto& c) { c.bytecode[7].arg += 1; }, CodeVerifyFault::JumpTargetOutOfRange,
         "instruction 7 (ForRangeInt): jump target 18 beyond the end of the code (17 instructions)"},
        {"range variable", [](auto& c) { c.bytecode[7].arg |= 0xFFu << 24; }, CodeVerifyFault::LocalOutOfRange,
         "instruction 7 (ForRangeInt): local slot 255 out of range (nlocals=3)"},
        {"range end slot", [](auto& c) { c.bytecode[7].arg |= 0x07u << 16; }, CodeVerifyFault::LocalOutOfRange,
         "instruction 7 (ForRangeInt): local slot 7 out of range (nlocals=3)"},
        {"step header", [](auto& c) { c.bytecode[8].arg = (2u << 24) | 40u; }, CodeVerifyFault::JumpTargetOutOfRange,
         "instruction 8 (ForRangeStep): jump target 40 beyond the end of the code (17 instructions)"},
        {"step variable", [](auto& c) { c.bytecode[8].arg = (3u << 24) | 7u; }, CodeVerifyFault::LocalOutOfRange,
         "instruction 8 (ForRangeStep): local slot 3 out of range (nlocals=3)"},
        {"count", [](auto& c) { c.bytecode[9].arg = 10; }, CodeVerifyFault::TooManyOperands,
         "instruction 9 (BuildList): takes 10 stack values but only 9 instructions precede it"},
        {"huge count", [](auto& c) { c.bytecode[9] = ins(OpCode::Call, 0xFFFFFFFF); }, CodeVerifyFault::TooManyOperands,
         "instruction 9 (Call): takes 4294967295 stack values but only 9 instructions precede it"},
        {"pairs", [](auto& c) { c.bytecode[10].arg = 6; }, CodeVerifyFault::TooManyOperands,
         "instruction 10 (BuildDict): takes 12 stack values but only 10 instructions precede it"},
        {"keywords", [](auto& c) { c.bytecode[11].arg = (3u << 8) | 9u; }, CodeVerifyFault::TooManyOperands,
         "instruction 11 (CallKw): takes 12 stack values but only 11 instructions precede it"},
        {"method arguments", [](auto& c) { c.bytecode[12].arg = (1u << 16) | 13u; }, CodeVerifyFault::TooManyOperands,
         "instruction 12 (CallMethod): takes 13 stack values but only 12 instructions precede it"},
        {"pattern index", [](auto& c) { c.bytecode[13].arg = 1; }, CodeVerifyFault::PatternOutOfRange,
         "instruction 13 (MatchPatternVM): pattern index 1 out of range (patterns len=1)"},
        {"block start", [](auto& c) { c.bytecode[0].arg = 4; }, CodeVerifyFault::BlockStartOutOfRange,
         "instruction 0 (PushBlock): block start slot 4 out of range (nlocals=3)"},
        {"variable slot", [](auto& c) { c.patterns[0].children[0].slot = 3; }, CodeVerifyFault::PatternSlotOutOfRange,
         "pattern 0: capture slot 3 out of range (nlocals=3)"},
        {"star slot", [](auto& c) { c.patterns[0].children[1].slot = 5; }, CodeVerifyFault::PatternSlotOutOfRange,
         "pattern 0: capture slot 5 out of range (nlocals=3)"},
        {"field slot", [](auto& c) { c.patterns[0].children[2].fields[0].second = kDiscardSlot; },
         CodeVerifyFault::PatternSlotOutOfRange, "pattern 0: capture slot 18446744073709551615 out of range (nlocals=3)"},
        {"star outside a tuple",
         [](auto& c) {
             // Slot 0 is a valid capture slot, so the star's place directly under alternatives is
             // the only thing wrong. The message says pattern 1 because the pattern is appended
             // after the well-formed one.
             std::vector<CompiledPattern> options;
             options.push_back(CompiledPattern::star(0));
             c.patterns.push_back(CompiledPattern::alternatives(std::move(options)));
         },
         CodeVerifyFault::MisplacedStar, "pattern 1: star element outside a tuple"},
        {"literal tag",
         [](auto& c) { c.patterns.push_back(CompiledPattern::literal_of(Value::from_bits(0x7FFD000000000000))); },
         CodeVerifyFault::UnknownValueTag, "pattern literal 0: value word with unknown tag 10"},
        {"deep pattern",
         [](auto& c) {
             // The wildcard is itself one level, and each round wraps the pattern in a tuple of
             // one element. With the limit of 256 the loop makes 256 tuples, 257 levels in all,
             // one too many.
             CompiledPattern pattern = CompiledPattern::wildcard();
             for (uint64_t i = 0; i < kMaxPatternDepth; ++i) {
                 std::vector<CompiledPattern> inner;
                 // The pattern is moved into its wrapper and assigned again on the next line, so
                 // the moved-from value is never read.
                 inner.push_back(std::move(pattern));
                 pattern = CompiledPattern::tuple(std::move(inner));
             }
             c.patterns.push_back(std::move(pattern));
         },
         CodeVerifyFault::PatternTooDeep, "pattern 1: nested deeper than 256 levels"},
    };
    for (const Row& row : rows) {
        // A fresh code object for each row keeps one row's damage out of the next.
        CodeObjectParts code = well_formed();
        row.spoil(code);
        auto verdict = verify_code_object(code);
        // This has to be fatal, because the checks below read error(), which an accepted verdict
        // does not have. The row's label tells which entry of the table failed.
        ASSERT_FALSE(verdict.ok()) << row.what;
        EXPECT_EQ(verdict.error().fault, row.fault) << row.what;
        EXPECT_EQ(code_verify_error_text(verdict.error()), row.text) << row.what;
    }
}

// The accepting side of the "deep pattern" row. It nests alternatives where that row nests tuples,
// so between them both kinds are seen to nest.
TEST(CodeVerifier, PatternsAtTheDepthLimitPass) {
    CodeObjectParts code = well_formed();
    CompiledPattern pattern = CompiledPattern::wildcard();
    // Counting from 1 gives one wrapper fewer than the limit: 255 wrappers and the wildcard make
    // exactly 256 levels.
    for (uint64_t i = 1; i < kMaxPatternDepth; ++i) {
        std::vector<CompiledPattern> inner;
        inner.push_back(std::move(pattern));
        pattern = CompiledPattern::alternatives(std::move(inner));
    }
    code.patterns.push_back(std::move(pattern));
    EXPECT_TRUE(verify_code_object(code).ok());
}

// The local slots and constant indices alone, as the code object asks them of any code before
// the loop may run it without its tests: each way an instruction names a slot, at the edge and
// one past it, and the fault verify_code_object gives for the same instruction.
TEST(CodeVerifier, LoopOperandsAreCheckedAsTheWholeVerifierChecksThem) {
    // An instruction to check and the fault expected for it; an empty fault means
    // verify_loop_operands must accept it.
    struct Case {
        const char* what;
        Instruction instruction;
        std::optional<CodeVerifyFault> fault;
    };
    // Counter slot 0 is valid and end slot 3 is one past the three locals, so the end slot alone
    // causes the refusal.
    const uint32_t range_loop_end_past = encode_range_loop({0, 3, false, 1});
    // The numbers are relative to 3 locals and 2 constants: slot 2 and constant 1 are the last
    // valid ones, and a block may start at 3 but not at 4. The last two cases pass because this
    // check looks only at slots and constant indices, not at jump targets or at whether the opcode
    // exists.
    const Case cases[] = {
        {"load of the last local", ins(OpCode::LoadLocal, 2), std::nullopt},
        {"load past the locals", ins(OpCode::LoadLocal, 3), CodeVerifyFault::LocalOutOfRange},
        {"store past the locals", ins(OpCode::StoreLocal, 99), CodeVerifyFault::LocalOutOfRange},
        {"range loop in the locals", ins(OpCode::ForRangeInt, encode_range_loop({2, 1, false, 1})), std::nullopt},
        {"range loop counter past", ins(OpCode::ForRangeInt, encode_range_loop({3, 0, false, 1})),
         CodeVerifyFault::LocalOutOfRange},
        {"range loop end past", ins(OpCode::ForRangeInt, range_loop_end_past), CodeVerifyFault::LocalOutOfRange},
        {"range step counter past", ins(OpCode::ForRangeStep, encode_range_step({3, 1, 0})),
         CodeVerifyFault::LocalOutOfRange},
        {"block saving none", ins(OpCode::PushBlock, encode_block_start({3, false})), std::nullopt},
        {"block start past", ins(OpCode::PushBlock, encode_block_start({4, false})), CodeVerifyFault::BlockStartOutOfRange},
        {"the last constant", ins(OpCode::LoadConst, 1), std::nullopt},
        {"a constant past the pool", ins(OpCode::LoadConst, 2), CodeVerifyFault::ConstantOutOfRange},
        {"neither operand", ins(OpCode::Jump, 1000), std::nullopt},
        {"no opcode", Instruction{1000, static_cast<OpCode>(0)}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A valid instruction goes first so that the one under test is at index 1. A reported
        // position of 1 then shows that the index was really tracked and not left at zero.
        const std::vector<Instruction> code = {ins(OpCode::LoadConst, 0), c.instruction};
        auto slots = verify_loop_operands(code, 3, 2);
        ASSERT_EQ(slots.ok(), !c.fault.has_value()) << c.what;
        // Accepted cases stop here, because the whole verifier may still refuse them: Jump 1000
        // leaves this code of two instructions, and opcode 0 is invalid there.
        if (!c.fault) continue;
        EXPECT_EQ(slots.error().fault, *c.fault) << c.what;
        EXPECT_EQ(slots.error().where, 1u) << c.what;
        // The same instructions go to the whole verifier with the same limits, 3 locals and 2
        // constants. If these drifted from the arguments given to verify_loop_operands above, the
        // two messages could differ without either check being wrong.
        CodeObjectParts parts = parts_with(code);
        parts.constants = {Value::nil(), Value::nil()};
        parts.nlocals = 3;
        auto whole = verify_code_object(parts);
        ASSERT_FALSE(whole.ok()) << c.what;
        // Equal texts mean that both checks agree on the fault, the instruction and the numbers,
        // not only on refusing.
        EXPECT_EQ(code_verify_error_text(whole.error()), code_verify_error_text(slots.error())) << c.what;
    }
}

}  // namespace code_verifier_test
