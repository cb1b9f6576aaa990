// The plain return of a function word: the frame goes back to the pool, also past the room the
// pool reserved up front, and the callee word's count goes back to the running table, so an
// entry whose last holder was a frame is reclaimed when that frame returns.
#include "call_test_support.h"

#include <algorithm>

namespace vm_test {
namespace {

using morvel::vm::VM;

class PlainReturnsTest : public CountedTest {};

// `down(n)`: 0 when n is 0, else down(n - 1), each level a plain Call followed by Return.
CodeRef counting_down() {
    Assembler f("down");
    f.local("n");
    f.params(1);
    f.load_local("n").load_int(0).op(OpCode::Eq);
    const uint32_t to_recursion = f.jump(OpCode::JumpIfFalse);
    f.load_int(0).op(OpCode::Return);
    f.patch(to_recursion, f.here());
    f.load_scope("down").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::Call, 1).op(OpCode::Return);
    return f.build();
}

// Module code making `down` and calling it with `depth`.
CodeRef calling_down(int64_t depth) {
    Assembler m;
    make_function(m, counting_down(), "down");
    m.load_int(depth).op(OpCode::Call, 1).op(OpCode::Return);
    return m.build();
}

TEST_F(PlainReturnsTest, every_frame_of_a_recursion_comes_back_to_the_pool_and_the_word_counts_balance) {
    // Depths on both sides of the 64 frames the pool reserves room for, and past its limit.
    struct Case {
        int64_t depth;
        uint64_t limit;
    };
    const Case cases[] = {{1, 64}, {61, 64}, {62, 64}, {63, 64}, {200, 300}, {400, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", pool limit " + std::to_string(c.limit));
        VM vm;
        TestHost host;
        vm.frame_pool.limit = c.limit;
        auto result = run(vm, host, calling_down(c.depth));
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(0));
        // The frames of down(depth) to down(0) and the module's came back, up to the limit.
        const uint64_t frames = static_cast<uint64_t>(c.depth) + 2;
        EXPECT_EQ(vm.frame_pool.frames.size(), std::min(frames, c.limit));
        EXPECT_TRUE(vm.frames.empty());
        // Every level's load of `down` took a count its return gave back, and the module's
        // call gave back the last one: a count left behind would keep the entry alive.
        EXPECT_EQ(vm.functions().live(), 0u);
    }
}

TEST_F(PlainReturnsTest, a_function_called_as_it_is_made_is_reclaimed_by_its_return) {
    // Each round makes an anonymous function and calls it at once: the callee word the frame
    // holds is its only count, so its return frees the entry and the next round reuses the slot.
    Assembler body("anon");
    body.local("x");
    body.params(1);
    body.load_local("x").load_int(1).op(OpCode::Add).op(OpCode::Return);
    CodeRef code = body.build();
    for (int rounds : {1, 2, 50}) {
        SCOPED_TRACE("rounds " + std::to_string(rounds));
        VM vm;
        TestHost host;
        Assembler m;
        m.load_int(0);
        for (int k = 0; k < rounds; ++k) {
            // The running total waits below the callee word as the argument's source.
            m.store_local("total");
            make_function(m, code);
            m.load_local("total").op(OpCode::Call, 1);
        }
        m.op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(rounds));
        EXPECT_EQ(vm.functions().live(), 0u) << "no entry outlives its call";
        EXPECT_EQ(vm.functions().size(), 1u) << "every round reused the one slot";
    }
}

// `down(n)` as above, except that the bottom call rebinds the module's `down` to 0 before it
// returns, so from there on the frames' callee words are the entry's only holders. With
// `general`, `down` takes a second parameter with a default, which sends every call by the
// general road.
CodeRef down_dropping_its_name(bool general) {
    Assembler f("down");
    f.local("n");
    if (general) {
        f.local("unused");
        f.params(2);
        f.defaults({Value::small_int(0)});
    } else {
        f.params(1);
    }
    f.load_local("n").load_int(0).op(OpCode::Eq);
    const uint32_t to_recursion = f.jump(OpCode::JumpIfFalse);
    f.load_int(0).store_scope("down");
    f.load_int(0).op(OpCode::Return);
    f.patch(to_recursion, f.here());
    f.load_scope("down").load_local("n").load_int(1).op(OpCode::Sub).op(OpCode::Call, 1);
    f.load_int(1).op(OpCode::Add).op(OpCode::Return);
    return f.build();
}

TEST_F(PlainReturnsTest, a_function_whose_name_goes_during_its_call_lives_until_its_outermost_frame_returns) {
    // The frames run the entry's code and closure after the name lost its count: each return
    // gives one count back, and the entry ends with the last (a count given back twice would end
    // it under the frames still running it, which the sanitized build reports).
    for (int64_t depth : {0, 1, 5, 70, 200}) {
        for (bool general : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + (general ? ", general road" : ", plain road"));
            VM vm;
            TestHost host;
            vm.frame_pool.limit = 300;
            Assembler m;
            make_function(m, down_dropping_its_name(general), "down");
            m.store_scope("down").load_scope("down").load_int(depth).op(OpCode::Call, 1);
            // The module's `down` is the 0 the bottom call stored.
            m.load_scope("down").op(OpCode::Add).op(OpCode::Return);
            auto result = run(vm, host, m.build());
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(*result, Value::small_int(depth));
            EXPECT_EQ(vm.functions().live(), 0u) << "the entry ends with its last frame";
            EXPECT_EQ(vm.frame_pool.frames.size(), static_cast<std::size_t>(depth) + 2);
        }
    }
}

}  // namespace
}  // namespace vm_test
