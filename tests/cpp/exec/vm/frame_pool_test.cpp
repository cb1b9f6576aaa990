// The frame pool's idle frames, linked through the frames themselves, and the mark that lets a
// frame's return hand its result to the caller waiting on the frame stack: which entries set it,
// and that a frame coming back from the pool after a plain return starts with nothing of its
// last activation.
#include "call_test_support.h"
#include "vm_test_support.h"

#include "exec/vm/dispatch.h"
#include "exec/vm/frame.h"

#include <functional>
#include <vector>

namespace vm_test {
namespace {

using morvel::vm::Frame;
using morvel::vm::FramePtr;
using morvel::vm::PooledFrames;
using morvel::vm::VM;

class FramePoolTest : public CountedTest {};

TEST_F(FramePoolTest, idle_frames_come_back_last_put_first_and_the_list_frees_what_it_holds) {
    for (int count : {0, 1, 3, 70}) {
        SCOPED_TRACE("frames " + std::to_string(count));
        PooledFrames pooled;
        std::vector<Frame*> put;
        for (int k = 0; k < count; ++k) {
            put.push_back(new Frame());
            pooled.push(put.back());
            EXPECT_EQ(pooled.size(), static_cast<size_t>(k + 1));
        }
        EXPECT_EQ(pooled.empty(), count == 0);
        // Half taken back, newest first, each unlinked from the rest.
        for (int k = count - 1; k >= count / 2; --k) {
            Frame* frame = pooled.pop();
            EXPECT_EQ(frame, put[static_cast<size_t>(k)]);
            EXPECT_EQ(frame->next_pooled, nullptr);
            delete frame;
        }
        EXPECT_EQ(pooled.size(), static_cast<size_t>(count / 2));
        // The rest are freed with the list (the sanitized build reports a leak otherwise).
    }
}

// `f(n)`: n + 1, with a local of its own that holds a big integer while it runs.
CodeRef adding_one() {
    Assembler f("f");
    f.local("n");
    f.local("held");
    f.params(1);
    f.load_const(big(7)).store_local("held");
    f.load_local("n").load_int(1).op(OpCode::Add).op(OpCode::Return);
    return f.build();
}

// Runs `f(41)` by a plain call: the callee's frame goes back by the plain return, the module's
// by the general release.
void run_adding_one(VM& vm) {
    TestHost host;
    Assembler m;
    make_function(m, adding_one(), "f");
    m.load_int(41).op(OpCode::Call, 1).op(OpCode::Return);
    auto result = run(vm, host, m.build());
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, Value::small_int(42));
}

TEST_F(FramePoolTest, a_frame_back_from_a_plain_return_is_placed_afresh) {
    VM vm;
    ASSERT_NO_FATAL_FAILURE(run_adding_one(vm));
    ASSERT_EQ(vm.frame_pool.frames.size(), 2u) << "the callee's and the module's frames";
    EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);

    // Taken again for code with more locals: every window and mark is the new placement's.
    Assembler wide("wide");
    wide.extra_locals(5);
    CodeRef wide_code = wide.build();
    FramePtr below = morvel::vm::frame_from_pool(vm.frame_pool, wide_code);
    FramePtr again = morvel::vm::frame_from_pool(vm.frame_pool, wide_code);
    EXPECT_EQ(vm.frame_pool.frames.size(), 0u);
    for (Frame* frame : {below.get(), again.get()}) {
        EXPECT_EQ(frame->code.get(), wide_code.get());
        EXPECT_EQ(frame->arena, &vm.frame_pool.arena);
        EXPECT_EQ(frame->ip, 0u);
        EXPECT_EQ(frame->locals.size(), 5u);
        for (Value v : frame->locals) EXPECT_EQ(v, Value::unbound());
        EXPECT_TRUE(frame->stack.empty());
        EXPECT_TRUE(frame->block_stack.empty());
        EXPECT_EQ(frame->function, Value::nil());
        EXPECT_FALSE(frame->marks.caller_waits);
        EXPECT_FALSE(frame->marks.needs_full_return);
    }
    EXPECT_EQ(again->below, below.get());
    EXPECT_EQ(below->above, again.get());
    EXPECT_EQ(again->locals.data(), below->stack.limit()) << "placed right above the frame below";
    EXPECT_EQ(vm.frame_pool.arena.top(), again.get());
    morvel::vm::frame_release(vm.frame_pool, std::move(again), vm.structs());
    morvel::vm::frame_release(vm.frame_pool, std::move(below), vm.structs());
    EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    EXPECT_EQ(vm.frame_pool.frames.size(), 2u);
}

// `g(a, b = 10)`: a + b, binding a local of its own.
CodeRef adding_with_default() {
    Assembler g("g");
    g.local("a");
    g.local("b");
    g.local("sum");
    g.params(2).defaults({Value::small_int(10)});
    g.load_local("a").load_local("b").op(OpCode::Add).store_local("sum");
    g.load_local("sum").op(OpCode::Return);
    return g.build();
}

// Every general road places its frame where the plain return parked the last one, so a run of
// such calls ends with one callee frame (pooled with the module's when the arena empties), not
// one a call. Fewer calls than a periodic check's trim.
TEST_F(FramePoolTest, general_calls_take_the_frame_the_last_one_parked) {
    struct Road {
        const char* what;
        std::function<void(Assembler&)> call;  // leaves g's result on the stack
        int64_t each;                          // that result
    };
    const Road roads[] = {
        {"a default filled (Call)", [](Assembler& m) { m.load_local("g").load_int(1).op(OpCode::Call, 1); }, 11},
        {"a keyword (CallKw)",
         [](Assembler& m) {
             m.load_local("g").load_int(1).load_int(2).load_const(py_eval("('b',)")).op(OpCode::CallKw, 0x0101);
         },
         3},
        {"a surplus argument (Call)",
         [](Assembler& m) { m.load_local("g").load_int(1).load_int(2).load_int(3).op(OpCode::Call, 3); }, 3},
    };
    constexpr int kCalls = 12;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        VM vm;
        TestHost host;
        Assembler m;
        make_function(m, adding_with_default(), "g");
        m.store_local("g").load_int(0);
        for (int k = 0; k < kCalls; ++k) {
            road.call(m);
            m.op(OpCode::Add);
        }
        m.op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(kCalls * road.each));
        EXPECT_EQ(vm.frame_pool.frames.size(), 2u) << "the callee's and the module's frames";
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    }
}

TEST_F(FramePoolTest, what_a_plain_return_leaves_in_a_pooled_frame_no_taker_sees) {
    // The plain return leaves the callee's code, callee word and marks in the pooled frame
    // (the plain entries overwrite them); the general takers answer them reset, and not in
    // the arena until they place the frame.
    for (bool through_from_pool : {false, true}) {
        SCOPED_TRACE(through_from_pool ? "frame_from_pool" : "frame_take_pooled");
        VM vm;
        ASSERT_NO_FATAL_FAILURE(run_adding_one(vm));
        ASSERT_EQ(vm.frame_pool.frames.size(), 2u);
        // The module frame went back last, through the general release; the callee's below it.
        Frame* module = vm.frame_pool.frames.pop();
        Frame* callee = vm.frame_pool.frames.pop();
        EXPECT_NE(callee->code.get(), nullptr) << "left by the plain return";
        EXPECT_TRUE(callee->function.has_tag(morvel::values::Tag::Function));
        EXPECT_NE(callee->marks.word(), 0u);
        // Both roads back leave the pool's arena mark, which the plain entries' placement takes
        // for given; neither frame is in the arena.
        for (Frame* frame : {module, callee}) EXPECT_EQ(frame->arena, &vm.frame_pool.arena);
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
        vm.frame_pool.frames.push(callee);
        vm.frame_pool.frames.push(module);

        CodeRef code = adding_one();
        std::vector<FramePtr> taken;
        for (int k = 0; k < 2; ++k) {
            if (through_from_pool) {
                taken.push_back(morvel::vm::frame_from_pool(vm.frame_pool, code));
            } else {
                taken.emplace_back(morvel::vm::frame_take_pooled(vm.frame_pool));
                EXPECT_EQ(taken.back()->arena, nullptr);
                morvel::vm::frame_place(vm.frame_pool, *taken.back(), nullptr);
            }
        }
        EXPECT_EQ(taken[1].get(), callee);
        for (const FramePtr& frame : taken) {
            EXPECT_EQ(frame->code.get(), through_from_pool ? code.get() : nullptr);
            EXPECT_EQ(frame->closure.get(), nullptr);
            EXPECT_EQ(frame->function, Value::nil());
            EXPECT_EQ(frame->marks.word(), 0u);
            EXPECT_EQ(frame->ip, 0u);
            EXPECT_TRUE(frame->stack.empty());
        }
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            morvel::vm::frame_release(vm.frame_pool, std::move(*it), vm.structs());
        }
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
    }
}

TEST_F(FramePoolTest, only_a_caller_with_code_waits_for_the_frame_it_starts) {
    // A caller without code is the stop mark of a nested run: the frame it starts must end by
    // the general return, which ends the run there.
    struct Case {
        const char* what;
        bool caller_has_code;
    };
    for (const Case& c : {Case{"caller with code", true}, Case{"stop mark", false}}) {
        SCOPED_TRACE(c.what);
        VM vm;
        FramePtr current = morvel::vm::frame_from_pool(vm.frame_pool, c.caller_has_code ? adding_one() : CodeRef());
        auto entered = morvel::vm::vm_enter_frame(vm, current, morvel::vm::frame_from_pool(vm.frame_pool, adding_one()));
        ASSERT_TRUE(entered.ok());
        ASSERT_EQ(vm.frames.size(), 1u);
        EXPECT_EQ(current->marks.caller_waits, c.caller_has_code);
        FramePtr caller = std::move(vm.frames.back());
        vm.frames.pop_back();
        morvel::vm::frame_release(vm.frame_pool, std::move(current), vm.structs());
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
    }
}

}  // namespace
}  // namespace vm_test
