// The instruction record's layout, which the VM, the recorder and the hashes read byte by byte.
#include "bytecode/instruction.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace morvel::compiler;

TEST(InstructionLayout, ArgumentFirstThenOpcodeInEightBytes) {
    EXPECT_EQ(sizeof(Instruction), 8u);
    EXPECT_EQ(offsetof(Instruction, arg), 0u);
    EXPECT_EQ(offsetof(Instruction, op), 4u);

    Instruction instruction = make_instruction(OpCode::CallMethod, 0x00030002);
    unsigned char bytes[8];
    std::memcpy(bytes, &instruction, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x02);  // little-endian argument
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x03);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(bytes[4], 61);  // CallMethod
}

TEST(InstructionLayout, AnInstructionWithoutArgumentCarriesZero) {
    Instruction pop = make_instruction(OpCode::PopTop);
    EXPECT_EQ(pop.arg, 0u);
    EXPECT_EQ(pop, (Instruction{0, OpCode::PopTop}));
    EXPECT_NE(pop, make_instruction(OpCode::PopTop, 7));
    EXPECT_NE(pop, make_instruction(OpCode::DupTop));
}

}  // namespace
