// The frame stack's two parts: callers a plain call left waiting in the chain and frames the
// array owns. Every sequence of pushes and pops is checked against a plain array of the same
// frames: the depth, which frame each pop answers, the order a reader of the frames sees after
// the chain is settled, and that the depth tests leave the chain where it is.
#include "exec/vm/frame.h"
#include "exec/vm/frame_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace frame_stack_test {
namespace {

using morvel::vm::Frame;
using morvel::vm::FramePtr;
using morvel::vm::FrameStack;

// Steps: 'w' a caller waits (the plain call), 'o' a frame pushed owned (a general call),
// 'p' the plain return's pop, 'g' the general return's pop (back, then pop_back),
// 'r' a reader of the newest frame (back), 's' a swap out to an empty array and back in.
struct Sequence {
    const char* steps;
};

class FrameStackTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(FrameStackTest, every_sequence_agrees_with_one_array_of_the_same_frames) {
    const std::string steps = GetParam().steps;
    FrameStack stack;
    std::vector<Frame*> model;      // oldest first
    std::vector<FramePtr> popped;   // frees what the pops hand back
    size_t waiting = 0;             // the model's count of frames still in the chain
    for (size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE("step " + std::to_string(at) + " '" + std::string(1, steps[at]) + "'");
        switch (steps[at]) {
            case 'w': {
                Frame* frame = new Frame();
                model.push_back(frame);
                stack.push_waiting(*frame);
                ++waiting;
                break;
            }
            case 'o':
                model.push_back(new Frame());
                stack.push_back(FramePtr(model.back()));
                waiting = 0;
                break;
            case 'p': {
                Frame* frame = stack.pop_newest();
                ASSERT_EQ(frame, model.back());
                model.pop_back();
                popped.emplace_back(frame);
                if (waiting > 0) --waiting;
                break;
            }
            case 'g': {
                ASSERT_EQ(stack.back().get(), model.back());
                popped.push_back(std::move(stack.back()));
                stack.pop_back();
                model.pop_back();
                waiting = 0;
                break;
            }
            case 'r':
                ASSERT_EQ(stack.back().get(), model.back());
                waiting = 0;
                break;
            case 's': {
                std::vector<FramePtr> other;
                stack.swap(other);
                EXPECT_TRUE(stack.empty());
                ASSERT_EQ(other.size(), model.size());
                for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(other[i].get(), model[i]);
                stack.swap(other);
                EXPECT_TRUE(other.empty());
                waiting = 0;
                break;
            }
            default:
                FAIL() << "unknown step";
        }
        // The depth tests count both parts and settle nothing.
        EXPECT_EQ(stack.size(), model.size());
        EXPECT_EQ(stack.empty(), model.empty());
        EXPECT_EQ(stack.waiting_count(), waiting);
    }
    // A reader of every frame sees them oldest first, none left in the chain.
    std::vector<Frame*> seen;
    for (FramePtr& frame : stack) seen.push_back(frame.get());
    EXPECT_EQ(seen, model);
    EXPECT_EQ(stack.waiting_count(), 0u);
    for (Frame* frame : model) EXPECT_EQ(frame->waiting_below, nullptr) << "a settled frame keeps no chain link";
    stack.clear();
    EXPECT_TRUE(stack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FrameStackTest,
    ::testing::Values(Sequence{""}, Sequence{"w"}, Sequence{"wp"}, Sequence{"wwwppp"}, Sequence{"o"},
                      Sequence{"owwp"}, Sequence{"owwpp"}, Sequence{"owwppg"},
                      // Settled by a reader, then popped by the plain return from the array.
                      Sequence{"owwrpp"}, Sequence{"wwwrwwppppp"},
                      // A general push on top of a chain settles it below itself.
                      Sequence{"wwowwgpp"}, Sequence{"wwowwpgpp"},
                      // A nested run's swap takes and gives back the whole stack.
                      Sequence{"owwswpppp"}, Sequence{"wswsw"},
                      // Deep chains, interleaved.
                      Sequence{"wwwwwwwwwwwwwwwwpppppppprpppppppp"}, Sequence{"owowowowpgpgpgpg"}));

}  // namespace
}  // namespace frame_stack_test
