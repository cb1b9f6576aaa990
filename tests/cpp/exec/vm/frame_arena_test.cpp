// The frame arena: frames placed one after the other in one array, windows that follow the array
// when it grows, pushes on a frame below the top, frames leaving in any order, and a call whose
// callee grows the array under its caller.
#include "call_test_support.h"
#include "vm_test_support.h"

#include "exec/vm/frame.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vm_test {
namespace {

using morvel::vm::FrameArena;
using morvel::vm::FramePtr;
using morvel::vm::VM;

class FrameArenaTest : public CountedTest {};

CodeRef code_with_locals(uint64_t count) {
    Assembler a("f");
    a.extra_locals(count);
    return a.build();
}

// Each frame's words as (locals..., stack...), for comparing before and after a move.
std::vector<Value> words_of(const morvel::vm::Frame& frame) {
    std::vector<Value> words(frame.locals.begin(), frame.locals.end());
    words.insert(words.end(), frame.stack.begin(), frame.stack.end());
    return words;
}

TEST_F(FrameArenaTest, frames_follow_each_other_and_keep_their_words_when_the_array_grows) {
    VM vm;
    CodeRef code = code_with_locals(2);
    FramePtr low = morvel::vm::frame_from_pool(vm.frame_pool, code);
    low->locals[0] = big(1);
    low->stack.push(Value::small_int(5));
    FramePtr high = morvel::vm::frame_from_pool(vm.frame_pool, code);
    const FrameArena& arena = vm.frame_pool.arena;
    EXPECT_EQ(arena.top(), high.get());
    EXPECT_EQ(high->locals.data(), low->stack.end()) << "the frame above starts at the stack top below";
    EXPECT_EQ(low->stack.limit(), high->locals.data()) << "the stack below ends where the frame above starts";
    EXPECT_EQ(high->stack.limit(), arena.end()) << "the top frame's stack reaches the array's end";
    EXPECT_TRUE(high->locals[0].is_nil() && high->locals[1].is_nil());

    // Far past the first array: it moves, and both frames' windows move with it.
    const size_t capacity_before = arena.capacity();
    high->locals[1] = big(2);
    for (int64_t i = 0; i < 5000; ++i) high->stack.push(Value::small_int(i));
    EXPECT_GT(arena.capacity(), capacity_before);
    ASSERT_EQ(low->stack.size(), 1u);
    EXPECT_TRUE(is_big(low->locals[0], 1));
    EXPECT_TRUE(low->locals[1].is_nil());
    EXPECT_EQ(low->stack[0], Value::small_int(5));
    EXPECT_TRUE(is_big(high->locals[1], 2));
    ASSERT_EQ(high->stack.size(), 5000u);
    for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(high->stack[static_cast<size_t>(i)], Value::small_int(i));
    EXPECT_EQ(high->locals.data(), low->stack.end());
    EXPECT_EQ(low->stack.limit(), high->locals.data());
    EXPECT_EQ(high->stack.limit(), arena.end());

    morvel::vm::frame_release(vm.frame_pool, std::move(high), vm.structs());
    EXPECT_EQ(arena.top(), low.get());
    EXPECT_EQ(low->stack.limit(), arena.end()) << "the frame below is the top again";
    morvel::vm::frame_release(vm.frame_pool, std::move(low), vm.structs());
    EXPECT_EQ(arena.top(), nullptr);
}

TEST_F(FrameArenaTest, a_push_on_a_frame_below_the_top_moves_the_frames_above_it) {
    VM vm;
    CodeRef code = code_with_locals(1);
    FramePtr low = morvel::vm::frame_from_pool(vm.frame_pool, code);
    FramePtr middle = morvel::vm::frame_from_pool(vm.frame_pool, code);
    middle->locals[0] = big(7);
    middle->stack.push(Value::small_int(8));
    FramePtr top = morvel::vm::frame_from_pool(vm.frame_pool, code);
    top->locals[0] = big(9);
    top->stack.push(big(10));
    const std::vector<Value> middle_words = words_of(*middle);
    const std::vector<Value> top_words = words_of(*top);

    for (int64_t i = 0; i < 3000; ++i) low->stack.push(Value::small_int(i));
    ASSERT_EQ(low->stack.size(), 3000u);
    for (int64_t i = 0; i < 3000; ++i) ASSERT_EQ(low->stack[static_cast<size_t>(i)], Value::small_int(i));
    EXPECT_EQ(words_of(*middle), middle_words);
    EXPECT_EQ(words_of(*top), top_words);
    EXPECT_LE(low->stack.end(), low->stack.limit());
    EXPECT_EQ(low->stack.limit(), middle->locals.data());
    EXPECT_EQ(middle->stack.limit(), top->locals.data());
    EXPECT_EQ(top->stack.limit(), vm.frame_pool.arena.end());

    morvel::vm::frame_release(vm.frame_pool, std::move(top), vm.structs());
    morvel::vm::frame_release(vm.frame_pool, std::move(middle), vm.structs());
    morvel::vm::frame_release(vm.frame_pool, std::move(low), vm.structs());
}

TEST_F(FrameArenaTest, frames_leave_in_any_order_and_the_next_one_goes_on_top) {
    VM vm;
    CodeRef code = code_with_locals(1);
    FramePtr a = morvel::vm::frame_from_pool(vm.frame_pool, code);
    FramePtr b = morvel::vm::frame_from_pool(vm.frame_pool, code);
    b->locals[0] = big(2);
    FramePtr c = morvel::vm::frame_from_pool(vm.frame_pool, code);
    c->locals[0] = big(3);
    const FrameArena& arena = vm.frame_pool.arena;

    morvel::vm::frame_release(vm.frame_pool, std::move(b), vm.structs());
    EXPECT_EQ(a->stack.limit(), c->locals.data()) << "the gap becomes room of the frame below";
    EXPECT_EQ(c->below, a.get());
    EXPECT_EQ(a->above, c.get());
    EXPECT_TRUE(is_big(c->locals[0], 3));

    FramePtr d = morvel::vm::frame_from_pool(vm.frame_pool, code);
    EXPECT_EQ(d->locals.data(), c->stack.end());
    EXPECT_TRUE(d->locals[0].is_nil()) << "a reused frame starts with nil locals";
    morvel::vm::frame_release(vm.frame_pool, std::move(c), vm.structs());
    EXPECT_EQ(arena.top(), d.get());
    EXPECT_EQ(d->below, a.get());
    morvel::vm::frame_release(vm.frame_pool, std::move(d), vm.structs());
    EXPECT_EQ(arena.top(), a.get());
    EXPECT_EQ(a->stack.limit(), arena.end());
    morvel::vm::frame_release(vm.frame_pool, std::move(a), vm.structs());
}

// A pooled frame placed on top the general way and the plain call's way (above a top frame
// named by the caller) gets the same windows, links and nil locals.
TEST_F(FrameArenaTest, a_pooled_frame_placed_above_the_top_links_as_on_top) {
    for (bool above : {false, true}) {
        SCOPED_TRACE(above ? "above the named top" : "on top");
        VM vm;
        CodeRef code = code_with_locals(1);
        FramePtr caller = morvel::vm::frame_from_pool(vm.frame_pool, code);
        caller->stack.push(Value::small_int(7));
        caller->stack.push(Value::small_int(8));
        FrameArena& arena = vm.frame_pool.arena;
        // The callee's first two locals are the caller's two words, the third and fourth nil.
        Value* at = caller->stack.end() - 2;
        at = arena.reserve_from(at, 4 + 8);
        caller->stack.top_ref() = at;
        at[2] = Value::small_int(99);  // stale words where the nil locals go
        at[3] = Value::small_int(99);
        // Placed above the top only as the plain entries take it, with the pool's arena mark.
        morvel::vm::Frame* callee =
            above ? morvel::vm::frame_take_above(vm.frame_pool, *caller) : new morvel::vm::Frame();
        if (above) arena.place_pooled_above(*caller, *callee, at, 4, 2);
        else arena.place_pooled(*callee, at, 4, 2);
        EXPECT_EQ(arena.top(), callee);
        EXPECT_EQ(callee->below, caller.get());
        EXPECT_EQ(callee->above, nullptr);
        EXPECT_EQ(caller->above, callee);
        EXPECT_EQ(callee->arena, &arena);
        EXPECT_EQ(caller->stack.limit(), at) << "the caller's room ends where the callee starts";
        EXPECT_EQ(caller->stack.size(), 0u);
        EXPECT_EQ(callee->locals.data(), at);
        EXPECT_EQ(callee->locals.size(), 4u);
        EXPECT_EQ(callee->stack.base(), at + 4);
        EXPECT_EQ(callee->stack.size(), 0u);
        EXPECT_EQ(callee->stack.limit(), arena.end());
        EXPECT_EQ(callee->locals[0], Value::small_int(7));
        EXPECT_EQ(callee->locals[1], Value::small_int(8));
        EXPECT_TRUE(callee->locals[2].is_nil());
        EXPECT_TRUE(callee->locals[3].is_nil());
        morvel::vm::frame_release(vm.frame_pool, FramePtr(callee), vm.structs());
        EXPECT_EQ(arena.top(), caller.get());
        EXPECT_EQ(caller->stack.limit(), arena.end());
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
    }
}

// A plain entry's caller waits with the array's end as its stack limit, which neither the call
// nor the return writes: growth under the callee moves that limit to the new end, a push on the
// waiting caller (no road makes one, the arena must still keep the words apart) measures its
// room to the callee and moves it up, and once the return makes it the top again its room
// reaches the array's end, however it waited.
TEST_F(FrameArenaTest, a_plain_callers_stack_keeps_the_arrays_end_as_its_limit_while_it_waits) {
    enum class Meanwhile { nothing, growth, push_below, push_below_then_growth };
    for (Meanwhile meanwhile :
         {Meanwhile::nothing, Meanwhile::growth, Meanwhile::push_below, Meanwhile::push_below_then_growth}) {
        SCOPED_TRACE("case " + std::to_string(static_cast<int>(meanwhile)));
        VM vm;
        FrameArena& arena = vm.frame_pool.arena;
        CodeRef code = code_with_locals(1);
        FramePtr caller = morvel::vm::frame_from_pool(vm.frame_pool, code);
        caller->locals[0] = big(1);
        caller->stack.push(big(2));
        caller->stack.push(Value::small_int(3));  // the callee's argument
        Value* at = arena.reserve_from(caller->stack.end() - 1, 2 + 4);
        caller->stack.top_ref() = at;
        morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, *caller);
        arena.place_callee_above(*callee, at, 2, 1);
        callee->function = Value::nil();
        callee->code.borrow_unowned(code.get());
        callee->closure.borrow_unowned(nullptr);
        callee->locals[1] = big(4);
        callee->stack.push(big(5));
        EXPECT_EQ(arena.top(), callee);
        EXPECT_EQ(caller->stack.limit(), arena.end()) << "the call leaves the caller's limit";
        EXPECT_EQ(callee->stack.limit(), arena.end());
        const std::vector<Value> caller_words = words_of(*caller);
        const std::vector<Value> callee_words = words_of(*callee);

        if (meanwhile == Meanwhile::push_below || meanwhile == Meanwhile::push_below_then_growth) {
            const Value* callee_start = callee->locals.data();
            caller->stack.grow(3);  // what a push on a full stack asks for
            EXPECT_EQ(callee->locals.data(), callee_start + 3) << "the callee moved up, its words kept";
            EXPECT_EQ(caller->stack.limit(), callee->locals.data());
            EXPECT_EQ(words_of(*callee), callee_words);
            EXPECT_TRUE(callee->marks.needs_full_return) << "its return must write the caller's limit back";
        }
        if (meanwhile == Meanwhile::growth || meanwhile == Meanwhile::push_below_then_growth) {
            const size_t capacity_before = arena.capacity();
            for (int64_t i = 0; i < 5000; ++i) callee->stack.push(Value::small_int(i));
            EXPECT_GT(arena.capacity(), capacity_before);
            if (meanwhile == Meanwhile::growth) {
                EXPECT_EQ(caller->stack.limit(), arena.end()) << "growth moves a waiting limit to the new end";
            } else {
                EXPECT_EQ(caller->stack.limit(), callee->locals.data());
            }
            EXPECT_EQ(callee->stack.limit(), arena.end());
            callee->stack.truncate(1);
            EXPECT_EQ(words_of(*callee), callee_words);
        }
        EXPECT_EQ(words_of(*caller), caller_words);
        EXPECT_EQ(callee->locals.data(), caller->stack.end() + (caller->stack.limit() == arena.end() ? 0 : 3));

        // The plain return: the callee parked, the caller the top again without its limit written.
        morvel::vm::frame_park_pending(
            vm.frame_pool, callee, *caller, vm.structs(), []() -> morvel::values::FunctionCounts* { return nullptr; },
            callee->stack.end(), true);
        EXPECT_EQ(arena.top(), caller.get());
        EXPECT_EQ(words_of(*caller), caller_words);
        // Its pushes run to the array's end and past it, the words kept.
        const size_t pushes = static_cast<size_t>(arena.end() - caller->stack.end()) + 10;
        for (size_t i = 0; i < pushes; ++i) caller->stack.push(Value::small_int(static_cast<int64_t>(i)));
        EXPECT_EQ(caller->stack.limit(), arena.end());
        ASSERT_EQ(caller->stack.size(), 1 + pushes);
        EXPECT_TRUE(is_big(caller->stack[0], 2));
        for (size_t i = 0; i < pushes; ++i) {
            ASSERT_EQ(caller->stack[1 + i], Value::small_int(static_cast<int64_t>(i)));
        }
        caller->stack.truncate(1);
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
    }
}

// The plain entries' placement leaves the callee's stack top to the loop, which starts it from
// its registers, and its limit, a parked frame's: a frame parked after a deep stack is placed
// again lower down, the array grows while it is parked and before its top is written (as a call group's room may grow it at the callee's first
// instruction), and every frame keeps its words, the callee its base, locals and limit; once
// the top is written (SAVE), its pushes and its return give back exactly its words.
TEST_F(FrameArenaTest, a_plain_callee_placed_again_keeps_its_windows_whatever_its_stale_top) {
    for (bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "the array grows while the frame is parked and before its top is written" : "no growth");
        VM vm;
        FrameArena& arena = vm.frame_pool.arena;
        CodeRef code = code_with_locals(1);
        CodeRef callee_code = code_with_locals(3);
        FramePtr caller = morvel::vm::frame_from_pool(vm.frame_pool, code);
        caller->locals[0] = big(1);
        for (int64_t i = 0; i < 40; ++i) caller->stack.push(Value::small_int(i));
        // The first use: placed high, a deep stack of counted words, then parked.
        Value* at = arena.reserve_from(caller->stack.end(), 3 + 64);
        caller->stack.top_ref() = at;
        morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, *caller);
        arena.place_plain_callee(*callee, at, 3, 0);
        callee->stack.top_ref() = callee->stack.base();
        for (int64_t i = 0; i < 50; ++i) callee->stack.push(big(100 + i));
        morvel::vm::frame_park_pending(
            vm.frame_pool, callee, *caller, vm.structs(), []() -> morvel::values::FunctionCounts* { return nullptr; },
            callee->stack.end(), true);
        if (grows) {
            // While it is parked: its limit follows the array's end.
            const size_t capacity_before = arena.capacity();
            (void)arena.reserve_from(caller->stack.end(), capacity_before + 10);
            EXPECT_GT(arena.capacity(), capacity_before);
            EXPECT_EQ(callee->stack.limit(), arena.end());
        }
        // The second: the caller's stack shallower, one argument given.
        caller->stack.truncate(5);
        caller->stack.push(big(7));
        at = arena.reserve_from(caller->stack.end() - 1, 3 + 8);
        caller->stack.top_ref() = at;
        const std::vector<Value> caller_words = words_of(*caller);
        ASSERT_EQ(morvel::vm::frame_take_above(vm.frame_pool, *caller), callee) << "the parked frame again";
        arena.place_plain_callee(*callee, at, 3, 1);
        callee->code.borrow_unowned(callee_code.get());
        EXPECT_EQ(arena.top(), callee);
        EXPECT_EQ(callee->locals.data(), at);
        EXPECT_EQ(callee->locals.size(), 3u);
        EXPECT_EQ(callee->stack.base(), at + 3);
        EXPECT_EQ(callee->stack.limit(), arena.end());
        EXPECT_TRUE(is_big(callee->locals[0], 7));
        EXPECT_TRUE(callee->locals[1].is_unbound() && callee->locals[2].is_unbound());
        if (grows) {
            const size_t capacity_before = arena.capacity();
            const size_t offset = arena.offset_of(callee->stack.base());
            Value* moved = arena.reserve_from(callee->stack.base(), capacity_before + 10);
            EXPECT_GT(arena.capacity(), capacity_before);
            EXPECT_EQ(arena.offset_of(moved), offset);
            EXPECT_EQ(callee->stack.base(), moved);
            EXPECT_EQ(callee->stack.limit(), arena.end());
            EXPECT_EQ(callee->locals.data() + 3, moved);
            EXPECT_TRUE(is_big(callee->locals[0], 7));
            EXPECT_TRUE(callee->locals[1].is_unbound());
        }
        EXPECT_EQ(words_of(*caller), caller_words);
        EXPECT_EQ(caller->stack.end(), callee->locals.data());
        // Written back as SAVE writes it, the stack holds what the callee pushes and no more.
        callee->stack.top_ref() = callee->stack.base();
        callee->stack.push(big(8));
        callee->stack.push(Value::small_int(9));
        ASSERT_EQ(callee->stack.size(), 2u);
        EXPECT_TRUE(is_big(callee->stack[0], 8));
        morvel::vm::frame_park_pending(
            vm.frame_pool, callee, *caller, vm.structs(), []() -> morvel::values::FunctionCounts* { return nullptr; },
            callee->stack.end(), true);
        EXPECT_EQ(arena.top(), caller.get());
        EXPECT_EQ(words_of(*caller), caller_words);
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
    }
}

// A frame taken out from under a plain callee leaves the frame below with a limit at the
// callee's start: the callee is marked for the full return, which writes that limit back to the
// array's end as it makes the frame below the top again (the plain return's park leaves it).
TEST_F(FrameArenaTest, a_removal_under_a_plain_callee_sends_its_return_the_full_way) {
    VM vm;
    FrameArena& arena = vm.frame_pool.arena;
    CodeRef code = code_with_locals(1);
    FramePtr low = morvel::vm::frame_from_pool(vm.frame_pool, code);
    FramePtr middle = morvel::vm::frame_from_pool(vm.frame_pool, code);
    Value* at = arena.reserve_from(middle->stack.end(), 1 + 4);
    morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, *middle);
    arena.place_plain_callee(*callee, at, 1, 0);
    callee->stack.top_ref() = callee->stack.base();
    vm.call_stack.add_pending(*callee);
    EXPECT_EQ(callee->marks.return_word(), morvel::vm::kPlainReturnMarks);
    middle.reset();  // removed out of order
    EXPECT_EQ(callee->below, low.get());
    EXPECT_EQ(low->stack.limit(), callee->locals.data());
    EXPECT_TRUE(callee->marks.needs_full_return);
    EXPECT_NE(callee->marks.return_word(), morvel::vm::kPlainReturnMarks) << "not the plain return";
    morvel::vm::frame_recycle(vm.frame_pool, callee, vm.structs());
    EXPECT_EQ(arena.top(), low.get());
    EXPECT_EQ(low->stack.limit(), arena.end());
    morvel::vm::frame_release(vm.frame_pool, std::move(low), vm.structs());
}

// wide(x, y) => { [x, x, ... 3000 times] } called with a word under the call: a callee whose
// stack outgrows the array moves its caller's words along without losing any count.
TEST_F(FrameArenaTest, a_callee_that_outgrows_the_array_keeps_its_callers_words) {
    VM vm;
    TestHost host;
    constexpr uint32_t kPushes = 3000;
    Assembler callee("wide");
    callee.local("x");
    callee.local("y");
    callee.params(2);
    for (uint32_t i = 0; i < kPushes; ++i) callee.load_local("x");
    callee.op(OpCode::BuildList, kPushes);
    callee.op(OpCode::Return);
    CodeRef callee_code = callee.build();

    Assembler summing;
    summing.load_const(big(40));  // kept under the call on the caller's stack
    make_function(summing, callee_code, "wide");
    summing.load_const(big(41));
    summing.load_const(big(42));
    summing.op(OpCode::Call, 2);
    summing.op(OpCode::BuildTuple, 2);
    summing.op(OpCode::Return);
    auto pair = run(vm, host, summing.build());
    ASSERT_TRUE(pair.ok()) << morvel::vm::vm_error_display(pair.error());
    const std::string text = text_of(*pair);
    const std::string big41 = std::to_string((int64_t{1} << 50) + 41);
    EXPECT_EQ(text.substr(0, text.find(',')), "(" + std::to_string((int64_t{1} << 50) + 40));
    EXPECT_NE(text.find("[" + big41 + ", " + big41), std::string::npos);
    size_t items = 0;
    for (size_t at = text.find(big41); at != std::string::npos; at = text.find(big41, at + 1)) ++items;
    EXPECT_EQ(items, kPushes);
    release(vm, *pair);
}

// A plain return leaves its frame parked above the frame below it: the next plain call from there
// takes the same frame, a frame placed on top or removed from the top keeps the parked frames
// right above the new top, growth leaves them alone, and when the arena empties they go to the
// pool within its limit.
TEST_F(FrameArenaTest, parked_frames_stay_above_the_top_and_go_to_the_pool_when_the_arena_empties) {
    for (uint64_t limit : {0u, 1u, 64u}) {
        SCOPED_TRACE("pool limit " + std::to_string(limit));
        VM vm;
        vm.frame_pool.limit = limit;
        FrameArena& arena = vm.frame_pool.arena;
        CodeRef code = code_with_locals(2);
        FramePtr caller = morvel::vm::frame_from_pool(vm.frame_pool, code);
        const size_t pooled = vm.frame_pool.frames.size();

        // Called, parked, called again: the same frame, and the pool not asked.
        auto start = [&](morvel::vm::Frame& below, size_t locals) {
            morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, below);
            Value* at = arena.reserve_from(below.stack.end(), locals + 4);
            arena.place_pooled_above(below, *callee, at, locals, 0);
            callee->function = Value::nil();
            callee->locals[0] = big(static_cast<int64_t>(locals));  // a count the return gives back
            return callee;
        };
        auto park = [&](morvel::vm::Frame* callee) {
            morvel::vm::frame_park_plain(vm.frame_pool, callee, vm.structs(), nullptr, callee->stack.end());
        };
        morvel::vm::Frame* callee = start(*caller, 1);
        park(callee);
        EXPECT_EQ(arena.top(), caller.get());
        EXPECT_EQ(caller->stack.limit(), arena.end()) << "the caller is the top again";
        EXPECT_EQ(caller->above, callee);
        EXPECT_EQ(callee->below, caller.get());
        EXPECT_EQ(arena.parked_count(), 1u);
        EXPECT_EQ(vm.frame_pool.frames.size(), pooled);
        EXPECT_EQ(start(*caller, 3), callee) << "the parked frame is taken again";
        EXPECT_EQ(callee->locals.size(), 3u);
        EXPECT_EQ(callee->locals.data(), caller->stack.end());
        EXPECT_EQ(callee->locals[1], Value::unbound());
        EXPECT_EQ(callee->locals[2], Value::unbound());
        park(callee);

        // A frame placed on top by a general road takes the parked frame too, its last run
        // forgotten: the chain above the top does not grow by a frame a call.
        callee->ip = 7;
        callee->marks.caller_waits = true;
        FramePtr general = morvel::vm::frame_from_pool(vm.frame_pool, code);
        EXPECT_EQ(general.get(), callee) << "the parked frame is taken by the general road";
        EXPECT_EQ(general->below, caller.get());
        EXPECT_EQ(general->above, nullptr);
        EXPECT_EQ(arena.parked_count(), 0u);
        EXPECT_EQ(vm.frame_pool.frames.size(), pooled);
        EXPECT_EQ(general->ip, 0u);
        EXPECT_EQ(general->code.get(), code.get());
        EXPECT_EQ(general->marks.word(), morvel::vm::FrameMarks{}.word());
        EXPECT_EQ(general->locals.size(), 2u);
        EXPECT_EQ(general->locals.data(), caller->stack.end());
        EXPECT_EQ(general->locals[0], Value::unbound()) << "the parked frame's old local is not read";
        EXPECT_EQ(general->locals[1], Value::unbound());
        EXPECT_EQ(general->stack.size(), 0u);
        // Parked above the general frame, a frame is placed afresh when taken after the array
        // grew under the placed frames.
        morvel::vm::Frame* above = start(*general, 1);
        park(above);
        EXPECT_EQ(general->above, above);
        const size_t capacity = arena.capacity();
        for (int64_t i = 0; i < 5000; ++i) general->stack.push(Value::small_int(i));
        EXPECT_GT(arena.capacity(), capacity);
        EXPECT_EQ(start(*general, 2), above);
        EXPECT_EQ(above->locals.data(), general->stack.end());
        EXPECT_EQ(above->stack.limit(), arena.end());
        park(above);
        EXPECT_EQ(general->stack.limit(), arena.end());
        general->stack.truncate(general->stack.size() - 5000);

        // The general frame leaves the top: the frame parked above it is right above the caller.
        morvel::vm::frame_release(vm.frame_pool, std::move(general), vm.structs());
        EXPECT_EQ(arena.top(), caller.get());
        EXPECT_EQ(caller->above, above);
        EXPECT_EQ(above->below, caller.get());
        EXPECT_EQ(arena.parked_count(), 1u);

        // The last placed frame leaves: the parked frame is pooled first, then the caller, each
        // while the pool has room (the general frame took the first place); the others are
        // freed, as the leak check sees.
        morvel::vm::Frame* const caller_frame = caller.get();
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
        EXPECT_EQ(arena.top(), nullptr);
        EXPECT_EQ(arena.parked_count(), 0u);
        std::vector<morvel::vm::Frame*> idle;
        while (!vm.frame_pool.frames.empty()) idle.push_back(vm.frame_pool.frames.pop());
        ASSERT_EQ(idle.size(), std::min<uint64_t>(limit, 3));
        if (limit >= 3) {
            EXPECT_EQ(idle[0], caller_frame) << "the caller went back last";
            EXPECT_EQ(idle[1], above);
            EXPECT_EQ(idle[2], callee) << "the general frame went back first";
        }
        if (limit == 1) {
            EXPECT_EQ(idle[0], callee);
        }
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) vm.frame_pool.frames.push(*it);
    }
}

// The periodic trim keeps the first parked frames above the top and hands the rest of a deep
// recursion's chain to the pool within its limit (the others freed, as the leak check sees); the
// frames kept are the ones the next calls take, in order.
TEST_F(FrameArenaTest, trimming_keeps_the_first_parked_frames_and_pools_the_rest) {
    struct Case {
        size_t depth;
        size_t keep;
        uint64_t limit;
    };
    for (const Case& c : {Case{0, 4, 64}, Case{3, 4, 64}, Case{4, 4, 64}, Case{40, 4, 64}, Case{40, 0, 64},
                          Case{40, 4, 2}, Case{200, 64, 64}}) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", keep " + std::to_string(c.keep) + ", limit " +
                     std::to_string(c.limit));
        VM vm;
        vm.frame_pool.limit = c.limit;
        FrameArena& arena = vm.frame_pool.arena;
        FramePtr caller = morvel::vm::frame_from_pool(vm.frame_pool, code_with_locals(1));
        // A recursion `depth` deep, then every frame returned: all parked above the caller.
        std::vector<morvel::vm::Frame*> chain;
        morvel::vm::Frame* below = caller.get();
        for (size_t i = 0; i < c.depth; ++i) {
            morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, *below);
            Value* at = arena.reserve_from(below->stack.end(), 5);
            arena.place_pooled_above(*below, *callee, at, 1, 0);
            callee->function = Value::nil();
            chain.push_back(callee);
            below = callee;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            morvel::vm::frame_park_plain(vm.frame_pool, *it, vm.structs(), nullptr, (*it)->stack.end());
        }
        ASSERT_EQ(arena.parked_count(), c.depth);
        const size_t idle_before = vm.frame_pool.frames.size();

        arena.trim_parked(c.keep);
        const size_t kept = std::min(c.depth, c.keep);
        EXPECT_EQ(arena.parked_count(), kept);
        EXPECT_EQ(arena.top(), caller.get());
        const size_t trimmed = c.depth - kept;
        EXPECT_EQ(vm.frame_pool.frames.size(),
                  std::min<size_t>(idle_before + trimmed, std::max<size_t>(idle_before, c.limit)));
        // The kept frames are the first of the chain, taken again in order.
        morvel::vm::Frame* at_top = caller.get();
        for (size_t i = 0; i < kept; ++i) {
            EXPECT_EQ(morvel::vm::FrameArena::parked_above(*at_top), chain[i]);
            at_top = chain[i];
        }
        if (kept > 0) {
            EXPECT_EQ(chain[kept - 1]->above, nullptr) << "the chain ends at the last kept frame";
        }
        arena.trim_parked(c.keep);
        EXPECT_EQ(arena.parked_count(), kept) << "a second trim changes nothing";
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
        EXPECT_EQ(arena.parked_count(), 0u);
    }
}

// The plain return of a frame with nothing placed below it (a general call's callee at the
// arena's start whose caller keeps arrays of its own): the frame and the chain parked above it go
// to the pool in their order, within its limit, the rest freed (the leak check sees them), and
// the frame's counted local and owned code are given back.
TEST_F(FrameArenaTest, a_parked_frame_with_none_below_takes_its_chain_to_the_pool) {
    for (uint64_t limit : {0u, 1u, 2u, 3u, 64u}) {
        SCOPED_TRACE("pool limit " + std::to_string(limit));
        VM vm;
        vm.frame_pool.limit = limit;
        FrameArena& arena = vm.frame_pool.arena;
        morvel::vm::Frame* bottom = morvel::vm::frame_from_pool(vm.frame_pool, code_with_locals(1)).release();
        ASSERT_EQ(bottom->below, nullptr);
        std::vector<morvel::vm::Frame*> chain{bottom};
        for (size_t locals : {1u, 3u}) {
            morvel::vm::Frame* below = chain.back();
            morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, *below);
            Value* at = arena.reserve_from(below->stack.end(), locals + 4);
            arena.place_pooled_above(*below, *callee, at, locals, 0);
            callee->function = Value::nil();
            callee->locals[0] = big(static_cast<int64_t>(locals));
            chain.push_back(callee);
        }
        for (size_t i = chain.size() - 1; i > 0; --i) {
            morvel::vm::frame_park_plain(vm.frame_pool, chain[i], vm.structs(), nullptr, chain[i]->stack.end());
        }
        ASSERT_EQ(arena.parked_count(), 2u);
        ASSERT_TRUE(vm.frame_pool.frames.empty());
        bottom->locals[0] = big(9);
        morvel::vm::frame_park_plain(vm.frame_pool, bottom, vm.structs(), nullptr, bottom->stack.end());
        EXPECT_EQ(arena.top(), nullptr);
        EXPECT_EQ(arena.parked_count(), 0u);
        // Pooled from the bottom up, so the pool answers the top of the chain first.
        std::vector<morvel::vm::Frame*> idle;
        while (!vm.frame_pool.frames.empty()) idle.push_back(vm.frame_pool.frames.pop());
        const size_t kept = std::min<uint64_t>(limit, chain.size());
        ASSERT_EQ(idle.size(), kept);
        for (size_t i = 0; i < kept; ++i) EXPECT_EQ(idle[i], chain[kept - 1 - i]) << "pooled frame " << i;
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) vm.frame_pool.frames.push(*it);
    }
}

// The plain return gives back the counted words of the frame's locals and of what its stack still
// holds, wherever the first counted one lies (the loop tests each word and releases from the
// first counted one on): none, the first, the last local, only stack words, every other word.
TEST_F(FrameArenaTest, a_parked_frame_gives_back_every_counted_word_wherever_it_lies) {
    struct Layout {
        const char* what;
        size_t locals;
        size_t stack;
        std::vector<size_t> counted;  // word indices, locals first
    };
    const Layout layouts[] = {
        {"no word at all", 0, 0, {}},
        {"no counted word", 3, 2, {}},
        {"the first local", 3, 0, {0}},
        {"the last local", 4, 0, {3}},
        {"a stack word left at the return", 2, 3, {4}},
        {"every other word", 3, 3, {1, 3, 5}},
        {"every word", 2, 2, {0, 1, 2, 3}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        VM vm;
        FrameArena& arena = vm.frame_pool.arena;
        FramePtr caller = morvel::vm::frame_from_pool(vm.frame_pool, code_with_locals(1));
        const size_t bigs_before = LiveCounts::now().bigints;
        for (int round = 0; round < 2; ++round) {  // a pooled frame, then the same one parked
            morvel::vm::Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, *caller);
            Value* at = arena.reserve_from(caller->stack.end(), layout.locals + layout.stack + 1);
            arena.place_pooled_above(*caller, *callee, at, layout.locals, 0);
            callee->function = Value::nil();
            for (size_t i = 0; i < layout.locals + layout.stack; ++i) {
                const bool counted =
                    std::find(layout.counted.begin(), layout.counted.end(), i) != layout.counted.end();
                const Value word = counted ? big(static_cast<int64_t>(i)) : Value::small_int(static_cast<int64_t>(i));
                if (i < layout.locals) callee->locals[i] = word;
                else callee->stack.push(word);
            }
            EXPECT_EQ(LiveCounts::now().bigints, bigs_before + layout.counted.size());
            morvel::vm::frame_park_plain(vm.frame_pool, callee, vm.structs(), nullptr, callee->stack.end());
            EXPECT_EQ(LiveCounts::now().bigints, bigs_before) << "round " << round;
            EXPECT_EQ(arena.parked_count(), 1u);
        }
        morvel::vm::frame_release(vm.frame_pool, std::move(caller), vm.structs());
    }
}

}  // namespace
}  // namespace vm_test
