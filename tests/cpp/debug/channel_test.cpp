// The debugger's channels and the paused program's wait for a command.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "debug/channel.h"
#include "debug/command_wait.h"

namespace {

using namespace morvel::debug;
using namespace std::chrono_literals;

// Checks the channel that carries values between threads, then the bounded wait that a paused
// program runs on one. Senders can be copied; the receiver gets queued items first and Closed once
// the last sender is gone. wait_for_command builds on those results: an item is the action to
// return, Closed means Continue at once, and a slice that runs out reports a line before the next
// slice starts.
TEST(Channel, ItemsArriveInOrderAcrossThreads) {
    auto [sender, receiver] = make_channel<int>();
    // Moving the sender into the closure leaves none in the test body, so the end of the thread is
    // enough to close the channel.
    std::thread producer([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(i));
    });
    for (int expected = 0; expected < 1000; ++expected) {
        int got = -1;
        ASSERT_EQ(receiver.receive_for(got, 10s), ReceiveStatus::Item);
        EXPECT_EQ(got, expected);
    }
    producer.join();
    int got = -1;
    // The only sender went with the thread: closed, not a wait.
    EXPECT_EQ(receiver.receive_for(got, 10s), ReceiveStatus::Closed);
}

TEST(Channel, ClosedOnlyOnceEverySenderIsGoneAndQueuedItemsStillCome) {
    auto [sender, receiver] = make_channel<std::string>();
    Sender<std::string> copy = sender;
    ASSERT_TRUE(sender.send("first"));
    sender.reset();
    std::string got;
    // A zero timeout still hands over a queued item, although the sender that queued it is already
    // gone.
    EXPECT_EQ(receiver.receive_for(got, 0ms), ReceiveStatus::Item);
    EXPECT_EQ(got, "first");
    EXPECT_EQ(receiver.receive_for(got, 20ms), ReceiveStatus::TimedOut) << "a copy still sends";
    copy.reset();
    EXPECT_EQ(receiver.receive_for(got, 10s), ReceiveStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_TRUE(sender.send(1));
    receiver.reset();
    EXPECT_FALSE(sender.send(2));
    // A default-made sender belongs to no channel, and its send reports false just as it does
    // after the receiver has gone.
    Sender<int> empty;
    EXPECT_FALSE(empty.send(3));
}

TEST(Channel, ALastSenderGoingWakesAWaitingReceiver) {
    auto [sender, receiver] = make_channel<int>();
    std::thread closer([sender = std::move(sender)]() mutable {
        // The pause lets the receiver block first. If the closer still wins the race the result is
        // Closed all the same, so timing cannot fail the test.
        std::this_thread::sleep_for(20ms);
        sender.reset();
    });
    int got = 0;
    EXPECT_EQ(receiver.receive(got), ReceiveStatus::Closed);
    closer.join();
}

TEST(CommandWait, ACommandQueuedBeforeThePauseIsTakenAtOnce) {
    auto [sender, receiver] = make_channel<DebugAction>();
    ASSERT_TRUE(sender.send(DebugAction::StepOut));
    std::vector<std::string> lines;
    const auto action = wait_for_command(receiver, 5, 10s, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(action, DebugAction::StepOut);
    EXPECT_TRUE(lines.empty());
}

TEST(CommandWait, AClosedChannelContinuesWithoutAMessage) {
    auto [sender, receiver] = make_channel<DebugAction>();
    sender.reset();
    std::vector<std::string> lines;
    EXPECT_EQ(wait_for_command(receiver, 5, 10s, [&](const std::string& line) { lines.push_back(line); }),
              DebugAction::Continue);
    EXPECT_TRUE(lines.empty());
}

TEST(CommandWait, NoCommandReportsEachSliceThenContinues) {
    // The sender has to outlive the wait: with no sender left the wait would see Closed and
    // continue without any of the lines expected below.
    auto [sender, receiver] = make_channel<DebugAction>();
    std::vector<std::string> lines;
    const auto action = wait_for_command(receiver, 5, 5ms, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(action, DebugAction::Continue);
    const std::vector<std::string> expected = {
        "debug callback: no command received (attempt 1/5)", "debug callback: no command received (attempt 2/5)",
        "debug callback: no command received (attempt 3/5)", "debug callback: no command received (attempt 4/5)",
        "debug callback: no command received (attempt 5/5)", "debug callback: timeout expired, auto-continuing",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(kCommandWaitAttempts, 5);
    EXPECT_EQ(kCommandWaitSlice, std::chrono::seconds(60));
    (void)sender;
}

TEST(CommandWait, ACommandInALaterSliceEndsTheWait) {
    auto [sender, receiver] = make_channel<DebugAction>();
    std::thread late([sender = std::move(sender)]() mutable {
        // With slices of 20ms, a command after about 60ms arrives once at least one slice has run
        // out.
        std::this_thread::sleep_for(60ms);
        sender.send(DebugAction::StepOver);
    });
    std::vector<std::string> lines;
    const auto action = wait_for_command(receiver, 1000, 20ms, [&](const std::string& line) { lines.push_back(line); });
    late.join();
    EXPECT_EQ(action, DebugAction::StepOver);
    EXPECT_GE(lines.size(), 1u);
    // Fewer lines than slices shows that the command ended the wait, not the attempt limit.
    EXPECT_LT(lines.size(), 1000u);
}

}  // namespace
