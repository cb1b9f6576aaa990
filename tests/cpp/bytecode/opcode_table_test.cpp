// The opcode list: every byte's name, the bytes that are no opcode, the argument rules the
// disassembly and jump threading rely on, and agreement with the OPCODES table Python sees.
#include "bytecode/opcode.h"
#include "bytecode/exported_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace morvel::compiler;

// Byte i + 1 is named kNames[i]; written out here independently of the opcode list.
constexpr std::string_view kNames[] = {
    "Add", "Sub", "Mul", "FloorDiv", "Mod", "Pow", "Neg", "Pos", "Eq", "Ne",
    "Lt", "Le", "Gt", "Ge", "Not", "BAnd", "BOr", "BXor", "BNot", "LShift",
    "RShift", "GetAttr", "SetAttr", "GetItem", "SetItem", "Broadcast", "NdRecursion", "NdMap", "NdEmptyTopos", "Nop",
    "Breakpoint", "Div", "In", "NotIn", "Is", "IsNot", "ToBool", "TypeOf", "LoadConst", "LoadLocal",
    "StoreLocal", "LoadScope", "StoreScope", "LoadGlobal", "PopTop", "DupTop", "RotTwo", "Jump", "JumpIfFalse", "JumpIfTrue",
    "JumpIfFalseOrPop", "JumpIfTrueOrPop", "JumpIfNone", "JumpIfNotNoneOrPop", "GetIter", "ForIter", "ForRangeInt",
    "ForRangeStep", "Call", "CallKw",
    "CallMethod", "TailCall", "Return", "MakeFunction", "BuildList", "BuildTuple", "BuildSet", "BuildDict", "BuildSlice",
    "FormatValue",
    "BuildString", "PushBlock", "PopBlock", "Break", "Continue", "MatchPattern", "MatchPatternVM", "MatchAssignPatternVM",
    "BindMatch", "MatchFail",
    "UnpackSequence", "UnpackEx", "MakeStruct", "MakeTrait", "MakeEnum", "Halt", "Exit", "Globals", "Locals", "SetupExcept",
    "SetupFinally", "PopHandler", "Raise", "CheckExcMatch", "LoadException", "ResumeUnwind", "ClearException", "MakeUnion",
    "PatchClosure",
};
// The tests below index kNames with byte - 1 for bytes 1 to 99, so a name left out of the list has
// to stop the build before it shifts or overruns a lookup.
static_assert(std::size(kNames) == 99);

// Collects the names of all opcodes whose table entry satisfies the predicate. The parameter is a
// plain function pointer, so callers can pass only lambdas that capture nothing. The set sorts the
// names, which lets a test list its expectation in any order.
std::set<std::string_view> names_where(bool (*predicate)(const OpcodeInfo&)) {
    std::set<std::string_view> found;
    // The loop starts at 1 because byte 0 is no opcode and its table entry has an empty name.
    for (unsigned byte = 1; byte <= 99; ++byte)
        if (predicate(kOpcodeTable[byte])) found.insert(kOpcodeTable[byte].name);
    return found;
}

// Goes from byte to opcode, back to byte, to name and from name to opcode, so each lookup is
// checked against the others and against kNames.
TEST(OpcodeTable, EveryByteFromOneToNinetyNineNamesItsOpcode) {
    for (unsigned byte = 1; byte <= 99; ++byte) {
        auto op = opcode_from_byte(static_cast<uint8_t>(byte));
        // This has to be an assertion that ends the test, since the next lines dereference the
        // optional.
        ASSERT_TRUE(op.has_value()) << byte;
        EXPECT_EQ(opcode_byte(*op), byte);
        EXPECT_EQ(opcode_name(*op), kNames[byte - 1]) << byte;
        EXPECT_EQ(opcode_from_name(kNames[byte - 1]), op);
    }
    EXPECT_EQ(opcode_name(OpCode::JumpIfNotNoneOrPop), "JumpIfNotNoneOrPop");
    // A number written out directly, so this check does not depend on the order of kNames.
    EXPECT_EQ(opcode_byte(OpCode::JumpIfNotNoneOrPop), 54);
}

TEST(OpcodeTable, OtherBytesAreNoOpcode) {
    // The values are the one below the valid range, the first two above it, one in the middle of
    // the unused part and the largest a byte can hold.
    for (unsigned byte : {0u, 100u, 101u, 200u, 255u}) {
        EXPECT_FALSE(opcode_from_byte(static_cast<uint8_t>(byte)).has_value()) << byte;
        // The table is indexed by any byte value, so unused bytes need entries too, and an empty
        // name is what marks them.
        EXPECT_TRUE(kOpcodeTable[byte].name.empty()) << byte;
    }
    // The lookup wants the exact spelling of the opcode list. The upper-case form with
    // underscores, which the exported constants use, is not accepted.
    EXPECT_FALSE(opcode_from_name("LOAD_CONST").has_value());
    EXPECT_FALSE(opcode_from_name("").has_value());
}

// Splits the opcodes by how the disassembly shows their argument. Each display kind is compared as
// a whole set, so an opcode moved to another kind fails here whichever way it moved.
TEST(OpcodeTable, DisassemblyPrintsTheArgumentOfExactlyTheseOpcodesEvenWhenZero) {
    const std::set<std::string_view> shown = {
        "GetAttr", "SetAttr", "Broadcast", "NdRecursion", "NdMap", "LoadConst", "LoadLocal", "StoreLocal", "LoadScope",
        "StoreScope", "LoadGlobal", "Jump", "JumpIfFalse", "JumpIfTrue", "JumpIfFalseOrPop", "JumpIfTrueOrPop",
        "JumpIfNone", "JumpIfNotNoneOrPop", "ForIter", "ForRangeInt", "ForRangeStep", "Call", "CallKw", "CallMethod",
        "TailCall", "MakeFunction", "BuildList", "BuildTuple", "BuildSet", "BuildDict", "BuildSlice", "FormatValue",
        "BuildString", "MatchPatternVM", "MatchAssignPatternVM", "MatchFail", "UnpackSequence", "UnpackEx", "MakeStruct",
        "MakeTrait", "Exit", "SetupExcept", "SetupFinally", "Raise", "CheckExcMatch", "MakeUnion", "PatchClosure",
    };
    // A name entered twice above would silently collapse in the set, and the count reveals that.
    EXPECT_EQ(shown.size(), 47u);
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.display != ArgumentDisplay::Hidden; }), shown);
    // The three note kinds take 5, 2 and 1 of the 47 opcodes, so the other 39 show their argument
    // in some other way.
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.display == ArgumentDisplay::NameNote; }),
              (std::set<std::string_view>{"GetAttr", "SetAttr", "LoadScope", "StoreScope", "LoadGlobal"}));
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.display == ArgumentDisplay::LocalNote; }),
              (std::set<std::string_view>{"LoadLocal", "StoreLocal"}));
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.display == ArgumentDisplay::ConstantNote; }),
              (std::set<std::string_view>{"LoadConst"}));
}

// Pins the table columns that say where control can go. An opcode with the wrong flow could make
// jump threading drop reachable code or keep code that cannot run.
TEST(OpcodeTable, JumpsAndTerminatorsAreTheOnesJumpThreadingKnows) {
    // ForRangeInt and ForRangeStep are absent because their jump offset is packed together with
    // slots, and they have flow kinds of their own below.
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.operand == OperandKind::Target; }),
              (std::set<std::string_view>{"Jump", "JumpIfFalse", "JumpIfTrue", "JumpIfFalseOrPop", "JumpIfTrueOrPop",
                                          "JumpIfNone", "JumpIfNotNoneOrPop", "ForIter", "SetupExcept", "SetupFinally"}));
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.flow == FlowKind::Goto; }),
              (std::set<std::string_view>{"Jump"}));
    EXPECT_EQ(names_where([](const OpcodeInfo& i) { return i.flow == FlowKind::Stop; }),
              (std::set<std::string_view>{"Return", "Break", "Continue", "Halt", "Exit", "Raise", "ResumeUnwind", "MatchFail"}));
    EXPECT_EQ(opcode_info(OpCode::ForRangeInt).flow, FlowKind::RangeLoop);
    EXPECT_EQ(opcode_info(OpCode::ForRangeStep).flow, FlowKind::RangeStep);
    // Every absolute jump except Jump itself may also fall through.
    for (unsigned byte = 1; byte <= 99; ++byte) {
        const OpcodeInfo& info = kOpcodeTable[byte];
        // Of the ten opcodes with a target operand, Jump alone is excluded, and the other nine
        // must be branches.
        if (info.operand == OperandKind::Target && info.name != "Jump") {
            EXPECT_EQ(info.flow, FlowKind::Branch) << info.name;
        }
    }
}

// "LOAD_CONST" and "LoadConst" both become "LOADCONST".
std::string folded(std::string_view name) {
    std::string out;
    // The cast to unsigned char is needed because std::toupper is undefined for a negative char
    // value.
    for (char c : name)
        if (c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Exported names and opcode names are spelled differently, so both are folded before they are
// compared. FOR_ITER and ForIter, for example, both become FORITER.
TEST(OpcodeTable, ExportedOpcodeNumbersAreTheBytesOfTheirOpcodes) {
    std::set<uint8_t> bytes_seen;
    for (const auto& exported : morvel::engine::kExportedOpcodes) {
        std::string_view name = exported.name;
        // The VM's scope load and store are offered under these names.
        std::string wanted = name == "LOAD_NAME"    ? folded("LoadScope")
                             : name == "STORE_NAME" ? folded("StoreScope")
                                                    : folded(name);
        // Stays empty when no opcode folds to the wanted name, and the assertion after the loop
        // then reports the exported name and ends the test.
        std::optional<OpCode> match;
        for (unsigned byte = 1; byte <= 99; ++byte)
            if (folded(kOpcodeTable[byte].name) == wanted) match = static_cast<OpCode>(byte);
        ASSERT_TRUE(match.has_value()) << name;
        EXPECT_EQ(exported.number, opcode_byte(*match)) << name;
        // insert reports false in `second` when the number is already in the set, so two exported
        // names for one opcode are refused.
        EXPECT_TRUE(bytes_seen.insert(exported.number).second) << name << " repeats a number";
    }
    // With repeats refused above, 64 distinct numbers also means 64 exported entries. The other 35
    // of the 99 opcodes are not exported.
    EXPECT_EQ(bytes_seen.size(), 64u);
}

}  // namespace
