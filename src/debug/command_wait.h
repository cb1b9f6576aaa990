// The paused program's wait for the controlling side's next action: a number of slices, each
// ending at a deadline on the monotonic clock, with a line reported after each slice that
// passes without a command; a closed channel or the last slice gives Continue.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "debug/channel.h"
#include "debug/debug_action.h"

namespace morvel::debug {

inline constexpr int kCommandWaitAttempts = 5;
inline constexpr std::chrono::seconds kCommandWaitSlice{60};

// `report` gets each line without its line feed.
DebugAction wait_for_command(Receiver<DebugAction>& commands, int attempts, std::chrono::nanoseconds slice,
                             const std::function<void(const std::string&)>& report);

}  // namespace morvel::debug
