/*
 * Polls the command channel in timed slices and reports each silent one, so that a paused program
 * resumes by itself when no command comes.
 */
#include "debug/command_wait.h"

namespace morvel::debug {

DebugAction wait_for_command(Receiver<DebugAction>& commands, int attempts, std::chrono::nanoseconds slice,
                             const std::function<void(const std::string&)>& report) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        DebugAction action = DebugAction::Continue;
        // Each slice gets a fresh deadline: 5 attempts of 60 seconds wait about 300 seconds and
        // report six lines, the last from below the loop.
        switch (commands.receive_until(action, std::chrono::steady_clock::now() + slice)) {
            case ReceiveStatus::Item: return action;
            case ReceiveStatus::Closed: return DebugAction::Continue;
            case ReceiveStatus::TimedOut:
                report("debug callback: no command received (attempt " + std::to_string(attempt) + "/" +
                       std::to_string(attempts) + ")");
                break;
        }
    }
    report("debug callback: timeout expired, auto-continuing");
    return DebugAction::Continue;
}

}  // namespace morvel::debug
