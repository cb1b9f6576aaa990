// What the paused program does next, as the controlling side tells the VM's debug callback.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvel::debug {

enum class DebugAction : std::uint8_t { Continue = 1, StepInto = 2, StepOver = 3, StepOut = 4 };

// A session's command text: the step words by their short, long and VM names; anything else
// continues.
inline DebugAction action_of_text(std::string_view text) {
    if (text == "s" || text == "step" || text == "step_into") return DebugAction::StepInto;
    if (text == "n" || text == "next" || text == "step_over") return DebugAction::StepOver;
    if (text == "o" || text == "out" || text == "step_out") return DebugAction::StepOut;
    return DebugAction::Continue;
}

}  // namespace morvel::debug
