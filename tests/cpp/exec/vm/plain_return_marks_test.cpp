// The plain return tells a frame a plain call started, with nothing changed since, by one compare
// of the frame's marks (kPlainReturnMarks); any other frame is sorted out by the tests of each
// mark. Here: which marks make the word, and that frames reaching their return by every road
// (record still pending, record written meanwhile, a tail call, the general call, a pool at its
// limit) give the same results, leave no record or count behind and are taken from the pool
// with every mark clear.
#include "call_test_support.h"
#include "vm_test_support.h"

#include "exec/vm/frame.h"

#include <functional>
#include <string>
#include <vector>

namespace vm_test {
namespace plain_return_marks_test {
namespace {

using morvel::vm::Frame;
using morvel::vm::FrameMarks;
using morvel::vm::kPlainReturnMarks;
using morvel::vm::VM;

class PlainReturnMarksTest : public CountedTest {};

TEST_F(PlainReturnMarksTest, only_a_frame_started_plainly_and_left_so_matches_the_word) {
    // Every combination of the five marks: one of the four the return compares, with or without
    // the tail call's note of the code its record names, is a plain call's frame.
    for (unsigned bits = 0; bits < 32; ++bits) {
        FrameMarks marks;
        marks.needs_full_return = (bits & 1) != 0;
        marks.caller_waits = (bits & 2) != 0;
        marks.record_pending = (bits & 4) != 0;
        marks.handlers_open = (bits & 8) != 0;
        marks.record_names_tail_code = (bits & 16) != 0;
        SCOPED_TRACE("marks " + std::to_string(bits));
        const bool plain =
            !marks.needs_full_return && marks.caller_waits && marks.record_pending && !marks.handlers_open;
        EXPECT_EQ(marks.return_word() == kPlainReturnMarks, plain);
        // The whole word tells every mark apart: the plain entries write it, clearing the note.
        EXPECT_EQ(marks.word() == morvel::vm::kPlainCallMarks.word(), plain && !marks.record_names_tail_code);
        // No frame a call group did not mark as owning nothing takes the quiet return.
        EXPECT_NE(marks.return_word(), morvel::vm::kQuietReturnMarks);
        // What gives a frame a count leaves every other mark as it was.
        FrameMarks claimed = marks;
        claimed.owns_a_count();
        EXPECT_EQ(claimed.word(), marks.word());
    }
    EXPECT_EQ(FrameMarks{}.word(), 0u) << "a reset frame's marks";
}

TEST_F(PlainReturnMarksTest, a_frame_that_owns_no_count_is_a_plain_frame_told_by_one_byte) {
    using morvel::vm::kQuietCallMarks;
    FrameMarks quiet = kQuietCallMarks;
    EXPECT_NE(quiet.return_word(), kPlainReturnMarks);
    EXPECT_EQ(quiet.return_word(), morvel::vm::kQuietReturnMarks);
    // Every reader of the record's mark sees it pending.
    EXPECT_TRUE(quiet.record_pending);
    EXPECT_TRUE(quiet.caller_waits);
    EXPECT_FALSE(quiet.needs_full_return);
    EXPECT_FALSE(quiet.handlers_open);
    // A count given to it (a claimed callee word) makes it the plain call's frame again.
    quiet.owns_a_count();
    EXPECT_EQ(quiet.word(), morvel::vm::kPlainCallMarks.word());
    // The settle's write of the records leaves it a frame whose record is written, quiet or not.
    FrameMarks settled = kQuietCallMarks;
    settled.record_pending = false;
    EXPECT_EQ(settled.return_word() == kPlainReturnMarks || settled.return_word() == morvel::vm::kQuietReturnMarks,
              false);
}

// `f(n)`: `inner` applied to n (its body's call, by the road under test), plus 1.
CodeRef adding_after(const std::function<void(Assembler&)>& inner) {
    Assembler f("f");
    f.local("n");
    f.params(1);
    inner(f);
    f.load_int(1).op(OpCode::Add).op(OpCode::Return);
    return f.build();
}

// `id(x, y = 0)`: x + y; called with one argument it takes the general road, which writes the
// pending records of the frames below it.
CodeRef identity_with_default() {
    Assembler g("id");
    g.local("x");
    g.local("y");
    g.params(2);
    g.defaults({Value::small_int(0)});
    g.load_local("x").load_local("y").op(OpCode::Add).op(OpCode::Return);
    return g.build();
}

// `twice(x)`: x * 2, a plain callee.
CodeRef doubling() {
    Assembler h("twice");
    h.local("x");
    h.params(1);
    h.load_local("x").load_int(2).op(OpCode::Mul).op(OpCode::Return);
    return h.build();
}

// `outer(n)`: f(n) through `call` (Call or TailCall).
CodeRef calling_f(OpCode call) {
    Assembler o("outer");
    o.local("n");
    o.params(1);
    o.load_scope("f").load_local("n").op(call, 1).op(OpCode::Return);
    return o.build();
}

struct Road {
    const char* what;
    // f's body before its `+ 1`, with n to read.
    std::function<void(Assembler&)> inner;
    // The module calls outer(20) (true) or f(20) (false).
    bool through_outer;
    OpCode outer_call;
    uint64_t pool_limit;
    int64_t expected;
};

TEST_F(PlainReturnMarksTest, every_road_to_the_return_gives_the_same_result_records_and_pool) {
    const auto plain_inner = [](Assembler& f) { f.load_scope("twice").load_local("n").op(OpCode::Call, 1); };
    const auto general_inner = [](Assembler& f) { f.load_scope("id").load_local("n").op(OpCode::Call, 1); };
    const auto nothing = [](Assembler& f) { f.load_local("n"); };
    const Road roads[] = {
        {"plain calls, records pending to the end", plain_inner, true, OpCode::Call, 64, 41},
        {"a general call inside writes the records of the plain frames below", general_inner, true, OpCode::Call, 64,
         21},
        {"f tail-called: the reused frame's record kept pending, naming outer", nothing, true, OpCode::TailCall, 64, 21},
        {"f tail-called, then a plain call inside", plain_inner, true, OpCode::TailCall, 64, 41},
        {"f called from the module only", nothing, false, OpCode::Call, 64, 21},
        {"a pool with no room: the general return", plain_inner, true, OpCode::Call, 0, 41},
        {"a pool with room for one frame", general_inner, true, OpCode::Call, 1, 21},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        VM vm;
        TestHost host;
        vm.frame_pool.limit = road.pool_limit;
        Assembler m;
        make_function(m, adding_after(road.inner), "f");
        m.store_scope("f");
        make_function(m, identity_with_default(), "id");
        m.store_scope("id");
        make_function(m, doubling(), "twice");
        m.store_scope("twice");
        make_function(m, calling_f(road.outer_call), "outer");
        m.store_scope("outer");
        m.load_scope(road.through_outer ? "outer" : "f").load_int(20).op(OpCode::Call, 1).op(OpCode::Return);
        auto result = run(vm, host, m.build());
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(*result, Value::small_int(road.expected));
        // Each return took its own record, pending or written: none is left, none went twice.
        EXPECT_EQ(vm.call_stack.size(), 0u);
        EXPECT_EQ(vm.call_stack.pending(), 0u);
        EXPECT_TRUE(vm.frames.empty());
        EXPECT_EQ(vm.frame_pool.arena.top(), nullptr);
        EXPECT_LE(vm.frame_pool.frames.size(), road.pool_limit);
        // Every frame came back holding no record, and the pool's taker sees it reset: no mark,
        // code, closure or callee word of its last call (the plain entries write those
        // themselves, so the plain return leaves them).
        std::vector<Frame*> pooled;
        while (!vm.frame_pool.frames.empty()) pooled.push_back(morvel::vm::frame_take_pooled(vm.frame_pool));
        for (Frame* frame : pooled) {
            EXPECT_TRUE(frame->block_stack.empty());
            EXPECT_TRUE(frame->handler_stack.empty());
            EXPECT_TRUE(frame->exception_stack.empty());
            EXPECT_FALSE(frame->match_bindings);
            EXPECT_EQ(frame->super_proxy, nullptr);
            EXPECT_FALSE(frame->pending_unwind);
            EXPECT_EQ(frame->marks.word(), 0u);
            EXPECT_FALSE(frame->negate_result);
            EXPECT_EQ(frame->code.get(), nullptr);
            EXPECT_EQ(frame->closure.get(), nullptr);
            EXPECT_EQ(frame->function, Value::nil());
            EXPECT_EQ(frame->arena, nullptr);
            EXPECT_EQ(frame->ip, 0u);
        }
        for (auto it = pooled.rbegin(); it != pooled.rend(); ++it) vm.frame_pool.frames.push(*it);
    }
}

}  // namespace
}  // namespace plain_return_marks_test
}  // namespace vm_test
