// The frame stack's two parts: callers a plain call left waiting right below their callees in
// the VM's frame arena, and frames the array owns. Every sequence of calls and returns is checked
// against a plain array of the same frames: the depth, which frame each return gets back, the
// order a reader of the frames sees after the waiting callers are settled, the records a settle
// writes, and that the depth tests leave the waiting callers where they are.
#include "vm_test_support.h"

#include "exec/vm/call_records.h"
#include "exec/vm/frame.h"
#include "exec/vm/frame_stack.h"
#include "exec/vm/vm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace frame_stack_test {
namespace {

using morvel::vm::Frame;
using morvel::vm::FramePtr;
using morvel::vm::VM;
using vm_test::Assembler;
using vm_test::CodeRef;

// Steps: 'w' a plain call (the callee placed right above the running frame with the pending
// mark, the caller waiting), 'o' a general call (the caller pushed owned, the callee placed on
// top), 'p' the plain return (pop_waiting for a pending record, else pop_newest), 'g' the
// general return (back, then pop_back), 'r' a reader of the newest frame (back), 's' a swap out
// to an empty array and back in.
struct Sequence {
    const char* steps;
};

class FrameStackTest : public ::testing::TestWithParam<Sequence> {};

CodeRef code_named(const std::string& name) {
    Assembler a(name);
    a.extra_locals(1);
    return a.build();
}

// A plain call from `caller`, the arena's top, as the plain entries make it: the callee of `code`
// placed right above it with the pending mark, the caller waiting.
Frame* start_plain_callee(VM& vm, Frame& caller, const CodeRef& code) {
    morvel::vm::FrameArena& arena = vm.frame_pool.arena;
    caller.resume = nullptr;  // a reused frame's is stale; the records read it
    Frame* callee = morvel::vm::frame_take_above(vm.frame_pool, caller);
    arena.place_plain_callee(*callee, arena.reserve_from(caller.stack.end(), code->frame_words()), code->nlocals(), 0);
    // What the loop's first SAVE writes back.
    callee->stack.top_ref() = callee->stack.base();
    callee->function = morvel::values::Value::nil();
    callee->code.borrow_unowned(code.get());
    callee->closure.borrow_unowned(nullptr);
    vm.call_stack.add_pending(*callee);
    vm.frames.push_waiting();
    return callee;
}

TEST_P(FrameStackTest, every_sequence_agrees_with_one_array_of_the_same_frames) {
    const std::string steps = GetParam().steps;
    VM vm;
    CodeRef base_code = code_named("base");
    CodeRef callee_code = code_named("callee");
    morvel::vm::FrameArena& arena = vm.frame_pool.arena;
    FramePtr running = morvel::vm::frame_from_pool(vm.frame_pool, base_code);
    std::vector<Frame*> model;  // the callers, oldest first
    size_t waiting = 0;         // the model's count of callers not yet settled
    size_t calls = 0;           // calls whose records are the model's, pending or written
    auto park = [&](Frame* finished) {
        morvel::vm::frame_park_plain(vm.frame_pool, finished, vm.structs(), nullptr, finished->stack.end());
    };
    for (size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE("step " + std::to_string(at) + " '" + std::string(1, steps[at]) + "'");
        switch (steps[at]) {
            case 'w': {
                ASSERT_EQ(arena.top(), running.get());
                Frame* caller = running.release();
                running.reset(start_plain_callee(vm, *caller, callee_code));
                model.push_back(caller);
                ++waiting;
                ++calls;
                break;
            }
            case 'o': {
                // Placed first, as the general call does: the settle meets a frame without the
                // mark on top.
                FramePtr callee = morvel::vm::frame_from_pool(vm.frame_pool, callee_code);
                model.push_back(running.get());
                vm.frames.push_back(std::move(running));
                running = std::move(callee);
                vm.call_stack.push_back(morvel::vm::CallStackEntry{morvel::vm::CodeName(callee_code.get()), 0});
                ++calls;
                waiting = 0;
                break;
            }
            case 'p': {
                Frame* finished = running.release();
                Frame* caller;
                if (finished->marks.record_pending) {
                    caller = vm.frames.pop_waiting(*finished);
                    --waiting;
                } else {
                    ASSERT_TRUE(vm.call_stack.drop_newest_written_of(vm.frames, finished->code.get()));
                    caller = vm.frames.pop_newest();
                }
                ASSERT_EQ(caller, model.back());
                model.pop_back();
                --calls;
                park(finished);
                EXPECT_EQ(arena.top(), caller);
                running.reset(caller);
                break;
            }
            case 'g': {
                ASSERT_EQ(vm.frames.back().get(), model.back());
                FramePtr caller = std::move(vm.frames.back());
                vm.frames.pop_back();
                model.pop_back();
                vm.call_stack.pop_back();
                --calls;
                morvel::vm::frame_release(vm.frame_pool, std::move(running), vm.structs());
                running = std::move(caller);
                waiting = 0;
                break;
            }
            case 'r':
                ASSERT_EQ(vm.frames.back().get(), model.back());
                waiting = 0;
                break;
            case 's': {
                std::vector<FramePtr> other;
                vm.frames.swap(other);
                EXPECT_TRUE(vm.frames.empty());
                ASSERT_EQ(other.size(), model.size());
                for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(other[i].get(), model[i]);
                vm.frames.swap(other);
                EXPECT_TRUE(other.empty());
                waiting = 0;
                break;
            }
            case 'G': {
                // The array grows under every frame, the parked ones above the top too.
                const size_t capacity_before = arena.capacity();
                (void)arena.reserve_from(arena.free_start(), capacity_before + 10);
                EXPECT_GT(arena.capacity(), capacity_before);
                break;
            }
            default:
                FAIL() << "unknown step";
        }
        // The top's stack and every parked frame's reach the array's end, which the plain
        // entries' placement leaves unwritten.
        EXPECT_EQ(arena.top()->stack.limit(), arena.end());
        for (const Frame* parked = arena.top()->above; parked != nullptr; parked = parked->above) {
            EXPECT_EQ(parked->stack.limit(), arena.end()) << "a parked frame's limit";
        }
        // The depth tests count both parts and settle nothing.
        EXPECT_EQ(vm.frames.size(), model.size());
        EXPECT_EQ(vm.frames.empty(), model.empty());
        EXPECT_EQ(vm.frames.waiting_count(), waiting);
        EXPECT_EQ(vm.call_stack.pending(), waiting);
    }
    // A reader of every frame sees them oldest first, none left waiting, and the records one per
    // call, each naming its callee.
    std::vector<Frame*> seen;
    for (FramePtr& frame : vm.frames) seen.push_back(frame.get());
    EXPECT_EQ(seen, model);
    EXPECT_EQ(vm.frames.waiting_count(), 0u);
    EXPECT_EQ(vm.call_stack.pending(), 0u);
    ASSERT_EQ(vm.call_stack.size(), calls);
    for (const morvel::vm::CallStackEntry& record : vm.call_stack) EXPECT_EQ(record.name.code(), callee_code.get());
    for (Frame* frame : model) EXPECT_FALSE(frame->marks.record_pending) << "a settled caller's callee keeps no mark";
    // Given back newest first, as the general returns would.
    morvel::vm::frame_release(vm.frame_pool, std::move(running), vm.structs());
    while (!vm.frames.empty()) {
        FramePtr frame = std::move(vm.frames.back());
        vm.frames.pop_back();
        morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
    }
    vm.call_stack.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FrameStackTest,
    ::testing::Values(Sequence{""}, Sequence{"w"}, Sequence{"wp"}, Sequence{"wwwppp"}, Sequence{"o"},
                      Sequence{"owwp"}, Sequence{"owwpp"}, Sequence{"owwppg"},
                      // Settled by a reader, then popped by the plain return from the array.
                      Sequence{"owwrpp"}, Sequence{"wwwrwwppppp"},
                      // A general push on top of waiting callers settles them below itself.
                      Sequence{"wwowwgpp"}, Sequence{"wwowwpgpp"},
                      // A nested run's swap takes and gives back the whole stack.
                      Sequence{"owwswpppp"}, Sequence{"wswsw"},
                      // Deep runs of waiting callers, interleaved.
                      Sequence{"wwwwwwwwwwwwwwwwpppppppprpppppppp"}, Sequence{"owowowowpgpgpgpg"},
                      // Growth with frames placed and parked, then the parked ones taken again.
                      Sequence{"wwwpppGwwwppp"}, Sequence{"wwwGpppwwwppp"}, Sequence{"owwpGwpp"}));

// A settle while a plain return is under way (its caller taken back, the finished frame still
// the arena's top with its mark, as a finalizer run by the release of its words finds it): the
// finished frame waits for nothing, so its caller is not settled and no record is written for it.
TEST(FrameStackReturnTest, a_settle_during_a_plain_return_leaves_the_returning_frame_out) {
    for (size_t depth : {1u, 2u, 5u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        VM vm;
        CodeRef code = code_named("level");
        morvel::vm::FrameArena& arena = vm.frame_pool.arena;
        std::vector<Frame*> frames{morvel::vm::frame_from_pool(vm.frame_pool, code).release()};
        for (size_t level = 0; level < depth; ++level) frames.push_back(start_plain_callee(vm, *frames.back(), code));
        Frame* finished = frames.back();
        Frame* caller = vm.frames.pop_waiting(*finished);
        ASSERT_EQ(caller, frames[depth - 1]);
        // The reader: every caller but the returning frame's own.
        ASSERT_EQ(vm.frames.size(), depth - 1);
        std::vector<Frame*> seen;
        for (FramePtr& frame : vm.frames) seen.push_back(frame.get());
        EXPECT_EQ(seen, std::vector<Frame*>(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(depth - 1)));
        EXPECT_EQ(vm.call_stack.size(), depth - 1) << "no record for the returning frame";
        // With no caller waiting nothing settles, and the mark stays for the next taker.
        EXPECT_EQ(finished->marks.record_pending, depth == 1);
        // The return goes on: the frame parked, its caller the top again, still unowned.
        morvel::vm::frame_park_plain(vm.frame_pool, finished, vm.structs(), nullptr, finished->stack.end());
        EXPECT_EQ(arena.top(), caller);
        morvel::vm::frame_release(vm.frame_pool, FramePtr(caller), vm.structs());
        while (!vm.frames.empty()) {
            FramePtr frame = std::move(vm.frames.back());
            vm.frames.pop_back();
            morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
        }
        vm.call_stack.clear();
    }
}

}  // namespace
}  // namespace frame_stack_test
