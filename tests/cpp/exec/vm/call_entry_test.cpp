// Where a call starts its callee: the plain call of the dispatch loop steps over a first block
// that saves nothing, and only that one. A block that saves locals, or a first instruction of
// another kind, runs as on the general road, which gives the same results.
#include "call_test_support.h"

#include "bytecode/operand_layout.h"

namespace vm_test {
namespace call_entry_test {

using morvel::compiler::BlockStartOperand;
using morvel::compiler::encode_block_start;
using morvel::vm::VM;

class CallEntryTest : public CountedTest {};

// f(x, y = 7): its body block starts at `first_slot`, stores 99 into x inside the block, leaves
// the block and returns x + y. A block saving x (first_slot 0) gives the argument back to x when
// it ends, so the result tells whether the block ran.
CodeRef storing_inside_block(uint32_t first_slot) {
    Assembler f("f");
    f.local("x");
    f.local("y");
    f.params(2);
    f.defaults({Value::small_int(7)});
    f.op(OpCode::PushBlock, encode_block_start(BlockStartOperand{.first_slot = first_slot, .scoped = false}));
    f.load_int(99).store_local("x");
    f.op(OpCode::PopBlock, 0);
    f.load_local("x").load_local("y").op(OpCode::Add).op(OpCode::Return);
    return f.build();
}

// Module code calling f with `given` arguments (5, then 1): two arguments take the plain call,
// one takes the general road, which fills the default.
CodeRef calling(CodeRef f, int given) {
    Assembler m;
    make_function(m, std::move(f), "f");
    m.load_int(5);
    if (given == 2) m.load_int(1);
    m.op(OpCode::Call, static_cast<uint32_t>(given)).op(OpCode::Return);
    return m.build();
}

TEST_F(CallEntryTest, only_a_first_block_that_saves_nothing_is_stepped_over) {
    struct Case {
        uint32_t first_slot;
        int given;
        int64_t expected;
    };
    const Case cases[] = {
        {0, 2, 5 + 1},    // saves x and y: x is 5 again after the block
        {1, 2, 99 + 1},   // saves y only: the store to x stays
        {2, 2, 99 + 1},   // saves nothing: the plain call steps over it
        {0, 1, 5 + 7},    // the general road runs every block
        {1, 1, 99 + 7},
        {2, 1, 99 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first slot " + std::to_string(c.first_slot) + ", " + std::to_string(c.given) + " arguments");
        VM vm;
        TestHost host;
        auto result = run(vm, host, calling(storing_inside_block(c.first_slot), c.given));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(c.expected));
        EXPECT_TRUE(vm.frames.empty());
    }
}

TEST_F(CallEntryTest, a_body_starting_with_another_instruction_starts_at_its_first) {
    // g(x) = x * 3 with no block at all: nothing to step over.
    Assembler g("g");
    g.local("x");
    g.params(1);
    g.load_local("x").load_int(3).op(OpCode::Mul).op(OpCode::Return);
    Assembler m;
    make_function(m, g.build(), "g");
    m.load_int(14).op(OpCode::Call, 1).op(OpCode::Return);
    VM vm;
    TestHost host;
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(42));
}

TEST_F(CallEntryTest, the_hooked_loop_runs_every_first_block) {
    // With the profile on, every instruction runs through the hooks, the body's block start
    // and end included, on the plain road and on the general one alike.
    for (const int given : {2, 1}) {
        SCOPED_TRACE(std::to_string(given) + " arguments");
        VM vm;
        TestHost host;
        vm.profile = true;
        auto result = run(vm, host, calling(storing_inside_block(2), given));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(given == 2 ? 99 + 1 : 99 + 7));
        EXPECT_EQ(vm.profile_counts[static_cast<uint8_t>(OpCode::PushBlock)], 1u);
        EXPECT_EQ(vm.profile_counts[static_cast<uint8_t>(OpCode::PopBlock)], 1u);
    }
}

}  // namespace call_entry_test
}  // namespace vm_test
